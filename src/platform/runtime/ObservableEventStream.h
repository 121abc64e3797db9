#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace Platform::Runtime {

// Receives the values of a stream.
template <class T>
class IObserver {
public:
    virtual ~IObserver() = default;
    virtual void OnNext(const T& value) = 0;
};

// Ends one subscription when disposed or destroyed; disposing twice is harmless. It holds
// the stream only weakly, so it may outlive the stream.
class EventSubscription {
public:
    EventSubscription() = default;
    explicit EventSubscription(std::function<void()> dispose) : mDispose(std::move(dispose)) {}
    EventSubscription(const EventSubscription&) = delete;
    EventSubscription& operator=(const EventSubscription&) = delete;
    EventSubscription(EventSubscription&& other) noexcept : mDispose(std::exchange(other.mDispose, nullptr)) {}
    EventSubscription& operator=(EventSubscription&& other) noexcept {
        if (this != &other) {
            Dispose();
            mDispose = std::exchange(other.mDispose, nullptr);
        }
        return *this;
    }
    ~EventSubscription() { Dispose(); }

    void Dispose() {
        if (auto dispose = std::exchange(mDispose, nullptr)) {
            dispose();
        }
    }

private:
    std::function<void()> mDispose;
};

template <class T>
class IObservable {
public:
    virtual ~IObservable() = default;
    virtual EventSubscription Subscribe(std::shared_ptr<IObserver<T>> observer) = 0;
};

// An observer made of a callback.
template <class T>
std::shared_ptr<IObserver<T>> MakeObserver(std::function<void(const T&)> onNext) {
    class CallbackObserver final : public IObserver<T> {
    public:
        explicit CallbackObserver(std::function<void(const T&)> fn) : mFn(std::move(fn)) {}
        void OnNext(const T& value) override {
            if (mFn) {
                mFn(value);
            }
        }

    private:
        std::function<void(const T&)> mFn;
    };
    return std::make_shared<CallbackObserver>(std::move(onNext));
}

// A hot stream: an observer receives the values published after it subscribed, on the
// publishing thread. Observers are called outside the lock on a copy of the list, so an
// observer may subscribe, unsubscribe or publish again from its callback; one removed while
// a publish is under way may still receive that value.
template <class T>
class ObservableEventStream final : public IObservable<T> {
public:
    ObservableEventStream() : mState(std::make_shared<State>()) {}
    ObservableEventStream(const ObservableEventStream&) = delete;
    ObservableEventStream& operator=(const ObservableEventStream&) = delete;

    EventSubscription Subscribe(std::shared_ptr<IObserver<T>> observer) override {
        if (!observer) {
            return EventSubscription();
        }
        uint64_t id = 0;
        {
            std::lock_guard lock(mState->Lock);
            id = ++mState->NextId;
            mState->Observers.emplace_back(id, std::move(observer));
        }
        return EventSubscription([weak = std::weak_ptr<State>(mState), id] {
            if (const auto state = weak.lock()) {
                std::lock_guard lock(state->Lock);
                auto& list = state->Observers;
                for (auto it = list.begin(); it != list.end(); ++it) {
                    if (it->first == id) {
                        list.erase(it);
                        break;
                    }
                }
            }
        });
    }

    EventSubscription Subscribe(std::function<void(const T&)> onNext) {
        return Subscribe(MakeObserver<T>(std::move(onNext)));
    }

    void Publish(const T& value) {
        std::vector<std::shared_ptr<IObserver<T>>> observers;
        {
            std::lock_guard lock(mState->Lock);
            observers.reserve(mState->Observers.size());
            for (const auto& entry : mState->Observers) {
                observers.push_back(entry.second);
            }
        }
        for (const auto& observer : observers) {
            observer->OnNext(value);
        }
    }

    size_t ObserverCount() const {
        std::lock_guard lock(mState->Lock);
        return mState->Observers.size();
    }

private:
    struct State {
        std::mutex Lock;
        uint64_t NextId = 0;
        std::vector<std::pair<uint64_t, std::shared_ptr<IObserver<T>>>> Observers;
    };

    std::shared_ptr<State> mState;
};

} // namespace Platform::Runtime
