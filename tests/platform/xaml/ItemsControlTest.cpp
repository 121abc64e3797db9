/*
 * Binds lists to an ItemsControl and checks what comes out on three levels: the containers it
 * holds, the text their bindings deliver, and the place of their Qt widgets. SetItemsSource takes
 * a collection and a template that builds one TextBlock per item; later edits of the collection
 * have to arrive without a second call. The panel tests write their markup to a temporary folder
 * and load it from there, and they let Qt process events before they measure, as geometry settles
 * only then. A counter in the fixture's template tells elements that were kept from elements that
 * were built again.
 */
#include "platform/xaml/ItemsControl.h"
#include "platform/xaml/LayoutLoader.h"
#include "platform/xaml/TextBlock.h"

#include "XamlTestKit.h"
#include "support/TempDir.h"
#include "support/VirtualRuntime.h"

#include <QLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace Platform::Xaml;

// The members are built in order of declaration, so app is there before rt and before any widget a
// test makes, and it is destroyed last.
class ItemsControlTest : public ::testing::Test {
protected:
    XamlTest::QtApp app;
    TestKit::VirtualRuntime rt;
    int made = 0;

    // The template ignores the string it is handed. It binds Text with an empty path instead, so
    // the right text can only come from the item being the element's data context. The lambda
    // counts through this, so a list that uses it must not outlive the fixture.
    ItemsControl::ItemTemplate<std::string> Template() {
        return [this](const std::string&) {
            ++made;
            auto text = std::make_shared<TextBlock>();
            text->SetBinding(TextBlock::TextProperty(), Binding{});
            return text;
        };
    }
};

// The cast is unchecked: use this only on lists whose template makes TextBlocks.
std::vector<std::string> Shown(const ItemsControl& list) {
    std::vector<std::string> texts;
    for (size_t i = 0; i < list.ItemCount(); ++i) {
        texts.push_back(static_cast<TextBlock&>(list.ContainerAt(i)).Text());
    }
    return texts;
}

// A horizontal panel puts the items in a row, also those added later; back to vertical
// they stand in a column again.
TEST_F(ItemsControlTest, AHorizontalItemsPanelPutsTheItemsInARow) {
    TestKit::TempDir dir;
    const auto file = dir.Path() / "Row.xml";
    // The stream is a temporary that is flushed and closed at the end of this statement, so the
    // file is complete before Load reads it.
    std::ofstream(file) << "<ItemsControl xmlns:x=\"x\">\n"
                           "  <ItemsControl.ItemsPanel>\n"
                           "    <ItemsPanelTemplate><StackPanel Orientation=\"Horizontal\" /></ItemsPanelTemplate>\n"
                           "  </ItemsControl.ItemsPanel>\n"
                           "</ItemsControl>\n";
    // The cast gives null when the root is another element, which the assertion below catches. The
    // empty table is enough because this layout names no field and no handler.
    auto list = std::dynamic_pointer_cast<ItemsControl>(LayoutLoader::Load(file, LayoutTable{}));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->ItemsPanelOrientation(), Orientation::Horizontal);
    auto items = std::make_shared<ObservableCollection<std::string>>(std::vector<std::string>{"PACS", "OCT"});
    list->SetItemsSource<std::string>(items, Template());
    // Appended after binding, so the third item comes in through a change notification and not
    // with the first fill.
    items->Append("VF");
    list->Widget()->resize(400, 100);
    list->Widget()->show();
    QApplication::processEvents();
    // Reads the geometry afresh on each call, so the same lambda serves after the orientation
    // changes. Positions are relative to the parent widget, which the items share.
    const auto at = [&](size_t i) { return list->ContainerAt(i).Widget()->geometry(); };
    for (size_t i = 1; i < 3; ++i) {
        EXPECT_EQ(at(i).top(), at(0).top()) << i;
        // QRect::right() is the last pixel inside, left + width - 1. An item at 0 with width 30
        // ends at 29, and the next may start at 30 without overlapping it.
        EXPECT_GT(at(i).left(), at(i - 1).right()) << i;
    }
    list->ItemsPanelOrientation(Orientation::Vertical);
    QApplication::processEvents();
    for (size_t i = 1; i < 3; ++i) {
        EXPECT_EQ(at(i).left(), at(0).left()) << i;
        EXPECT_GT(at(i).top(), at(i - 1).bottom()) << i;
    }
}

// A wrapping panel starts a new line where the next item would run past its width, and
// grows to hold its lines; the items keep their own size.
TEST_F(ItemsControlTest, AWrapGridPanelBreaksTheRowWhereTheWidthEnds) {
    TestKit::TempDir dir;
    const auto file = dir.Path() / "Wrap.xml";
    std::ofstream(file) << "<StackPanel xmlns:x=\"x\" Width=\"150\"><ItemsControl x:Name=\"list\">\n"
                           "  <ItemsControl.ItemsPanel><ItemsPanelTemplate><ItemsWrapGrid /></ItemsPanelTemplate></ItemsControl.ItemsPanel>\n"
                           "</ItemsControl></StackPanel>\n";
    std::shared_ptr<ItemsControl> list;
    const auto root = LayoutLoader::Load(file, LayoutTable{.Fields = {{"list", LayoutTable::Field(list)}}});
    ASSERT_NE(list, nullptr);
    auto items = std::make_shared<ObservableCollection<std::string>>(std::vector<std::string>{"Listener up", "MWL 14"});
    // Fixed sizes make the line breaks computable. In a width of 150, two items of 60 end at 120;
    // a third would end at 180, so it starts the second line at (0, 20), and two lines of 20 give
    // a height of 40.
    list->SetItemsSource<std::string>(items, [](const std::string&) {
        auto text = std::make_shared<TextBlock>();
        text->SetBinding(TextBlock::TextProperty(), Binding{});
        text->Width(60);
        text->Height(20);
        return text;
    });
    // Inserting at the front after binding shifts both older items: "Listener up" moves to the
    // second place, and "MWL 14" is the one that wraps.
    items->Insert(0, "Queue 1");
    root->Widget()->show();
    QApplication::processEvents();
    const auto at = [&](size_t i) { return list->ContainerAt(i).Widget()->geometry(); };
    EXPECT_EQ(Shown(*list), (std::vector<std::string>{"Queue 1", "Listener up", "MWL 14"}));
    EXPECT_EQ(at(0).topLeft(), QPoint(0, 0));
    EXPECT_EQ(at(1).topLeft(), QPoint(60, 0));
    EXPECT_EQ(at(2).topLeft(), QPoint(0, 20));
    EXPECT_EQ(list->Widget()->height(), 40);
    items->RemoveAt(0);
    // Handling one round of events can post further layout work, so the height is read after
    // several. The two items left need 120 of the 150 pixels and fit on one line.
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
    EXPECT_EQ(list->Widget()->height(), 20) << "one line again";
}

TEST_F(ItemsControlTest, EachChangeOfTheListIsMirroredItemByItem) {
    using List = ObservableCollection<std::string>;
    struct Case {
        const char* what;
        std::function<void(List&)> change;
        std::vector<std::string> shown;
        int made; // elements the template had to make for the change
        std::vector<int> kept; // for each shown element, the index it had before (-1: new)
    };
    // Indexes in kept refer to the start list a, b, c. Move(0, 2) takes a out and puts it last, so
    // the elements now shown stood at 1, 2 and 0 before, and none is made for it.
    const std::vector<Case> cases = {
        {"Add in the middle", [](List& l) { l.Insert(1, "x"); }, {"a", "x", "b", "c"}, 1, {0, -1, 1, 2}},
        {"Remove", [](List& l) { l.RemoveAt(0); }, {"b", "c"}, 0, {1, 2}},
        {"Replace", [](List& l) { l.SetAt(1, "y"); }, {"a", "y", "c"}, 1, {0, -1, 2}},
        {"Move", [](List& l) { l.Move(0, 2); }, {"b", "c", "a"}, 0, {1, 2, 0}},
        {"Reset", [](List& l) { l.Clear(); }, {}, 0, {}},
    };
    for (const auto& c : cases) {
        // Every case starts from its own collection and control, so no change builds on the one
        // before.
        auto items = std::make_shared<List>(std::vector<std::string>{"a", "b", "c"});
        ItemsControl list;
        list.SetItemsSource<std::string>(items, Template());
        ASSERT_EQ(Shown(list), (std::vector<std::string>{"a", "b", "c"})) << c.what;
        // Plain addresses, compared but never dereferenced: a change may have destroyed the
        // element behind one of them.
        std::vector<FrameworkElement*> before;
        for (size_t i = 0; i < list.ItemCount(); ++i) before.push_back(&list.ContainerAt(i));
        // The first fill already made three elements; from here on the counter covers the change
        // alone.
        made = 0;

        c.change(*items);
        EXPECT_EQ(Shown(list), c.shown) << c.what;
        EXPECT_EQ(made, c.made) << c.what;
        // Has to stop the test on a mismatch, because the loop below uses positions in kept as
        // container indexes.
        ASSERT_EQ(list.ItemCount(), c.kept.size()) << c.what;
        for (size_t i = 0; i < c.kept.size(); ++i) {
            // New elements (-1) are left out here; the count in made accounts for them.
            if (c.kept[i] >= 0) { EXPECT_EQ(&list.ContainerAt(i), before[static_cast<size_t>(c.kept[i])]) << c.what << " at " << i; }
        }
        // What Qt shows is in the list's order too.
        for (size_t i = 0; i < list.ItemCount(); ++i) {
            QWidget* shown = list.ContainerAt(i).Widget();
            ASSERT_NE(shown->parentWidget(), nullptr) << c.what;
            EXPECT_EQ(shown->parentWidget()->layout()->itemAt(static_cast<int>(i))->widget(), shown) << c.what;
        }
    }
}

// Unlike the string lists above, the items here can change by themselves, so there are two
// subscriptions to let go: the control's on the collection and the binding's on each record.
TEST_F(ItemsControlTest, ItemsOfDataObjectsAreTheirElementsDataContextAndUnbindingLetsGo) {
    auto first = std::make_shared<XamlTest::Record>();
    first->Set("Title", std::string("first"));
    auto items = std::make_shared<ObservableCollection<std::shared_ptr<XamlTest::Record>>>();
    items->Append(first);
    ItemsControl list;
    list.SetItemsSource<std::shared_ptr<XamlTest::Record>>(items, [](const auto&) {
        auto text = std::make_shared<TextBlock>();
        text->SetBinding(TextBlock::TextProperty(), Binding{.Path = "Title"});
        return text;
    });
    ASSERT_EQ(list.ItemCount(), 1u);
    // The collection reports nothing for this; the new title reaches the text only through the
    // binding's handler on the record.
    first->Set("Title", std::string("renamed"));
    EXPECT_EQ(static_cast<TextBlock&>(list.ContainerAt(0)).Text(), "renamed");

    // The item type is spelled out because neither nullptr nor the empty template would let the
    // compiler deduce it.
    list.SetItemsSource<std::shared_ptr<XamlTest::Record>>(nullptr, {});
    EXPECT_EQ(list.ItemCount(), 0u);
    // The test still holds the record, so a handler left on it would outlast the element it was
    // meant for.
    EXPECT_EQ(first->HandlerCount(), 0u);
    items->Append(std::make_shared<XamlTest::Record>());
    EXPECT_EQ(list.ItemCount(), 0u) << "an unbound list is no longer followed";
}

} // namespace
