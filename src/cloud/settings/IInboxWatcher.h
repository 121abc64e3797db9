#pragma once

namespace TalWinRT {

// The capture pipeline's inbox watcher as the settings see it. The capture pipeline
// registers its implementation with ConfigService at start-up.
class IInboxWatcher {
public:
    virtual ~IInboxWatcher() = default;
    // (Re)starts the watcher on ConfigService::GetWatchFolder(); probes a network inbox
    // first and reports an unavailable one itself. Returns once the watcher is set up.
    virtual void WatchFolder(bool startWatching) = 0;
};

} // namespace TalWinRT
