/*
 * Drives drag and drop both from hand-made Qt events and from a scripted mouse. The fixture builds
 * one window and logs the drag events that reach either drop area, then passes them to onEvent,
 * which a test sets to accept, read or handle them. The first two tests send enter, move and drop
 * straight to the inner area's widget. The third presses and moves on list items while
 * ScriptedDrag takes the place of the platform's drag loop and carries the drag along a fixed
 * path.
 */
#include "platform/xaml/DragDrop.h"
#include "platform/xaml/ElementEvents.h"
#include "platform/xaml/Grid.h"
#include "platform/xaml/ListViewBase.h"
#include "platform/xaml/ObservableCollection.h"
#include "platform/xaml/TextBlock.h"
#include "platform/xaml/DragTestKit.h"
#include "platform/xaml/XamlTestKit.h"

#include <QCoreApplication>
#include <QMimeData>

#include <gtest/gtest.h>

namespace {

using namespace Platform::Xaml;
using XamlTest::Mouse;
using XamlTest::ScriptedDrag;

// A list that drags its items on the left; on the right a drop area (outer) holding a
// second one (inner) in its lower half.
class DragDropTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = std::make_shared<Grid>();
        root->ColumnDefinitions({ColumnDefinition{GridLength::Star(1)}, ColumnDefinition{GridLength::Star(1)}});
        list = std::make_shared<ListView>();
        list->SetItemsSource<std::string>(items, [](const std::string& item) {
            auto text = std::make_shared<TextBlock>();
            text->Text(item);
            return text;
        });
        list->CanDragItems(true);
        list->IsItemClickEnabled(true);
        root->Append(list);
        outer = std::make_shared<Grid>();
        outer->RowDefinitions({RowDefinition{GridLength::Star(1)}, RowDefinition{GridLength::Star(1)}});
        Grid::SetColumn(*outer, 1);
        outer->AllowDrop(true);
        inner = std::make_shared<Grid>();
        Grid::SetRow(*inner, 1);
        inner->AllowDrop(true);
        outer->Append(inner);
        root->Append(outer);
        root->Widget()->resize(400, 200);
        root->Widget()->show();
        // Tests compute points from widget geometry right after SetUp, so the layout has to be
        // done here. At 400 by 200 the two equal columns are 200 wide and the two rows 100 high,
        // which puts outer at (200, 0) and inner at (200, 100) in the window.
        root->UpdateLayout();
        for (auto* element : {static_cast<FrameworkElement*>(outer.get()), static_cast<FrameworkElement*>(inner.get())}) {
            for (const char* event : {"DragEnter", "DragOver", "DragLeave", "Drop"}) {
                ElementEvents::For(*element).Add(event, [this, event](FrameworkElement& sender, std::any& e) {
                    // The cast must be to a reference: onEvent writes AcceptedOperation and
                    // Handled into the event's own arguments, and a cast by value would change a
                    // copy.
                    auto& args = std::any_cast<DragEventArgs&>(e);
                    // Logged before onEvent runs, so an event that onEvent marks as handled still
                    // shows for the element that handled it.
                    log.push_back(std::string(&sender == inner.get() ? "inner " : "outer ") + event);
                    if (onEvent) onEvent(sender, event, args);
                });
            }
        }
    }
    void TearDown() override {
        list.reset();
        inner.reset();
        outer.reset();
        root.reset();
        // Runs the deletions Qt has queued through deleteLater at once, while app still lives and
        // without needing an event loop.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    QWidget* Window() const { return root->Widget(); }
    // With the fixture's sizes this is (210, 112) in the window.
    QPoint InnerPoint() const { return Mouse(Window()).In(inner->Widget(), QPoint(10, 12)); }

    // Declared first so that it is destroyed last, after the elements and their widgets.
    XamlTest::QtApp app;
    std::shared_ptr<ObservableCollection<std::string>> items =
        std::make_shared<ObservableCollection<std::string>>(std::vector<std::string>{"alpha", "beta", "gamma"});
    std::shared_ptr<Grid> root;
    std::shared_ptr<ListView> list;
    std::shared_ptr<Grid> outer;
    std::shared_ptr<Grid> inner;
    std::vector<std::string> log;
    // Empty until a test sets it; the logging handlers skip it then.
    std::function<void(FrameworkElement&, const std::string&, DragEventArgs&)> onEvent;
};

// Qt's drag events on a drop area reach it and then its ancestors; a handled event stops
// there; the drop carries the data, the accepted operation and the position.
TEST_F(DragDropTest, DragEventsRiseFromTheElementUnderThePointerToItsAncestors) {
    std::string dropped;
    Point droppedAt;
    std::shared_ptr<DataPackage> kept;
    onEvent = [&](FrameworkElement& sender, const std::string& event, DragEventArgs& e) {
        // Only inner accepts, and only at DragOver. The Drop branch sets no operation itself and
        // still expects Move, so the answer given while hovering has to carry over to the drop.
        if (event == "DragOver" && &sender == inner.get()) e.AcceptedOperation = DataPackageOperation::Move;
        if (event == "Drop" && &sender == inner.get()) {
            EXPECT_EQ(e.AcceptedOperation, DataPackageOperation::Move);
            EXPECT_EQ(e.OriginalSource, inner.get());
            dropped = e.Data->GetData("imgId");
            EXPECT_THROW(e.Data->GetData("imgIndex"), std::out_of_range);
            droppedAt = e.GetPosition(inner.get());
            kept = e.Data;
            e.Handled = true;
        }
    };
    DataPackage package;
    package.SetData("imgId", "42");
    {
        auto* mime = new QMimeData();
        // The data is copied format by format into a second QMimeData because QDrag owns the one
        // it is given and deletes it when this block ends, while package keeps its own.
        for (const auto& format : package.Mime()->formats()) mime->setData(format, package.Mime()->data(format));
        QDrag drag(Window());
        drag.setMimeData(mime);
        // The events go straight to inner's widget, so the point must be in its coordinates: (210,
        // 112) in the window comes back as (10, 12), the value GetPosition has to return.
        const QPoint at = inner->Widget()->mapFrom(Window(), InnerPoint());
        QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(inner->Widget(), &enter);
        QDragMoveEvent move(at, Qt::CopyAction | Qt::MoveAction, mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(inner->Widget(), &move);
        EXPECT_TRUE(move.isAccepted());
        EXPECT_EQ(move.dropAction(), Qt::MoveAction);
        QDropEvent drop(at, Qt::CopyAction | Qt::MoveAction, mime, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(inner->Widget(), &drop);
        EXPECT_TRUE(drop.isAccepted());
        EXPECT_EQ(drop.dropAction(), Qt::MoveAction);
    }
    // Enter and over reach both areas; the drop is missing for outer because inner set Handled.
    EXPECT_EQ(log, (std::vector<std::string>{"inner DragEnter", "outer DragEnter", "inner DragOver", "outer DragOver", "inner Drop"}));
    EXPECT_EQ(dropped, "42");
    EXPECT_EQ(droppedAt, (Point{10, 12}));
    // The drop's data stays readable after the drag's own is gone.
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->GetData("imgId"), "42");
}

// Where nothing accepts, or the source allows none of what is accepted, there is no drop:
// the drag leaves instead. An element that allows no drops gets nothing.
TEST_F(DragDropTest, ARefusedDropLeavesAndAnElementWithoutAllowDropGetsNothing) {
    struct Case {
        DataPackageOperation accepted;
        Qt::DropActions allowed;
    };
    for (const auto& c : {Case{DataPackageOperation::None, Qt::CopyAction | Qt::MoveAction},
                          Case{DataPackageOperation::Move, Qt::CopyAction}}) {
        log.clear();
        onEvent = [&](FrameworkElement&, const std::string& event, DragEventArgs& e) {
            if (event == "DragOver") e.AcceptedOperation = c.accepted;
        };
        QMimeData mime;
        mime.setText("unrelated");
        const QPoint at(10, 12);
        QDragEnterEvent enter(at, c.allowed, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(inner->Widget(), &enter);
        QDragMoveEvent move(at, c.allowed, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(inner->Widget(), &move);
        EXPECT_FALSE(move.isAccepted());
        QDropEvent drop(at, c.allowed, &mime, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(inner->Widget(), &drop);
        EXPECT_FALSE(drop.isAccepted());
        // The test sends no leave event of its own: the two DragLeave entries come from the
        // refusal, and they rise from inner to outer like the other events.
        EXPECT_EQ(log, (std::vector<std::string>{"inner DragEnter", "outer DragEnter", "inner DragOver", "outer DragOver",
                                                 "inner DragLeave", "outer DragLeave"}));
    }
    outer->AllowDrop(false);
    inner->AllowDrop(false);
    log.clear();
    QMimeData mime;
    QDragEnterEvent enter(QPoint(10, 12), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(inner->Widget(), &enter);
    EXPECT_FALSE(enter.isAccepted());
    EXPECT_TRUE(log.empty());
}

// Pressing an item and moving past the drag distance drags it: DragItemsStarting fills the
// data, the drag carries it to the drop area, DragItemsCompleted tells what was done, and
// the release that ends the drag is no click. A cancelled start drags nothing; a press and
// release without a move stays a click.
TEST_F(DragDropTest, AnItemPressedAndMovedIsDraggedToTheDropArea) {
    std::vector<std::string> started;
    std::vector<DataPackageOperation> completed;
    ElementEvents::For(*list).Add("DragItemsStarting", [&](FrameworkElement&, std::any& e) {
        auto& args = std::any_cast<DragItemsStartingEventArgs&>(e);
        const auto item = std::any_cast<std::string>(args.Items.at(0));
        started.push_back(item);
        args.Data->SetData("name", item);
        // Set after the item is recorded and the data filled in, so a cancelled start still
        // appears in started.
        args.Cancel = item == "gamma";
    });
    ElementEvents::For(*list).Add("DragItemsCompleted", [&](FrameworkElement&, std::any& e) {
        completed.push_back(std::any_cast<DragItemsCompletedEventArgs&>(e).DropResult);
    });
    std::vector<std::string> clicked;
    list->ItemClick.Add([&](ListViewBase&, const ItemClickEventArgs& e) { clicked.push_back(std::any_cast<std::string>(e.ClickedItem)); });
    std::string dropped;
    onEvent = [&](FrameworkElement& sender, const std::string& event, DragEventArgs& e) {
        // Accepted on either area, as the path crosses outer before it reaches inner; only inner
        // reads and handles the drop.
        if (event == "DragOver") e.AcceptedOperation = DataPackageOperation::Move;
        if (event == "Drop" && &sender == inner.get()) {
            dropped = e.Data->GetData("name");
            e.Handled = true;
        }
    };
    Mouse mouse(Window());
    const QPoint second = mouse.CentreOf(list->ContainerFromIndex(1)->Widget());
    const QPoint target = InnerPoint();
    // The first point lies in outer's upper half, above inner, so the drag enters outer, leaves it
    // and enters inner before it drops there.
    ScriptedDrag drag(Window(), {mouse.In(outer->Widget(), QPoint(10, 10)), target});

    mouse.Press(second);
    // One pixel stays below the drag distance. With a distance of 10, the next move ends 12 pixels
    // from the press and starts the drag.
    mouse.Move(second + QPoint(1, 0));
    EXPECT_EQ(drag.Drags(), 0);
    mouse.Move(second + QPoint(QApplication::startDragDistance() + 2, 0));
    mouse.Release(target);
    EXPECT_EQ(drag.Drags(), 1);
    EXPECT_TRUE(drag.Formats().contains("application/x-talvane-name"));
    EXPECT_EQ(dropped, "beta");
    EXPECT_EQ(completed, (std::vector<DataPackageOperation>{DataPackageOperation::Move}));
    EXPECT_TRUE(clicked.empty());

    const QPoint third = mouse.CentreOf(list->ContainerFromIndex(2)->Widget());
    mouse.Press(third);
    mouse.Move(third + QPoint(0, QApplication::startDragDistance() + 2));
    mouse.Release(third);
    // Item 2 is gamma, whose start is cancelled, so neither the drag count nor the completed list
    // grows. Its release gives no click either: the check of clicked below finds beta alone.
    EXPECT_EQ(drag.Drags(), 1);
    EXPECT_EQ(completed.size(), 1u);

    mouse.Press(second);
    mouse.Release(second);
    EXPECT_EQ(started, (std::vector<std::string>{"beta", "gamma"}));
    EXPECT_EQ(clicked, (std::vector<std::string>{"beta"}));

    // Dropped nowhere that takes it: the drag completes with None.
    ScriptedDrag nowhere(Window(), {mouse.CentreOf(list->Widget())});
    // The runner of nowhere has replaced that of drag, so this drag is counted there. Its only
    // point is on the list, where the fixture enabled no drops, so the runner returns
    // IgnoreAction.
    mouse.Press(second);
    mouse.Move(second + QPoint(QApplication::startDragDistance() + 2, 0));
    mouse.Release(second);
    EXPECT_EQ(nowhere.Drags(), 1);
    EXPECT_EQ(completed.back(), DataPackageOperation::None);
}

} // namespace
