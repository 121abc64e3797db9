/*
 * Records the notifications of an ObservableCollection and compares them with the edits that
 * caused them: kind of change, items, indexes, and the size at the time of the call. Handlers are
 * added with AddCollectionChanged, which returns a token for removing them, even from within a
 * notification. Edits with a bad index must throw before anything changes and before any handler
 * hears of them.
 */
#include "platform/xaml/ObservableCollection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using Platform::Xaml::NotifyCollectionChangedAction;
using Platform::Xaml::ObservableCollection;

namespace {

using Texts = ObservableCollection<std::string>;

// One notification as a bound view would see it, with the list's size at that moment.
struct Seen {
    // An index that has no meaning for a change is -1, such as the old index of an Add, which is
    // why the indexes are signed.
    NotifyCollectionChangedAction action;
    std::vector<std::string> newItems, oldItems;
    std::ptrdiff_t newIndex, oldIndex;
    size_t sizeAfter;
    friend bool operator==(const Seen&, const Seen&) = default;
};

// GoogleTest prints values with this when a comparison fails; it finds the operator because it
// stands in the same namespace as Seen.
std::ostream& operator<<(std::ostream& os, const Seen& s) {
    os << static_cast<int>(s.action) << " new@" << s.newIndex << "[";
    for (const auto& i : s.newItems) os << i << ",";
    os << "] old@" << s.oldIndex << "[";
    for (const auto& i : s.oldItems) os << i << ",";
    return os << "] size " << s.sizeAfter;
}

} // namespace

TEST(ObservableCollection, EveryChangeTellsTheViewWhatItDidAndWhere) {
    using A = NotifyCollectionChangedAction;
    Texts list;
    std::vector<Seen> seen;
    // The size is read inside the handler, so the expected sizes also prove that the list has
    // already changed when handlers run.
    list.AddCollectionChanged([&](const Texts& sender, const Texts::Args& e) {
        seen.push_back({e.Action, e.NewItems, e.OldItems, e.NewStartingIndex, e.OldStartingIndex, sender.Size()});
    });

    list.Append("a");
    list.Append("b");
    list.Insert(0, "c");   // c a b
    list.SetAt(1, "d");    // c d b
    // The target index counts in the list without the moved item: c leaves d b, then goes in at 2,
    // giving d b c.
    list.Move(0, 2);       // d b c
    list.RemoveAt(0);      // b c
    // A value that is not found gives false and no notification, hence no entry in expected.
    EXPECT_FALSE(list.Remove("x"));
    EXPECT_TRUE(list.Remove("c")); // b
    EXPECT_EQ(list.Snapshot(), std::vector<std::string>{"b"});
    list.Clear();
    list.Clear(); // already empty: the view still hears of the reset

    const std::vector<Seen> expected = {
        {A::Add, {"a"}, {}, 0, -1, 1},
        {A::Add, {"b"}, {}, 1, -1, 2},
        {A::Add, {"c"}, {}, 0, -1, 3},
        {A::Replace, {"d"}, {"a"}, 1, 1, 3},
        {A::Move, {"c"}, {"c"}, 2, 0, 3},
        {A::Remove, {}, {"d"}, -1, 0, 2},
        {A::Remove, {}, {"c"}, -1, 1, 1},
        {A::Reset, {}, {}, -1, -1, 0},
        {A::Reset, {}, {}, -1, -1, 0},
    };
    EXPECT_EQ(seen, expected);
}

TEST(ObservableCollection, BadIndexesChangeNothingAndTellNobody) {
    Texts list(std::vector<std::string>{"a", "b"});
    int notifications = 0;
    list.AddCollectionChanged([&](const Texts&, const Texts::Args&) { ++notifications; });
    // Index 2 would still be valid here, as an insert at the end; 3 is the first bad one. The
    // other calls need an existing item, so 2 is already out of range for them.
    EXPECT_THROW(list.Insert(3, "x"), std::out_of_range);
    EXPECT_THROW(list.RemoveAt(2), std::out_of_range);
    EXPECT_THROW(list.SetAt(2, "x"), std::out_of_range);
    // The source is valid and only the target is not, so the check has to come before the item is
    // taken out.
    EXPECT_THROW(list.Move(0, 2), std::out_of_range);
    EXPECT_EQ(list.Snapshot(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(notifications, 0);
}

TEST(ObservableCollection, HandlersCanLeaveWhileBeingToldAndRemoveAllCountsWhatWent) {
    Texts list(std::vector<std::string>{"keep", "drop1", "keep", "drop2"});
    std::vector<std::string> first, second;
    // Declared ahead of the lambda, which captures it by reference and reads it only when called,
    // after the assignment below is done.
    Texts::Token firstToken = 0;
    firstToken = list.AddCollectionChanged([&](const Texts&, const Texts::Args& e) {
        first.push_back(e.OldItems.empty() ? "?" : e.OldItems[0]);
        // Changes the set of handlers in the middle of a notification; the second handler must
        // still hear of "drop1".
        list.RemoveCollectionChanged(firstToken); // hears this one change only
    });
    list.AddCollectionChanged([&](const Texts&, const Texts::Args& e) { second.push_back(e.OldItems[0]); });

    // rfind with position 0 matches at the start only, so this is a prefix test. Each item that
    // goes is reported by itself, which gives the second handler two calls.
    EXPECT_EQ(list.RemoveAll([](const std::string& s) { return s.rfind("drop", 0) == 0; }), 2u);

    EXPECT_EQ(list.Snapshot(), (std::vector<std::string>{"keep", "keep"}));
    EXPECT_EQ(first, std::vector<std::string>{"drop1"});
    EXPECT_EQ(second, (std::vector<std::string>{"drop1", "drop2"}));
}
