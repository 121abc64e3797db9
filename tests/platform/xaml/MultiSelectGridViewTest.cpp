/*
 * Clicks and selects items in a MultiSelectGridView and follows both the selection it reports and
 * the events it raises. The fixture binds four strings and writes each SelectionChanged event into
 * a log of "+item" and "-item", which the tests compare with SelectedItems and with the
 * containers' own selected state. Changes of the collection have to reach the selection too. The
 * last test leaves selection aside and checks the cell geometry once the content has changed its
 * size.
 */
#include "platform/xaml/MultiSelectGridView.h"
#include "platform/xaml/TextBlock.h"

#include "XamlTestKit.h"
#include "support/VirtualRuntime.h"

#include <QApplication>
#include <QWidget>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace Platform::Xaml;

class MultiSelectGridViewTest : public ::testing::Test {
protected:
    XamlTest::QtApp app;
    TestKit::VirtualRuntime rt;
    // Declared before the grid, so the collection is still there when the grid is destroyed.
    std::shared_ptr<ObservableCollection<std::string>> items =
        std::make_shared<ObservableCollection<std::string>>(std::vector<std::string>{"a", "b", "c", "d"});
    MultiSelectGridView grid;
    std::vector<std::string> changes;

    void SetUp() override {
        grid.SetItemsSource<std::string>(items, [](const std::string& s) {
            auto t = std::make_shared<TextBlock>();
            t->Text(s);
            return t;
        });
        grid.SelectionChanged.Add([this](Selector&, const SelectionChangedEventArgs& e) {
            // Items travel as std::any; the cast throws unless they hold exactly a std::string,
            // the type of the bound collection.
            for (const auto& a : e.AddedItems) changes.push_back("+" + std::any_cast<std::string>(a));
            for (const auto& r : e.RemovedItems) changes.push_back("-" + std::any_cast<std::string>(r));
        });
    }

    std::vector<std::string> Selected() const {
        std::vector<std::string> out;
        for (const auto& s : grid.SelectedItems()) out.push_back(std::any_cast<std::string>(s));
        return out;
    }
    // Only for an index in the list, as the container is used without a check.
    bool Shown(size_t index) const { return grid.ContainerFromIndex(index)->IsSelected(); }
};

TEST_F(MultiSelectGridViewTest, ClicksToggleItemsInTheOrderChosen) {
    // Indexes 2, 0 and 3 choose c, a and d; the second click on 0 takes a out again. What remains
    // keeps the order of the clicks, c before d.
    grid.PerformItemClick(2);
    grid.PerformItemClick(0);
    grid.PerformItemClick(3);
    grid.PerformItemClick(0);
    EXPECT_EQ(Selected(), (std::vector<std::string>{"c", "d"}));
    EXPECT_EQ(changes, (std::vector<std::string>{"+c", "+a", "+d", "-a"}));
    EXPECT_TRUE(Shown(2));
    EXPECT_FALSE(Shown(0));
    // Stays at -1 although two items are chosen: the selection is read from SelectedItems, not
    // from a single index.
    EXPECT_EQ(grid.SelectedIndex(), -1);
    // Choosing from code: once only, and nothing for an item not listed.
    grid.SelectItem(std::string("c"));
    grid.SelectItem(std::string("zz"));
    EXPECT_EQ(Selected(), (std::vector<std::string>{"c", "d"}));
}

TEST_F(MultiSelectGridViewTest, ItemsLeavingTheListLeaveTheSelection) {
    grid.PerformItemClick(1);
    grid.PerformItemClick(2);
    // Drops the "+b" and "+c" of the clicks, so the log holds only what the removals cause.
    changes.clear();
    // Removes b and moves c from index 2 to 1. c stays selected, so the selection follows the item
    // and not its position.
    items->RemoveAt(1);
    EXPECT_EQ(Selected(), (std::vector<std::string>{"c"}));
    EXPECT_EQ(changes, (std::vector<std::string>{"-b"}));
    items->Clear();
    EXPECT_TRUE(grid.SelectedItems().empty());
    // Nothing is selected any more, so this must not raise another event; the log still ends with
    // the "-c" from clearing the list.
    grid.ClearSelection();
    EXPECT_EQ(changes, (std::vector<std::string>{"-b", "-c"}));
}

// Items made before their content has its size (as a page sizes its tiles once it knows
// how many there are) take cells of the size the content is given later.
TEST_F(MultiSelectGridViewTest, CellsFollowContentResizedAfterTheItemsWereMade) {
    // Two cells per line, so the four items make two rows: 0 and 1 above, 2 and 3 below.
    grid.MaximumRowsOrColumns(2);
    grid.Widget()->resize(600, 400);
    grid.Widget()->show();
    // The items are shown and laid out once before their content gets a size; otherwise the test
    // would not cover the later resize.
    rt.RunUntilIdle();
    const auto cellOf = [this](size_t i) { return grid.ContainerFromIndex(i)->Widget()->geometry(); };
    for (size_t i = 0; i < grid.ItemCount(); ++i) {
        grid.ContainerFromIndex(i)->Content()->Width(200);
        grid.ContainerFromIndex(i)->Content()->Height(120);
    }
    grid.UpdateLayout();
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
    EXPECT_GE(cellOf(0).width(), 200);
    EXPECT_GE(cellOf(0).height(), 120);
    // right() is the last pixel of the cell, so + 1 gives the first free one and 6 is the gap. A
    // cell 200 wide at 0 ends at 199, and the next starts at 206.
    EXPECT_EQ(cellOf(1).left(), cellOf(0).right() + 1 + 6) << "side by side, the spacing between";
    EXPECT_GT(cellOf(2).top(), cellOf(0).bottom()) << "the second row below the first";
    EXPECT_EQ(cellOf(3).size(), cellOf(0).size());
}

} // namespace
