#pragma once

#include <exception>
#include <functional>
#include <string_view>

namespace Platform::Runtime {

// Where exceptions go that nobody can receive: work posted to the pool with Post, items run
// by a dispatcher, timer callbacks and fire-and-forget UiTasks. Such an exception must never
// end the process; it is handed to one process-wide handler instead. The shell installs a
// handler that writes the support log and telemetry; until then the exception is written to
// standard error.
class UnhandledExceptions {
public:
    // source names the runtime piece that caught it ("ThreadPool", "Dispatcher", "UiTask", ...).
    using Handler = std::function<void(std::exception_ptr error, std::string_view source)>;

    // Installs handler (an empty one restores the standard-error default) and returns the
    // previous one.
    static Handler SetHandler(Handler handler);

    // Hands error to the handler. Never throws: an exception from the handler itself is
    // swallowed, since there is nobody left to tell.
    static void Report(std::exception_ptr error, std::string_view source) noexcept;
};

// Installs a handler for the lifetime of the object (tests collect what escaped).
class ScopedUnhandledExceptionHandler {
public:
    explicit ScopedUnhandledExceptionHandler(UnhandledExceptions::Handler handler)
        : mPrevious(UnhandledExceptions::SetHandler(std::move(handler))) {}
    ~ScopedUnhandledExceptionHandler() { UnhandledExceptions::SetHandler(std::move(mPrevious)); }
    ScopedUnhandledExceptionHandler(const ScopedUnhandledExceptionHandler&) = delete;
    ScopedUnhandledExceptionHandler& operator=(const ScopedUnhandledExceptionHandler&) = delete;

private:
    UnhandledExceptions::Handler mPrevious;
};

} // namespace Platform::Runtime
