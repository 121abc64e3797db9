#include "platform/runtime/AsyncLock.h"

namespace Platform::Runtime {

AsyncLock::AsyncLock() : mState(std::make_shared<State>()) {}

AsyncLock::~AsyncLock() {
    std::deque<Waiter> abandoned;
    {
        std::lock_guard lock(mState->lock);
        abandoned.swap(mState->waiters);
    }
    // Their coroutines are abandoned here, outside the lock.
}

std::optional<AsyncLock::Guard> AsyncLock::TryLock() {
    std::lock_guard lock(mState->lock);
    if (mState->locked) {
        return std::nullopt;
    }
    mState->locked = true;
    return Guard(mState);
}

bool AsyncLock::IsLocked() const {
    std::lock_guard lock(mState->lock);
    return mState->locked;
}

size_t AsyncLock::WaiterCount() const {
    std::lock_guard lock(mState->lock);
    return mState->waiters.size();
}

void AsyncLock::State::Release() {
    Waiter next;
    {
        std::lock_guard guard(lock);
        if (waiters.empty()) {
            locked = false;
            return;
        }
        // The slot passes straight to the next waiter, so nobody can barge in before it resumes.
        next = std::move(waiters.front());
        waiters.pop_front();
        *next.granted = true;
    }
    if (next.hasDispatcher) {
        Detail::ResumeOn(next.dispatcher, std::move(next.resumption));
    } else {
        next.resumption->Resume();
    }
}

AsyncLock::Guard& AsyncLock::Guard::operator=(Guard&& other) noexcept {
    if (this != &other) {
        Unlock();
        mState = std::move(other.mState);
    }
    return *this;
}

void AsyncLock::Guard::Unlock() {
    if (auto state = std::move(mState)) {
        state->Release();
    }
}

AsyncLock::Awaiter::Awaiter(std::shared_ptr<State> state) : mState(std::move(state)) {
    if (auto dispatcher = Dispatcher::Current()) {
        mDispatcher = dispatcher;
        mHasDispatcher = true;
    }
}

AsyncLock::Awaiter::~Awaiter() {
    // Granted but never resumed: the waiting coroutine was abandoned with the slot.
    if (mGranted && !mTaken) {
        mState->Release();
    }
}

bool AsyncLock::Awaiter::await_ready() {
    std::lock_guard lock(mState->lock);
    if (!mState->locked) {
        mState->locked = true;
        mGranted = true;
        return true;
    }
    return false;
}

bool AsyncLock::Awaiter::Enqueue(std::shared_ptr<Detail::Resumption> resumption) {
    std::lock_guard lock(mState->lock);
    if (!mState->locked) {
        mState->locked = true;
        mGranted = true;
        resumption->Disarm();
        return false;
    }
    mState->waiters.push_back(Waiter{std::move(resumption), mDispatcher, mHasDispatcher, &mGranted});
    return true;
}

AsyncLock::Guard AsyncLock::Awaiter::await_resume() {
    mTaken = true;
    return Guard(mState);
}

} // namespace Platform::Runtime
