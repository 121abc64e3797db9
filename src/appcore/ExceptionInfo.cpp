/*
 * Copies an exception and those nested in it into plain strings that outlive it. The two From
 * overloads call each other: one reads an exception and passes on its nested pointer, the other
 * rethrows that pointer to learn its type and calls back, until nothing is nested.
 */
#include "appcore/ExceptionInfo.h"

#include "appcore/TracedException.h"

#include <cxxabi.h>

#include <cstdlib>
#include <typeinfo>

namespace TalWinRT {

namespace {

std::string TypeNameOf(const std::exception& e) {
    // typeid on the reference gives the type actually thrown. __cxa_demangle allocates with
    // malloc, hence std::free.
    const char* mangled = typeid(e).name();
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                std::free);
    return (status == 0 && name) ? std::string(name.get()) : std::string(mangled);
}

} // namespace

ExceptionInfo ExceptionInfo::From(const std::exception& e) {
    ExceptionInfo info;
    info.TypeName = TypeNameOf(e);
    info.Message = e.what();
    if (const auto* traced = dynamic_cast<const TracedException*>(&e)) {
        info.StackTrace = traced->StackTrace();
    }
    if (const auto* nested = dynamic_cast<const std::nested_exception*>(&e); nested && nested->nested_ptr()) {
        if (auto inner = From(nested->nested_ptr())) {
            info.Inner = std::make_shared<const ExceptionInfo>(std::move(*inner));
        }
    }
    return info;
}

std::optional<ExceptionInfo> ExceptionInfo::From(std::exception_ptr e) {
    if (!e) {
        return std::nullopt;
    }
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return From(ex);
    } catch (...) {
        return ExceptionInfo{"(unknown)", std::string(), std::string(), nullptr};
    }
}

std::string ExceptionInfo::ToString() const {
    std::string text = TypeName;
    if (!Message.empty()) {
        text += ": " + Message;
    }
    if (Inner) {
        // The inner text, stack included, comes before the end marker, and this exception's own
        // stack follows: "A: x ---> B: y", the marker, then A's stack.
        text += " ---> " + Inner->ToString() + "\r\n   --- End of inner exception stack trace ---";
    }
    if (!StackTrace.empty()) {
        text += "\r\n" + StackTrace;
    }
    return text;
}

} // namespace TalWinRT
