#pragma once

#include <functional>
#include <memory>
#include <string>

namespace Platform::AppModel {

// The desktop's stand-in for an application's Resuming and Suspending events: logind's
// PrepareForSleep signal with false, sent when the machine wakes from sleep, and with true,
// sent as it goes to sleep. The signal is delivered
// through GLib's default main context, which Qt's event loop runs on the UI thread.
class SystemResumeWatcher {
public:
    using Handler = std::function<void()>;

    // Watches logind on the system bus (only the name logind owns may send it); null when
    // there is no system bus to watch.
    static std::unique_ptr<SystemResumeWatcher> WatchSystemBus(Handler onResumed, Handler onSuspending = {});
    // The same on the bus at address, from any sender (tests run their own bus).
    static std::unique_ptr<SystemResumeWatcher> WatchBusAddress(const std::string& address, Handler onResumed,
                                                                Handler onSuspending = {});

    ~SystemResumeWatcher();
    SystemResumeWatcher(const SystemResumeWatcher&) = delete;
    SystemResumeWatcher& operator=(const SystemResumeWatcher&) = delete;

private:
    struct State;
    explicit SystemResumeWatcher(std::unique_ptr<State> state);
    std::unique_ptr<State> mState;
};

} // namespace Platform::AppModel
