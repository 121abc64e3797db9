#pragma once

#include <cstdint>

namespace TalWinRT {

// The status of a connection, service, rule or profile as the dashboards and badges show it.
enum class StatusKind : int32_t {
    Ok = 0,      // working and seen recently
    Warn = 1,    // working with trouble (retrying, intermittent failures)
    Err = 2,     // failed, user action required
    Pending = 3, // an operation is under way
    Idle = 4,    // not configured, stopped, never seen or not seen recently
};

} // namespace TalWinRT
