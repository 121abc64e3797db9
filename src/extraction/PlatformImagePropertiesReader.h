#pragma once

#include "extraction/IImagePropertiesReader.h"

namespace TalWinRT {

// The title and date taken from the file's own EXIF/TIFF tags. DataExtraction reads
// through this one unless another reader is registered.
class PlatformImagePropertiesReader : public IImagePropertiesReader {
public:
    // Throws Platform::Imaging::ImagingException when the file cannot be read.
    ImageProperties Read(const std::filesystem::path& file) const override;
};

} // namespace TalWinRT
