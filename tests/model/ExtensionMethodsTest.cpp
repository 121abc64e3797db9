/*
 * Checks that ExtensionMethods::Remove deletes matching items from an ObservableCollection one by
 * one, returns how many went and rejects a null collection or predicate.
 */
#include "model/ExtensionMethods.h"

#include <gtest/gtest.h>

#include <vector>

using Platform::Xaml::ObservableCollection;
using TalWinRT::ExtensionMethods;

TEST(ExtensionMethods, RemoveTakesEveryMatchWithOneNotificationEach) {
    ObservableCollection<int> numbers;
    for (int n : {4, 1, 4, 2, 4, 3}) {
        numbers.Append(n);
    }
    std::vector<std::ptrdiff_t> removedAt;
    numbers.AddCollectionChanged([&](const auto&, const auto& args) { removedAt.push_back(args.OldStartingIndex); });

    EXPECT_EQ(ExtensionMethods::Remove<int>(&numbers, [](const int& n) { return n == 4; }), 3);
    EXPECT_EQ(numbers.Snapshot(), (std::vector<int>{1, 2, 3}));
    // Indices count at the moment of removal: 4,1,4,2,4,3 loses index 0, then 1,4,2,4,3 loses
    // index 1, then 1,2,4,3 loses index 2.
    EXPECT_EQ(removedAt, (std::vector<std::ptrdiff_t>{0, 1, 2}));
    EXPECT_EQ(ExtensionMethods::Remove<int>(&numbers, [](const int&) { return false; }), 0);

    EXPECT_THROW(ExtensionMethods::Remove<int>(nullptr, [](const int&) { return true; }), std::invalid_argument);
    EXPECT_THROW(ExtensionMethods::Remove<int>(&numbers, nullptr), std::invalid_argument);
}
