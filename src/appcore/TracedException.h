#pragma once

#include "platform/runtime/StackTrace.h"

#include <string>

namespace TalWinRT {

// Mix into an exception type to give it the stack of the place where it was made; the
// support log, alerts and telemetry then show that stack:
//     struct StoreError : std::runtime_error, TalWinRT::TracedException { using runtime_error::runtime_error; };
class TracedException {
public:
    TracedException() : mStackTrace(Platform::Runtime::StackTrace::Capture(1)) {}
    explicit TracedException(std::string stackTrace) : mStackTrace(std::move(stackTrace)) {}
    virtual ~TracedException() = default;

    const std::string& StackTrace() const { return mStackTrace; }

private:
    std::string mStackTrace;
};

} // namespace TalWinRT
