#pragma once

#include "platform/runtime/ThreadDispatcher.h"

#include <memory>

namespace Platform::Xaml {

// Runs the UI dispatcher's work from Qt's event loop: each post, from any thread, queues
// one call on the Qt thread that runs what is pending there. Create it on the UI thread
// once the QApplication exists; while it lives, the dispatcher is driven by Qt alone.
class QtDispatcherBridge {
public:
    explicit QtDispatcherBridge(std::shared_ptr<Runtime::ThreadDispatcher> dispatcher);
    ~QtDispatcherBridge();
    QtDispatcherBridge(const QtDispatcherBridge&) = delete;
    QtDispatcherBridge& operator=(const QtDispatcherBridge&) = delete;

private:
    struct State;
    std::shared_ptr<Runtime::ThreadDispatcher> mDispatcher;
    std::shared_ptr<State> mState;
};

} // namespace Platform::Xaml
