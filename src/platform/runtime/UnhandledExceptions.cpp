/*
 * Sends exceptions that nobody caught to one process-wide handler, or to stderr when none is
 * installed.
 */
#include "platform/runtime/UnhandledExceptions.h"

#include "platform/runtime/GuardedSlot.h"

#include <fmt/format.h>

#include <cstdio>
#include <utility>
#include <memory>

namespace Platform::Runtime {

namespace {

// Shared so that a report in progress keeps its handler alive while another thread swaps it.
GuardedSlot<UnhandledExceptions::Handler> gHandler;

// Rethrowing is the way to reach the exception's message. The error must not be null, which Report
// checks first.
std::string Describe(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "non-standard exception";
    }
}

} // namespace

UnhandledExceptions::Handler UnhandledExceptions::SetHandler(Handler handler) {
    // An empty handler is stored as null, so that Report falls back to stderr instead of calling
    // an empty function.
    std::shared_ptr<Handler> next = handler ? std::make_shared<Handler>(std::move(handler)) : nullptr;
    const std::shared_ptr<Handler> previous = gHandler.Exchange(std::move(next));
    return previous ? *previous : Handler();
}

// An installed handler is called even for a null error. Whatever the handler or the formatting
// throws is dropped, as leaving a noexcept function would end the process.
void UnhandledExceptions::Report(std::exception_ptr error, std::string_view source) noexcept {
    const auto handler = gHandler.Get();
    try {
        if (handler) {
            (*handler)(error, source);
        } else if (error) {
            std::fputs(fmt::format("Unhandled exception in {}: {}\n", source, Describe(error)).c_str(), stderr);
        }
    } catch (...) {
    }
}

} // namespace Platform::Runtime
