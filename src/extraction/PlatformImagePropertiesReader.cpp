#include "extraction/PlatformImagePropertiesReader.h"

#include "platform/imaging/ImageProperties.h"

#include <chrono>

namespace TalWinRT {

ImageProperties PlatformImagePropertiesReader::Read(const std::filesystem::path& file) const {
    const auto read = Platform::Imaging::ImageProperties::FromFile(file);
    ImageProperties props;
    props.Title = read.Title;
    if (read.DateTaken) {
        using namespace std::chrono;
        const local_days day = floor<days>(*read.DateTaken);
        const year_month_day date{day};
        const hh_mm_ss time{*read.DateTaken - day};
        props.DateTaken = ImageDateTaken{static_cast<int>(date.year()),         static_cast<int>(unsigned(date.month())),
                                         static_cast<int>(unsigned(date.day())), static_cast<int>(time.hours().count()),
                                         static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count())};
    }
    return props;
}

} // namespace TalWinRT
