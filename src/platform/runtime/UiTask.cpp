#include "platform/runtime/UiTask.h"

namespace Platform::Runtime::Detail {

void AbandonChain(UiPromiseBase* leaf) noexcept {
    UiPromiseBase* root = leaf;
    while (root->parent && (root->state.load(std::memory_order_acquire) & kAwaited)) {
        root = root->parent;
    }
    const unsigned previous = root->state.fetch_or(kAbandoned, std::memory_order_acq_rel);
    if (previous & kDetached) {
        // Destroying the outermost frame destroys the awaited tasks it holds, down to the leaf.
        root->self.destroy();
    }
}

Resumption::~Resumption() {
    if (!mResumed.load(std::memory_order_acquire) && mPromise) {
        AbandonChain(mPromise);
    }
}

void Resumption::Resume() {
    if (!mResumed.exchange(true, std::memory_order_acq_rel)) {
        mHandle.resume();
    }
}

void ResumeOn(const std::weak_ptr<Dispatcher>& dispatcher, std::shared_ptr<Resumption> resumption) {
    if (auto target = dispatcher.lock()) {
        target->RunAsync(DispatcherPriority::Normal, [resumption = std::move(resumption)] { resumption->Resume(); });
    }
    // Otherwise the resumption goes with this call.
}

std::shared_ptr<Dispatcher> ResumeTarget() {
    auto target = Dispatcher::Current();
    if (!target) {
        throw std::logic_error("No dispatcher to resume on");
    }
    return target;
}

void DelayAwaiter::Schedule(std::shared_ptr<Resumption> resumption) {
    std::weak_ptr<Dispatcher> target = mTarget;
    if (mDelay <= Clock::Duration::zero()) {
        ResumeOn(target, std::move(resumption));
        return;
    }
    // The clock's callback only hands the resumption to the dispatcher.
    mTarget->GetClock()->ScheduleAfter(mDelay, [target, resumption]() mutable {
        ResumeOn(target, std::move(resumption));
    });
}

} // namespace Platform::Runtime::Detail
