#pragma once

#include "extraction/IImagePropertiesReader.h"
#include "extraction/ITenantDeviceSource.h"
#include "extraction/MetadataRecord.h"
#include "appcore/AppValue.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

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

    // ---- Print files of the visual-field analysers

    // One record per printed page (page 1 is the first page's header; page 0 holds what was
    // known before the first name), validated as ValidatePrnData does. Nothing when the file
    // is not of the analysers' report layout or a field runs past its line. Throws when the
    // file cannot be read, and InvalidDataException for a name that holds no word.
    static std::optional<IndexedMetadataRecord> ExtractPrnData(const std::filesystem::path& prnFile);
    // The same from print data already read (within MaxPrintFileBytes, like the file).
    static std::optional<IndexedMetadataRecord> ExtractPrnData(std::span<const uint8_t> prnBytes);
    // The text after field_start up to field_end (the rest of the line when parseBackwards,
    // which also takes field_start's last occurrence); nothing when field_start is missing or
    // at position 0 or 1, or field_end is missing. Line and fields are UTF-8.
    static std::optional<std::string> ParsePrnField(const std::string& Line, const std::string& field_start,
                                                    const std::string& field_end, bool parseBackwards);
    // Raw pages ("name", "emrid", "dob", "eye", "capturedate", each required) to records with
    // "firstname", "middlename", "lastname", "emrid", "dob", "eye", "capturedate".
    static IndexedMetadataRecord ValidatePrnData(const IndexedMetadataRecord& extractedData);
    // "DOE, JOHN A" -> DOE, JOHN, A; "JOHN A DOE" -> JOHN, A, DOE; at most three items;
    // nothing for a missing or empty text. InvalidDataException for a name without a word.
    static std::optional<std::vector<std::string>> ParsePatientName(const std::optional<std::string>& patientName);

    // ---- Sidecar files

    // A sidecar larger than this is refused unread through its parse's failure path.
    static constexpr uint64_t MaxSidecarBytes = 4u * 1024u * 1024u;
    // An analyser's print file is a report of a few pages with raster data between its text
    // lines; larger is no print file of theirs. Read once, within this bound.
    static constexpr uint64_t MaxPrintFileBytes = 64u * 1024u * 1024u;

    // The HFA analysers' XML export: entry 1 with the patient, study date and laterality;
    // nothing (after an error-log entry) when the date of birth or a usable name is missing
    // or the document does not read as expected or is too large. Throws when the file cannot
    // be opened.
    static std::optional<IndexedMetadataRecord> ParseXml(const std::filesystem::path& xmlFile);
    // The Optopol XML export: entry 1, or nothing when the date of birth or a usable name is
    // missing. A damaged document keeps what was read before the damage.
    static std::optional<IndexedMetadataRecord> ParseOptopolXml(const std::filesystem::path& xmlFile);
    // The first eight "_" fields of an Optopol image's name (without extension), which its
    // XML's name starts with.
    static std::string BuildOptopolXmlFilenamePrefix(const std::string& fileName);
    // True when name starts with that prefix and a field ends there ("_" or the extension's
    // "."): the prefix of exam "..._1" does not take the XML of exam "..._10".
    static bool HasOptopolXmlFilenamePrefix(const std::string& name, const std::string& prefix);
    // A Canon camera's ".imageinfo" text: entry 1 with "fatime" and "capturedate"; nothing
    // when it has no usable timer line or is too large. Throws when the file cannot be read.
    static std::optional<IndexedMetadataRecord> ParseImageInfo(const std::filesystem::path& infoFile);
};

} // namespace TalWinRT
