#include "platform/xaml/QtDispatcherBridge.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>

#include <atomic>
#include <mutex>

namespace Platform::Xaml {

struct QtDispatcherBridge::State {
    std::mutex lock;
    QObject* receiver = nullptr; // lives on the UI thread; null once the bridge is gone
    std::weak_ptr<Runtime::ThreadDispatcher> dispatcher;
    std::atomic<bool> scheduled{false};

    static void Wake(const std::shared_ptr<State>& state) {
        // One queued call at a time: a burst of posts costs one turn of Qt's loop.
        if (state->scheduled.exchange(true)) return;
        std::lock_guard guard(state->lock);
        if (!state->receiver) return;
        QMetaObject::invokeMethod(
            state->receiver,
            [state] {
                state->scheduled = false;
                if (auto dispatcher = state->dispatcher.lock()) {
                    dispatcher->ProcessPending();
                    // Work queued while that ran, before its wake could be scheduled.
                    if (dispatcher->PendingCount() > 0) Wake(state);
                }
            },
            Qt::QueuedConnection);
    }
};

QtDispatcherBridge::QtDispatcherBridge(std::shared_ptr<Runtime::ThreadDispatcher> dispatcher)
    : mDispatcher(std::move(dispatcher)), mState(std::make_shared<State>()) {
    if (!mDispatcher) throw std::invalid_argument("QtDispatcherBridge: no dispatcher");
    if (!mDispatcher->HasThreadAccess()) throw std::logic_error("QtDispatcherBridge: create it on the UI thread");
    mState->receiver = new QObject();
    mState->dispatcher = mDispatcher;
    std::weak_ptr<State> weak = mState;
    mDispatcher->SetWakeHandler([weak] {
        if (auto state = weak.lock()) State::Wake(state);
    });
    // Work posted before the bridge existed.
    if (mDispatcher->PendingCount() > 0) State::Wake(mState);
}

QtDispatcherBridge::~QtDispatcherBridge() {
    mDispatcher->SetWakeHandler(nullptr);
    QObject* receiver = nullptr;
    {
        std::lock_guard guard(mState->lock);
        receiver = std::exchange(mState->receiver, nullptr);
    }
    // Qt drops the calls still queued for a deleted receiver.
    delete receiver;
}

} // namespace Platform::Xaml
