#pragma once

#include <string>

namespace Platform::Runtime {

// The calling thread's stack as text, one frame a line ("   at " and the frame), for
// diagnostics. C++ exceptions carry no trace of their own, so code that wants one in the
// support log captures it where the exception is made.
class StackTrace {
public:
    // skip leaves out that many frames above the caller's own.
    static std::string Capture(int skip = 0);
};

} // namespace Platform::Runtime
