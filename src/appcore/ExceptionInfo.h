#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <string>

namespace TalWinRT {

// What the logs, alerts and telemetry say about an exception: its full type name, its
// message, its stack when it carries one (TracedException) and the exception nested in
// it (std::throw_with_nested), if any.
struct ExceptionInfo {
    std::string TypeName;
    std::string Message;
    std::string StackTrace;
    std::shared_ptr<const ExceptionInfo> Inner;

    static ExceptionInfo From(const std::exception& e);
    // Nothing for an empty pointer; an exception of no std::exception type reads as
    // "(unknown)" without a message.
    static std::optional<ExceptionInfo> From(std::exception_ptr e);

    // The whole exception in one text: "Type: message", " ---> " and the inner
    // exception when there is one, then the stack on lines of its own.
    std::string ToString() const;
};

} // namespace TalWinRT
