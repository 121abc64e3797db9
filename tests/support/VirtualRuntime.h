#pragma once

#include "platform/runtime/Clock.h"
#include "platform/runtime/Dispatcher.h"
#include "platform/runtime/ManualDispatcher.h"
#include "platform/runtime/UiTask.h"
#include "platform/runtime/VirtualClock.h"

#include <memory>
#include <optional>

namespace TestKit {

// A virtual clock and a manual UI dispatcher on it, installed as Clock::Current() and
// Dispatcher::Ui() for the lifetime of the object. Create it on the test's thread, which
// then is the UI thread.
class VirtualRuntime {
public:
    explicit VirtualRuntime(std::optional<Platform::Runtime::Clock::WallTime> startUtc = std::nullopt)
        : mClock(std::make_shared<Platform::Runtime::VirtualClock>(startUtc)),
          mUi(std::make_shared<Platform::Runtime::ManualDispatcher>(mClock)),
          mUseClock(mClock),
          mUseUi(mUi) {}

    Platform::Runtime::VirtualClock& Clock() { return *mClock; }
    Platform::Runtime::ManualDispatcher& Ui() { return *mUi; }
    const std::shared_ptr<Platform::Runtime::ManualDispatcher>& UiPtr() { return mUi; }

    size_t RunUntilIdle() { return mUi->RunUntilIdle(); }
    void AdvanceBy(Platform::Runtime::Clock::Duration span) { mUi->AdvanceBy(span); }
    template <class T>
    T RunToCompletion(Platform::Runtime::UiTask<T>& task) {
        return Platform::Runtime::RunToCompletion(task, *mUi);
    }
    template <class T>
    T RunToCompletion(Platform::Runtime::UiTask<T>&& task) {
        return Platform::Runtime::RunToCompletion(task, *mUi);
    }

private:
    std::shared_ptr<Platform::Runtime::VirtualClock> mClock;
    std::shared_ptr<Platform::Runtime::ManualDispatcher> mUi;
    Platform::Runtime::ScopedClock mUseClock;
    Platform::Runtime::ScopedUiDispatcher mUseUi;
};

} // namespace TestKit
