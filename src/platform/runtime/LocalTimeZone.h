#pragma once

#include "platform/runtime/DateTime.h"

#include <chrono>

namespace Platform::Runtime {

// The workstation's time zone as the C library knows it (TZ, /etc/localtime). Code that
// changes TZ at run time must call tzset() afterwards.
class LocalTimeZone {
public:
    // Offset from UTC in effect at the UTC instant utcTicks.
    static std::chrono::seconds OffsetAtUtc(int64_t utcTicks);
    // Offset that applies to a local clock reading. A reading that occurs twice (clocks
    // set back) takes the standard-time offset; one that never occurs (clocks set forward)
    // takes the offset of standard time as well, so it lands just past the gap. With
    // preferDst a repeated reading takes the daylight-saving offset instead.
    static std::chrono::seconds OffsetForLocalClock(int64_t localTicks, bool preferDst = false);
    // OffsetAtUtc for a UTC value, OffsetForLocalClock for any other.
    static std::chrono::seconds UtcOffset(const DateTime& value);
};

} // namespace Platform::Runtime
