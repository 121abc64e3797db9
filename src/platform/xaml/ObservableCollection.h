#pragma once

#include "platform/runtime/Dispatcher.h"

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace Platform::Xaml {

enum class NotifyCollectionChangedAction { Add = 0, Remove = 1, Replace = 2, Move = 3, Reset = 4 };

// What one change did. Indexes are positions in the list (-1 where the action has none):
// Add has NewItems at NewStartingIndex; Remove has OldItems from OldStartingIndex; Replace
// has both at the same index; Move has the item in both, from OldStartingIndex to
// NewStartingIndex; Reset has neither (the list was emptied).
template <class T>
struct NotifyCollectionChangedEventArgs {
    NotifyCollectionChangedAction Action = NotifyCollectionChangedAction::Reset;
    std::vector<T> NewItems;
    std::vector<T> OldItems;
    std::ptrdiff_t NewStartingIndex = -1;
    std::ptrdiff_t OldStartingIndex = -1;
};

// The list that pages bind to: every change raises CollectionChanged with what it did, so a
// bound view can follow it item by item.
//
// Changes belong on the UI thread: views are told on the thread that made the change, and a
// view touched from elsewhere would be torn. Debug builds assert it whenever a UI dispatcher
// is installed. Reads may come from any thread (the capture pipeline looks devices up while
// the pages show them); they see the list either before or after a change, never halfway.
//
// Handlers run after the change, outside the list's lock, in the order they were added; a
// handler may read the list or unsubscribe. A handler that changes the list again raises
// that change's notification at once, before the handlers after it hear of the first.
template <class T>
class ObservableCollection {
public:
    using value_type = T;
    using Args = NotifyCollectionChangedEventArgs<T>;
    using Handler = std::function<void(const ObservableCollection& sender, const Args& args)>;
    using Token = uint64_t;

    ObservableCollection() = default;
    explicit ObservableCollection(std::vector<T> items) : mItems(std::move(items)) {}
    // A list is bound by identity: copying one would leave the copy's viewers behind.
    ObservableCollection(const ObservableCollection&) = delete;
    ObservableCollection& operator=(const ObservableCollection&) = delete;

    // ---- Reading (any thread)

    size_t Size() const {
        std::lock_guard lock(mMutex);
        return mItems.size();
    }
    bool Empty() const { return Size() == 0; }
    T GetAt(size_t index) const {
        std::lock_guard lock(mMutex);
        return mItems.at(index);
    }
    // A copy of the items as they are now, for walking while others may change the list.
    std::vector<T> Snapshot() const {
        std::lock_guard lock(mMutex);
        return mItems;
    }
    std::ptrdiff_t IndexOf(const T& item) const {
        std::lock_guard lock(mMutex);
        const auto it = std::find(mItems.begin(), mItems.end(), item);
        return it == mItems.end() ? -1 : it - mItems.begin();
    }
    bool Contains(const T& item) const { return IndexOf(item) >= 0; }
    // The first item for which pred holds.
    template <class Pred>
    std::optional<T> FirstOrNone(Pred pred) const {
        std::lock_guard lock(mMutex);
        const auto it = std::find_if(mItems.begin(), mItems.end(), pred);
        if (it == mItems.end()) return std::nullopt;
        return *it;
    }

    // ---- Changing (UI thread)

    void Append(T item) { Insert(Size(), std::move(item)); }

    void Insert(size_t index, T item) {
        CheckThread();
        Args args;
        args.Action = NotifyCollectionChangedAction::Add;
        {
            std::lock_guard lock(mMutex);
            if (index > mItems.size()) throw std::out_of_range("ObservableCollection::Insert: index past the end");
            mItems.insert(mItems.begin() + static_cast<std::ptrdiff_t>(index), item);
        }
        args.NewItems.push_back(std::move(item));
        args.NewStartingIndex = static_cast<std::ptrdiff_t>(index);
        Raise(args);
    }

    void RemoveAt(size_t index) {
        CheckThread();
        Args args;
        args.Action = NotifyCollectionChangedAction::Remove;
        {
            std::lock_guard lock(mMutex);
            if (index >= mItems.size()) throw std::out_of_range("ObservableCollection::RemoveAt: no such index");
            args.OldItems.push_back(std::move(mItems[index]));
            mItems.erase(mItems.begin() + static_cast<std::ptrdiff_t>(index));
        }
        args.OldStartingIndex = static_cast<std::ptrdiff_t>(index);
        Raise(args);
    }

    // Removes the first occurrence; false when the item is not in the list.
    bool Remove(const T& item) {
        CheckThread();
        Args args;
        args.Action = NotifyCollectionChangedAction::Remove;
        {
            std::lock_guard lock(mMutex);
            const auto it = std::find(mItems.begin(), mItems.end(), item);
            if (it == mItems.end()) return false;
            args.OldStartingIndex = it - mItems.begin();
            args.OldItems.push_back(std::move(*it));
            mItems.erase(it);
        }
        Raise(args);
        return true;
    }

    // Removes every item for which pred holds, one notification each; gives the number
    // removed. pred sees the items as they were when the call began.
    template <class Pred>
    size_t RemoveAll(Pred pred) {
        size_t removed = 0;
        for (const T& item : Snapshot()) {
            if (pred(item) && Remove(item)) ++removed;
        }
        return removed;
    }

    void SetAt(size_t index, T item) {
        CheckThread();
        Args args;
        args.Action = NotifyCollectionChangedAction::Replace;
        {
            std::lock_guard lock(mMutex);
            if (index >= mItems.size()) throw std::out_of_range("ObservableCollection::SetAt: no such index");
            args.OldItems.push_back(std::exchange(mItems[index], item));
        }
        args.NewItems.push_back(std::move(item));
        args.OldStartingIndex = args.NewStartingIndex = static_cast<std::ptrdiff_t>(index);
        Raise(args);
    }

    void Move(size_t oldIndex, size_t newIndex) {
        CheckThread();
        Args args;
        args.Action = NotifyCollectionChangedAction::Move;
        {
            std::lock_guard lock(mMutex);
            if (oldIndex >= mItems.size() || newIndex >= mItems.size()) {
                throw std::out_of_range("ObservableCollection::Move: no such index");
            }
            T item = std::move(mItems[oldIndex]);
            mItems.erase(mItems.begin() + static_cast<std::ptrdiff_t>(oldIndex));
            mItems.insert(mItems.begin() + static_cast<std::ptrdiff_t>(newIndex), item);
            args.NewItems.push_back(item);
            args.OldItems.push_back(std::move(item));
        }
        args.OldStartingIndex = static_cast<std::ptrdiff_t>(oldIndex);
        args.NewStartingIndex = static_cast<std::ptrdiff_t>(newIndex);
        Raise(args);
    }

    // Empties the list with one Reset notification (also when it was empty already, so a
    // view that asked for a reload hears of it).
    void Clear() {
        CheckThread();
        std::vector<T> dropped;
        {
            std::lock_guard lock(mMutex);
            dropped.swap(mItems);
        }
        Raise(Args{});
        // The items go after the views have let go of them.
    }

    // ---- Notification

    Token AddCollectionChanged(Handler handler) {
        std::lock_guard lock(mMutex);
        auto next = std::make_shared<HandlerList>(mHandlers ? *mHandlers : HandlerList());
        const Token token = ++mLastToken;
        next->emplace_back(token, std::move(handler));
        mHandlers = std::move(next);
        return token;
    }
    void RemoveCollectionChanged(Token token) {
        std::lock_guard lock(mMutex);
        if (!mHandlers) return;
        auto next = std::make_shared<HandlerList>();
        for (const auto& entry : *mHandlers) {
            if (entry.first != token) next->push_back(entry);
        }
        mHandlers = next->empty() ? nullptr : std::move(next);
    }

private:
    using HandlerList = std::vector<std::pair<Token, Handler>>;

    static void CheckThread() {
#ifndef NDEBUG
        const auto ui = Platform::Runtime::Dispatcher::Ui();
        assert((!ui || ui->HasThreadAccess()) && "a bound collection is changed only on the UI thread");
#endif
    }

    void Raise(const Args& args) const {
        std::shared_ptr<const HandlerList> snapshot;
        {
            std::lock_guard lock(mMutex);
            snapshot = mHandlers;
        }
        if (!snapshot) return;
        for (const auto& entry : *snapshot) {
            entry.second(*this, args);
        }
    }

    mutable std::mutex mMutex;
    std::vector<T> mItems;
    std::shared_ptr<const HandlerList> mHandlers;
    Token mLastToken = 0;
};

} // namespace Platform::Xaml
