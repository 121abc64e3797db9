#pragma once

#include "extraction/IImagePropertiesReader.h"
#include "extraction/ITenantDeviceSource.h"
#include "extraction/MetadataRecord.h"
#include "appcore/AppValue.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace TalWinRT {

// Reads patient and exam data out of the names of device files. The device tag that the
// inbox intake appended ("_-cirrus-_") picks the naming convention.
class DataExtraction {
public:
    // The flat record for the working file sourceImgFile, or nothing when neither a
    // device tag nor a tenant device name is found in its name (or a convention rejects
    // the name outright). Throws only when the file's name cannot be read at all.
    static std::optional<MetadataRecord> ExtractByFileName(const std::filesystem::path& sourceImgFile);

    // A shorter working name for newFileName (extension included) that keeps the device
    // tag and fits the working folder; "LONG_FILE_NAME" + fileType when nothing shorter
    // fits; "" when the name cannot be shortened.
    static std::string ShortenFileName(const std::string& newFileName, const std::string& fileType);

    // The working folder that ShortenFileName measures against; taken from the local
    // folder tree when first needed unless set.
    static inline AppValue<std::optional<std::filesystem::path>> aWorkingFolder;

    // Registered by the data store at start-up (tests install fakes).
    static void SetDeviceSource(std::shared_ptr<const ITenantDeviceSource> source);
    // Replaces the reader of the file's own tags (PlatformImagePropertiesReader); nullptr
    // goes back to it.
    static void SetImagePropertiesReader(std::shared_ptr<const IImagePropertiesReader> reader);

    // The image properties of file; throws when the read fails.
    static ImageProperties ReadImageProperties(const std::filesystem::path& file);
};

} // namespace TalWinRT
