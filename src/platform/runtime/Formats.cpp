#include "platform/runtime/Formats.h"

#include <fmt/format.h>

#include <ctime>

namespace Platform::Runtime {

std::string Formats::RoundTrip(std::chrono::system_clock::time_point t, bool utc) {
    using namespace std::chrono;
    const auto ticks = duration_cast<nanoseconds>(t.time_since_epoch()).count() / 100;
    int64_t secs = ticks / 10'000'000;
    int64_t frac = ticks % 10'000'000;
    if (frac < 0) {
        frac += 10'000'000;
        secs -= 1;
    }
    const std::time_t tt = static_cast<std::time_t>(secs);
    std::tm tm{};
    if (utc) {
        gmtime_r(&tt, &tm);
    } else {
        localtime_r(&tt, &tm);
    }
    std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:07}", tm.tm_year + 1900,
                                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, frac);
    if (utc) {
        return out + "Z";
    }
    const long off = tm.tm_gmtoff;
    const long a = off < 0 ? -off : off;
    return out + fmt::format("{}{:02}:{:02}", off < 0 ? '-' : '+', a / 3600, (a % 3600) / 60);
}

} // namespace Platform::Runtime
