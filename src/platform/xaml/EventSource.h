#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace Platform::Xaml {

// A multicast event. Handlers may be added and removed from any thread: the list is
// replaced as a whole, so a raise runs the handlers that were subscribed when it began.
template <class... Args>
class EventSource {
public:
    using Handler = std::function<void(Args...)>;
    using Token = uint64_t;

    Token Add(Handler handler) {
        std::lock_guard guard(mLock);
        auto next = std::make_shared<List>(mList ? *mList : List{});
        next->emplace_back(++mLast, std::move(handler));
        mList = std::move(next);
        return mLast;
    }
    void Remove(Token token) {
        std::lock_guard guard(mLock);
        if (!mList) return;
        auto next = std::make_shared<List>(*mList);
        std::erase_if(*next, [token](const auto& entry) { return entry.first == token; });
        mList = next->empty() ? nullptr : std::move(next);
    }
    bool HasSubscribers() const {
        std::lock_guard guard(mLock);
        return mList && !mList->empty();
    }
    size_t SubscriberCount() const {
        std::lock_guard guard(mLock);
        return mList ? mList->size() : 0;
    }
    void Raise(Args... args) const {
        std::shared_ptr<const List> list;
        {
            std::lock_guard guard(mLock);
            list = mList;
        }
        if (!list) return;
        for (const auto& entry : *list) entry.second(args...);
    }

private:
    using List = std::vector<std::pair<Token, Handler>>;
    mutable std::mutex mLock;
    std::shared_ptr<const List> mList;
    Token mLast = 0;
};

} // namespace Platform::Xaml
