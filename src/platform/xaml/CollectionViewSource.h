#pragma once

#include "platform/xaml/ItemGroup.h"
#include "platform/xaml/ObservableCollection.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

namespace Platform::Xaml {

// A grouped view of a list: the items by their key, groups in the order their first item
// has in the source, items in the source's order within their group. The view follows
// every change of the source: a group and its list stay the same objects while the group
// has items, so what shows them changes item by item; a group goes when its last item
// does. Used on the UI thread, like the source.
template <class T, class K>
class CollectionViewSource {
public:
    using Group = ItemGroup<K, T>;
    using GroupPtr = std::shared_ptr<Group>;
    using KeyOf = std::function<K(const T&)>;

    CollectionViewSource() = default;
    ~CollectionViewSource() { Source(nullptr, nullptr); }
    CollectionViewSource(const CollectionViewSource&) = delete;
    CollectionViewSource& operator=(const CollectionViewSource&) = delete;

    // Groups source by keyOf (null clears the view).
    void Source(std::shared_ptr<ObservableCollection<T>> source, KeyOf keyOf) {
        if (mSource) mSource->RemoveCollectionChanged(mToken);
        mSource = std::move(source);
        mKeyOf = std::move(keyOf);
        mToken = 0;
        if (mSource) {
            mToken = mSource->AddCollectionChanged([this](const ObservableCollection<T>&, const auto&) { Regroup(); });
        }
        Regroup();
    }
    const std::shared_ptr<ObservableCollection<T>>& Source() const { return mSource; }

    // The groups; bind an items control to it with a template per group.
    const std::shared_ptr<ObservableCollection<GroupPtr>>& View() const { return mView; }

private:
    void Regroup() {
        // The groups as they are to be.
        std::vector<std::pair<K, std::vector<T>>> wanted;
        if (mSource) {
            for (const T& item : mSource->Snapshot()) {
                const K key = mKeyOf(item);
                auto it = std::find_if(wanted.begin(), wanted.end(), [&key](const auto& g) { return g.first == key; });
                if (it == wanted.end()) {
                    wanted.emplace_back(key, std::vector<T>{item});
                } else {
                    it->second.push_back(item);
                }
            }
        }
        // Groups that have gone, then the rest in order, reusing the existing ones.
        const auto current = mView->Snapshot();
        for (size_t i = current.size(); i-- > 0;) {
            const auto& key = current[i]->Key;
            if (std::none_of(wanted.begin(), wanted.end(), [&key](const auto& g) { return g.first == key; })) {
                mView->RemoveAt(i);
            }
        }
        for (size_t index = 0; index < wanted.size(); ++index) {
            const auto& [key, items] = wanted[index];
            const auto now = mView->Snapshot();
            const auto found = std::find_if(now.begin(), now.end(), [&key](const GroupPtr& g) { return g->Key == key; });
            GroupPtr group;
            if (found == now.end()) {
                group = std::make_shared<Group>();
                group->Key = key;
                mView->Insert(index, group);
            } else {
                group = *found;
                const auto at = static_cast<size_t>(found - now.begin());
                if (at != index) mView->Move(at, index);
            }
            Follow(*group->Items, items);
        }
    }

    // Makes list hold wanted with as few item changes as it takes.
    static void Follow(ObservableCollection<T>& list, const std::vector<T>& wanted) {
        auto now = list.Snapshot();
        for (size_t i = now.size(); i-- > 0;) {
            if (std::find(wanted.begin(), wanted.end(), now[i]) == wanted.end()) list.RemoveAt(i);
        }
        for (size_t index = 0; index < wanted.size(); ++index) {
            now = list.Snapshot();
            if (index < now.size() && now[index] == wanted[index]) continue;
            const auto found = std::find(now.begin() + static_cast<std::ptrdiff_t>(index), now.end(), wanted[index]);
            if (found == now.end()) {
                list.Insert(index, wanted[index]);
            } else {
                list.Move(static_cast<size_t>(found - now.begin()), index);
            }
        }
        // Left over once the front matches: repeats of an item the source holds fewer times.
        while (list.Size() > wanted.size()) list.RemoveAt(list.Size() - 1);
    }

    std::shared_ptr<ObservableCollection<T>> mSource;
    KeyOf mKeyOf;
    typename ObservableCollection<T>::Token mToken = 0;
    std::shared_ptr<ObservableCollection<GroupPtr>> mView = std::make_shared<ObservableCollection<GroupPtr>>();
};

} // namespace Platform::Xaml
