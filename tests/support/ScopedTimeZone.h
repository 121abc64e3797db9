#pragma once

#include <string>

namespace TestKit {

// Sets TZ (a POSIX zone rule such as "CET-1CEST,M3.5.0,M10.5.0/3" or a zone name) and
// calls tzset() for the lifetime of the object; restores the previous zone afterwards.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const std::string& tz);
    ~ScopedTimeZone();
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

    // Zones the time tests run under: UTC, a zone east of UTC with daylight saving, one
    // west of UTC with daylight saving, and one with a half-hour offset and none.
    static constexpr const char* Utc = "UTC0";
    static constexpr const char* CentralEurope = "CET-1CEST,M3.5.0,M10.5.0/3";
    static constexpr const char* UsEastern = "EST5EDT,M3.2.0,M11.1.0";
    static constexpr const char* India = "IST-5:30";

private:
    std::string mOld;
    bool mHadOld;
};

} // namespace TestKit
