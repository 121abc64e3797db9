#pragma once

#include "platform/xaml/ObservableCollection.h"

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <vector>

namespace TalWinRT {

class ExtensionMethods {
public:
    // Removes from coll every element for which condition holds: the matches are collected
    // first (in collection order) and then each is removed by its first occurrence, one
    // change notification per removal, so that a condition looking at the collection sees
    // it whole. Gives the number of matches. A missing collection or condition fails.
    template <class T>
    static int32_t Remove(Platform::Xaml::ObservableCollection<T>* coll, const std::function<bool(const T&)>& condition) {
        if (!coll) {
            throw std::invalid_argument("Value cannot be null. (Parameter 'coll')");
        }
        if (!condition) {
            throw std::invalid_argument("Value cannot be null. (Parameter 'condition')");
        }
        std::vector<T> matches;
        for (const T& item : coll->Snapshot()) {
            if (condition(item)) {
                matches.push_back(item);
            }
        }
        for (const T& item : matches) {
            coll->Remove(item);
        }
        return static_cast<int32_t>(matches.size());
    }
};

} // namespace TalWinRT
