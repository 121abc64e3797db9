#pragma once

#include "model/RecordingErrorLogSink.h"

#include <ostream>

namespace TalWinRT {
// Readable entries in failed expectations.
inline void PrintTo(const ErrorLogEntry& e, std::ostream* os) {
    *os << "{" << e.Category << " | " << e.Exception << " | " << e.Desc << "}";
}
} // namespace TalWinRT
