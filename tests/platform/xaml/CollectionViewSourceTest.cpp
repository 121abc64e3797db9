/*
 * Checks a view that sorts the items of a source collection into groups by a key, here a name's
 * first letter. The source is changed step by step, and after each step the groups, the changes
 * the view reported and the identity of one group are compared with what is expected. A second
 * test puts the view into nested items controls, where a new name must reach the inner list
 * without its group's element being rebuilt.
 */
#include "platform/xaml/CollectionViewSource.h"
#include "platform/xaml/ItemsControl.h"
#include "platform/xaml/StackPanel.h"
#include "platform/xaml/TextBlock.h"

#include "XamlTestKit.h"
#include "support/VirtualRuntime.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using namespace Platform::Xaml;

using Names = ObservableCollection<std::string>;
using View = CollectionViewSource<std::string, char>;

// Writes the view as one line, such as "B:Bob|A:Ann", in the order of the groups and their items.
// A group left without items would show as "B:", so a failure to remove it is seen. No groups give
// an empty string.
std::string Groups(const View& view) {
    std::string out;
    for (const auto& group : view.View()->Snapshot()) {
        if (!out.empty()) out += "|";
        out += std::string(1, group->Key) + ":";
        bool first = true;
        for (const auto& name : group->Items->Snapshot()) {
            out += (first ? "" : ",") + name;
            first = false;
        }
    }
    return out;
}

TEST(CollectionViewSourceTest, GroupsFollowEachChangeOfTheSourceAndKeepTheirObjects) {
    XamlTest::QtApp app;
    TestKit::VirtualRuntime rt;
    auto names = std::make_shared<Names>(std::vector<std::string>{"Bob", "Ann"});
    View view;
    // The groups stand in the order in which their keys first occur in the source and are not
    // sorted: Bob comes first, so B does. The key function throws on an empty name.
    view.Source(names, [](const std::string& n) { return n.at(0); });
    EXPECT_EQ(Groups(view), "B:Bob|A:Ann");
    std::vector<NotifyCollectionChangedAction> viewChanges;
    // This hears changes to the list of groups, not to the items in a group. Steps that stay
    // within a group therefore expect an empty list.
    view.View()->AddCollectionChanged([&](const auto&, const auto& e) { viewChanges.push_back(e.Action); });
    // Holding the pointer keeps the group alive, so a newly made group cannot turn up at the same
    // address and pass for it.
    const auto groupA = view.View()->GetAt(1);

    using A = NotifyCollectionChangedAction;
    struct Step {
        const char* what;
        std::function<void()> change;
        const char* groups;
        std::vector<A> viewChanges;
    };
    // The steps build on each other and cannot be reordered. The source runs from Bob, Ann to Bob,
    // Ann, Al, then Cy, Bob, Ann, Al, then Cy, Ann, Al, then Abe, Ann, Al and, after the move, Al,
    // Abe, Ann.
    const std::vector<Step> steps = {
        {"an item joins its group", [&] { names->Append("Al"); }, "B:Bob|A:Ann,Al", {}},
        {"a new key makes a group", [&] { names->Insert(0, "Cy"); }, "C:Cy|B:Bob|A:Ann,Al", {A::Add}},
        {"the last item of a group takes it", [&] { names->Remove("Bob"); }, "C:Cy|A:Ann,Al", {A::Remove}},
        {"a replaced item moves to its key", [&] { names->SetAt(0, "Abe"); }, "A:Abe,Ann,Al", {A::Remove}},
        {"a moved item moves in its group", [&] { names->Move(2, 0); }, "A:Al,Abe,Ann", {}},
        {"a repeat counts twice", [&] { names->Append("Al"); }, "A:Al,Abe,Ann,Al", {}},
        {"a repeat goes once", [&] { names->RemoveAt(3); }, "A:Al,Abe,Ann", {}},
        {"a reset regroups", [&] { names->Clear(); }, "", {A::Remove}},
    };
    for (const auto& step : steps) {
        viewChanges.clear();
        step.change();
        EXPECT_EQ(Groups(view), step.groups) << step.what;
        EXPECT_EQ(viewChanges, step.viewChanges) << step.what;
        // After the reset there is no group to look for, and value() on an empty result would
        // throw.
        if (!view.View()->Size()) continue;
        EXPECT_EQ(view.View()->FirstOrNone([](const auto& g) { return g->Key == 'A'; }).value(), groupA)
            << step.what << ": the group stays the same object";
    }
}

TEST(CollectionViewSourceTest, AnItemsControlShowsGroupsWithTheirItems) {
    XamlTest::QtApp app;
    TestKit::VirtualRuntime rt;
    auto names = std::make_shared<Names>(std::vector<std::string>{"Ann", "Bob", "Al"});
    View view;
    view.Source(names, [](const std::string& n) { return n.at(0); });
    ItemsControl list;
    // Runs once per group and binds the inner list to the group's own items, so later names can
    // arrive there without this function running again.
    list.SetItemsSource<View::GroupPtr>(view.View(), [](const View::GroupPtr& group) {
        auto panel = std::make_shared<StackPanel>();
        auto header = std::make_shared<TextBlock>();
        header->Text(std::string(1, group->Key));
        panel->Append(header);
        auto items = std::make_shared<ItemsControl>();
        items->SetItemsSource<std::string>(group->Items, [](const std::string& name) {
            auto text = std::make_shared<TextBlock>();
            text->Text(name);
            return text;
        });
        panel->Append(items);
        return panel;
    });
    ASSERT_EQ(list.ItemCount(), 2u);
    auto& groupA = static_cast<StackPanel&>(list.ContainerAt(0));
    auto& itemsA = static_cast<ItemsControl&>(*groupA.ChildAt(1));
    EXPECT_EQ(static_cast<TextBlock&>(*groupA.ChildAt(0)).Text(), "A");
    EXPECT_EQ(itemsA.ItemCount(), 2u);
    // Its key already has a group, so the outer list stays as it is and the inner one grows to
    // Ann, Al, Abe.
    names->Append("Abe");
    EXPECT_EQ(itemsA.ItemCount(), 3u);
    EXPECT_EQ(static_cast<TextBlock&>(itemsA.ContainerAt(2)).Text(), "Abe");
    EXPECT_EQ(&list.ContainerAt(0), &groupA) << "the group's element is kept";
}

} // namespace
