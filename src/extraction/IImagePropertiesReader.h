#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace TalWinRT {

// The clock reading of an image's date taken; the offset it was written with is not
// kept, because the extraction reads the reading as the workstation's local time.
struct ImageDateTaken {
    int Year = 1;
    int Month = 1;
    int Day = 1;
    int Hour = 0;
    int Minute = 0;
    int Second = 0;
};

struct ImageProperties {
    std::string Title;
    std::optional<ImageDateTaken> DateTaken; // nothing when the image has no date set
};

// Reads the title and date-taken properties of an image file. The imaging layer
// registers its implementation; Read throws when the file's properties cannot be read.
class IImagePropertiesReader {
public:
    virtual ~IImagePropertiesReader() = default;
    virtual ImageProperties Read(const std::filesystem::path& file) const = 0;
};

} // namespace TalWinRT
