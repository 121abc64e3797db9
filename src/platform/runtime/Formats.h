#pragma once

#include <chrono>
#include <string>

namespace Platform::Runtime {

// Text forms that the original platform produced for us and that files, logs and peers
// rely on. Keep every such format here.
class Formats {
public:
    // Round-trip ("O") form with seven fractional digits and the offset:
    // local time "2026-06-11T13:57:12.1234567-05:00", UTC "2026-06-11T18:57:12.1234567Z"
    // when utc is set.
    static std::string RoundTrip(std::chrono::system_clock::time_point t, bool utc = false);
};

} // namespace Platform::Runtime
