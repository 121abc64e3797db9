/*
 * Turns the calling thread's return addresses into text lines, with C++ names demangled where the
 * symbol text allows it and the raw frame text kept where it does not.
 */
#include "platform/runtime/StackTrace.h"

#include <cxxabi.h>
#include <execinfo.h>

#include <cstdlib>
#include <memory>

namespace Platform::Runtime {

namespace {

// backtrace_symbols gives "binary(mangled+0x1f) [0x...]"; the demangled name reads better.
std::string Demangle(const std::string& frame) {
    const auto open = frame.find('(');
    const auto plus = frame.find('+', open == std::string::npos ? 0 : open);
    // A frame without a symbol name, such as "app(+0x1f)", has the plus right after the
    // parenthesis and is given back unchanged.
    if (open == std::string::npos || plus == std::string::npos || plus == open + 1) {
        return frame;
    }
    const std::string mangled = frame.substr(open + 1, plus - open - 1);
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status),
                                                std::free);
    if (status != 0 || !name) {
        return frame;
    }
    return frame.substr(0, open + 1) + name.get() + frame.substr(plus);
}

} // namespace

std::string StackTrace::Capture(int skip) {
    constexpr int kMaxFrames = 64;
    void* frames[kMaxFrames];
    const int count = ::backtrace(frames, kMaxFrames);
    // The array and its strings are one malloc block, so a single free releases both. If that
    // allocation fails the pointer is null and each frame prints as "?".
    std::unique_ptr<char*, void (*)(void*)> symbols(::backtrace_symbols(frames, count), std::free);
    std::string out;
    // Frame 0 is this function.
    for (int i = 1 + (skip > 0 ? skip : 0); i < count; ++i) {
        if (!out.empty()) {
            out += "\r\n";
        }
        out += "   at ";
        out += symbols ? Demangle(symbols.get()[i]) : std::string("?");
    }
    return out;
}

} // namespace Platform::Runtime
