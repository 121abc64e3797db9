#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace Platform::Imaging {

// What a device wrote into the metadata of a JPEG or TIFF file. Only EXIF/TIFF tags are
// read; a file without them (PNG, BMP, GIF, no EXIF block) has an empty title, no date
// taken and orientation 1.
struct ImageProperties {
    // XP title, else the image description; trailing NULs and padding blanks removed.
    std::string Title;
    // The original date and time as the device's clock showed it; EXIF keeps no offset.
    std::optional<std::chrono::local_seconds> DateTaken;
    // EXIF/TIFF orientation 1..8; anything else reads as 1.
    uint16_t Orientation = 1;

    static ImageProperties FromBytes(const std::vector<uint8_t>& bytes);
    // Throws ImagingException when the file cannot be read.
    static ImageProperties FromFile(const std::filesystem::path& file);
};

} // namespace Platform::Imaging
