#pragma once

#include "platform/xaml/EventSource.h"

#include <memory>

namespace Platform::Xaml {

// The system's edge gesture of the window: a swipe from the screen's edge, which the
// desktop here stands in for with a key, Meta+Z (the Windows key and Z). Pressing it
// raises Starting and then Completed; Canceled is raised when a started gesture is
// abandoned (Escape while Meta is held). Made on first use; UI thread only.
class EdgeGesture {
public:
    static EdgeGesture& GetForCurrentView();

    EventSource<EdgeGesture&> Starting;
    EventSource<EdgeGesture&> Completed;
    EventSource<EdgeGesture&> Canceled;

    // What the user's gesture (or its key) does.
    void PerformGesture();
    void PerformCanceled();

    ~EdgeGesture();

private:
    EdgeGesture();
    class KeyWatcher;
    std::unique_ptr<KeyWatcher> mWatcher;
};

} // namespace Platform::Xaml
