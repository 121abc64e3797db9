#pragma once

#include "platform/xaml/ObservableCollection.h"

#include <memory>

namespace Platform::Xaml {

// One group of a grouped view: its key and its items, in the source's order.
template <class K, class T>
struct ItemGroup {
    K Key;
    std::shared_ptr<ObservableCollection<T>> Items = std::make_shared<ObservableCollection<T>>();
};

} // namespace Platform::Xaml
