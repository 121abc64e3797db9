#include "model/DateTimeValue.h"

#include "platform/runtime/Formats.h"

#include <string_view>

namespace TalWinRT {

using Platform::Runtime::DateTime;
using Platform::Runtime::DateTimeKind;
using Platform::Runtime::Formats;

namespace {
enum class Zone { None, Utc, Offset };

// Only the time part can carry a zone: the date's own hyphens stand before it.
Zone ZoneOf(std::string_view text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    if (!text.empty() && (text.back() == 'Z' || text.back() == 'z')) return Zone::Utc;
    const size_t time = text.find_first_of("T ", 10);
    if (time == std::string_view::npos) return Zone::None;
    return text.find_first_of("+-", time) == std::string_view::npos ? Zone::None : Zone::Offset;
}
} // namespace

Json JsonValue<DateTime>::Write(const DateTime& v) {
    return Formats::Format(v, "yyyy'-'MM'-'dd'T'HH':'mm':'ss.FFFFFFFK");
}

DateTime JsonValue<DateTime>::Read(const Json& j) {
    if (j.is_string()) {
        const std::string& text = j.get_ref<const std::string&>();
        // Read as UTC when no zone is written, so that the clock reading stays as it is.
        if (const auto parsed = Formats::TryParseDateTimeOffset(text, true)) {
            switch (ZoneOf(text)) {
                case Zone::None: return parsed->ClockDateTime();
                case Zone::Utc: return parsed->UtcDateTime();
                case Zone::Offset: return parsed->LocalDateTime();
            }
        }
    }
    JsonValueDetail::Fail(j, "DateTime");
}

} // namespace TalWinRT
