// Action bars, their menus and pivots as a page's layout builds them.
#include "platform/xaml/AppBarButton.h"
#include "platform/xaml/AppBarSeparator.h"
#include "platform/xaml/AppBarToggleButton.h"
#include "platform/xaml/Border.h"
#include "platform/xaml/CommandBar.h"
#include "platform/xaml/FlyoutBase.h"
#include "platform/xaml/LayoutLoader.h"
#include "platform/xaml/MenuFlyout.h"
#include "platform/xaml/Pivot.h"
#include "platform/xaml/StackPanel.h"
#include "platform/xaml/TextBlock.h"

#include "XamlTestKit.h"
#include "support/SourceTree.h"
#include "support/TempDir.h"
#include "support/VirtualRuntime.h"

#include <QApplication>
#include <QPalette>
#include <QTabWidget>
#include <QToolButton>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace Platform::Xaml;
using Log = std::vector<std::string>;

// The fields start out null and are filled through Table(), which ties a layout name to a field
// and a handler name to a function that writes to log. The handlers keep a pointer to this object,
// so it must stay where it is, and alive, for as long as the loaded elements can raise events.
struct ActionBarPage {
    std::shared_ptr<CommandBar> bar;
    std::shared_ptr<AppBarToggleButton> btnTogglePresetOD;
    std::shared_ptr<AppBarSeparator> separator;
    std::shared_ptr<AppBarButton> btnActionBarCameraSettings, btnActionBarGlobalMore, btnHelp;
    std::shared_ptr<Flyout> flyoutCameraSettings;
    std::shared_ptr<MenuFlyout> menuMore;
    std::shared_ptr<MenuFlyoutItem> menuActionBarGlobalMoreLogout;
    std::shared_ptr<ToggleMenuFlyoutItem> menuSync;
    std::shared_ptr<CheckBox> chkPresetEye;
    std::shared_ptr<Pivot> pivotConfigWorkspace;
    std::shared_ptr<PivotItem> dicomItem;
    // Handlers append here in the order they run. The test compares the whole list once at its
    // end, so an extra, missing or swapped event fails there and not at the step that caused it.
    Log log;

    LayoutTable Table() {
        // Makes a handler that ignores its element and records a fixed text. The text is captured
        // by value because the handler lives on in the table and the tree after Table() has
        // returned.
        auto note = [this](const std::string& what) { return [this, what](FrameworkElement&) { log.push_back(what); }; };
        return LayoutTable{
            .Fields = {{"bar", LayoutTable::Field(bar)},
                       {"btnTogglePresetOD", LayoutTable::Field(btnTogglePresetOD)},
                       {"separator", LayoutTable::Field(separator)},
                       {"btnActionBarCameraSettings", LayoutTable::Field(btnActionBarCameraSettings)},
                       {"btnActionBarGlobalMore", LayoutTable::Field(btnActionBarGlobalMore)},
                       {"btnHelp", LayoutTable::Field(btnHelp)},
                       {"flyoutCameraSettings", LayoutTable::Field(flyoutCameraSettings)},
                       {"menuMore", LayoutTable::Field(menuMore)},
                       {"menuActionBarGlobalMoreLogout", LayoutTable::Field(menuActionBarGlobalMoreLogout)},
                       {"menuSync", LayoutTable::Field(menuSync)},
                       {"chkPresetEye", LayoutTable::Field(chkPresetEye)},
                       {"pivotConfigWorkspace", LayoutTable::Field(pivotConfigWorkspace)},
                       {"dicomItem", LayoutTable::Field(dicomItem)}},
            .Handlers = {{"OnBarOpened", note("bar opened")},
                         {"OnPresetChecked", note("preset checked")},
                         {"OnPresetUnchecked", note("preset unchecked")},
                         {"OnCameraOpened", note("camera opened")},
                         {"OnCameraClosed", note("camera closed")},
                         {"OnLogout", note("logout")},
                         {"OnSync", [this](FrameworkElement& e) {
                              // The state is read when the handler runs, so the log tells whether
                              // the entry was flipped before or after its click was reported. The
                              // cast is unchecked: a layout may name OnSync only on a
                              // ToggleMenuFlyoutItem.
                              log.push_back(std::string("sync ") + (static_cast<ToggleMenuFlyoutItem&>(e).IsChecked() ? "on" : "off"));
                          }},
                         {"OnHelp", note("help")},
                         {"OnPivotChanged", [this](FrameworkElement& e) {
                              // This reads the index from the pivot itself, so "pivot 1" also
                              // shows that the new index is in place by the time the handler is
                              // called. As with OnSync, the cast relies on the layout using the
                              // handler on the right type.
                              log.push_back("pivot " + std::to_string(static_cast<Pivot&>(e).SelectedIndex()));
                          }}},
        };
    }
};

// Members are built in this order and destroyed in reverse, so app exists before rt and dir and
// outlasts both. Qt needs its application object before the first widget. Widgets that a test
// holds in locals are gone before these members are.
class AppBarsTest : public ::testing::Test {
protected:
    XamlTest::QtApp app;
    TestKit::VirtualRuntime rt;
    TestKit::TempDir dir;
};

// One page goes through a single run of steps, and later steps start from the state the earlier
// ones left. Moving or adding a step changes the expected log at the end.
TEST_F(AppBarsTest, TheLayoutsBarButtonsOpenTheirFlyoutsAndMenusAndThePivotSwitchesPages) {
    // Declared before root and so destroyed after it, since the handlers in the loaded tree point
    // back into this object.
    ActionBarPage page;
    const auto root = LayoutLoader::Load(TestKit::SourceDir() / "tests/platform/xaml/layouts/ActionBar.xml", page.Table());
    // ASSERT ends the test here if a name in the layout did not reach its field, before steps
    // further down dereference fields such as bar or menuMore.
    ASSERT_TRUE(page.bar && page.btnTogglePresetOD && page.separator && page.btnActionBarCameraSettings && page.btnHelp);
    ASSERT_TRUE(page.flyoutCameraSettings && page.menuMore && page.menuActionBarGlobalMoreLogout && page.menuSync);
    ASSERT_TRUE(page.chkPresetEye && page.pivotConfigWorkspace && page.dicomItem);
    EXPECT_EQ(page.btnActionBarGlobalMore->Flyout(), page.menuMore);
    EXPECT_EQ(page.menuMore->ItemCount(), 4u);
    EXPECT_EQ(page.bar->PrimaryCommandCount(), 4u);
    EXPECT_EQ(page.bar->SecondaryCommandCount(), 1u);
    EXPECT_EQ(root->FindName("btnHelp"), page.btnHelp.get()) << "secondary commands are in the tree";
    EXPECT_EQ(page.pivotConfigWorkspace->SelectedIndex(), 0);
    EXPECT_TRUE(page.log.empty()) << "loading selects the first pivot item and raises nothing";
    root->Widget()->resize(520, 360);
    root->Widget()->show();
    // Lets work queued by loading and showing finish, so the clicks start from a settled window.
    rt.RunUntilIdle();

    // The camera button opens its flyout after its Click; the more button's menu replaces it.
    page.btnActionBarCameraSettings->PerformClick();
    EXPECT_TRUE(page.flyoutCameraSettings->IsOpen());
    page.btnActionBarGlobalMore->PerformClick();
    // No step closes the camera flyout directly. Opening the menu does it, and that is where
    // "camera closed" in the final log comes from.
    EXPECT_FALSE(page.flyoutCameraSettings->IsOpen());
    EXPECT_TRUE(page.menuMore->IsOpen());
    // The picture is taken at this point because the next step closes the menu.
    const QImage shot = root->Widget()->grab().toImage();
    ASSERT_TRUE(shot.save(QString::fromStdString(XamlTest::OutputFile("action-bar-menu.png").string())));

    // An entry's click closes the menu before its handler; a disabled entry does nothing.
    page.menuSync->PerformClick();
    EXPECT_FALSE(page.menuMore->IsOpen());
    // The click flips the entry from checked to unchecked before its handler reads it, hence "sync
    // off" in the log.
    EXPECT_FALSE(page.menuSync->IsChecked());
    // Index 3 is the last of the four entries and the disabled one. Its click must leave no trace:
    // in the final log "logout" follows "sync off" directly.
    std::static_pointer_cast<MenuFlyoutItem>(page.menuMore->ItemAt(3))->PerformClick();
    // The click on the sync entry closed the menu, so it is opened again to show that the logout
    // entry closes it as well.
    page.btnActionBarGlobalMore->PerformClick();
    page.menuActionBarGlobalMoreLogout->PerformClick();
    EXPECT_FALSE(page.menuMore->IsOpen());

    // The bar's more button shows the secondary commands.
    page.bar->MoreButton()->click();
    EXPECT_TRUE(page.bar->IsOpen());
    // isVisibleTo asks whether the button would show if root is shown, so the answer depends on
    // the widgets between the two and not on the state of the window itself.
    EXPECT_TRUE(page.btnHelp->Widget()->isVisibleTo(root->Widget()));
    page.btnHelp->PerformClick();

    // A user's click on the toggle and a set from code; the user's tab pick and a set from code.
    static_cast<QToolButton*>(page.btnTogglePresetOD->Widget())->click();
    // The Qt click above goes through the widget as a user's would and logs "preset checked". This
    // set from code takes the other way in and logs "preset unchecked", so both ways must reach
    // the same handlers.
    page.btnTogglePresetOD->IsChecked(false);
    // Changing the tab widget's index makes Qt emit its change signal, as a picked tab does. The
    // pivot has to follow its widget here, while in the next step the widget has to follow the
    // pivot.
    static_cast<QTabWidget*>(page.pivotConfigWorkspace->Widget())->setCurrentIndex(1);
    EXPECT_EQ(page.pivotConfigWorkspace->SelectedItem(), page.dicomItem);
    page.pivotConfigWorkspace->SelectedIndex(0);
    // Repeating the current index must raise nothing, so "pivot 0" stands in the log once.
    page.pivotConfigWorkspace->SelectedIndex(0);
    // There are two pages, so 1 is the highest valid index and 2 throws. The refused set must
    // leave the shown tab at 0 and add nothing to the log.
    EXPECT_THROW(page.pivotConfigWorkspace->SelectedIndex(2), std::out_of_range);
    EXPECT_EQ(static_cast<QTabWidget*>(page.pivotConfigWorkspace->Widget())->currentIndex(), 0);

    // The dispatcher is not pumped after the clicks, so these entries were written inside the
    // calls that caused them. What is absent counts too: nothing for the disabled entry, for the
    // repeated pivot index or for the index that threw.
    EXPECT_EQ(page.log, (Log{"camera opened", "camera closed", "sync off", "logout", "bar opened", "help", "preset checked",
                             "preset unchecked", "pivot 1", "pivot 0"}));
}

// Both buttons get the same label and symbol, so the height check compares a button that draws its
// label with one that leaves it out.
TEST_F(AppBarsTest, CompactBarButtonsShowOnlyTheirSymbol) {
    StackPanel row;
    row.Orientation(Orientation::Horizontal);
    auto full = std::make_shared<AppBarButton>();
    auto compact = std::make_shared<AppBarToggleButton>();
    full->Label("Patient");
    full->Icon("Contact");
    compact->Label("Patient");
    compact->Icon("Contact");
    compact->IsCompact(true);
    compact->IsChecked(true);
    row.Append(full);
    row.Append(std::make_shared<AppBarSeparator>());
    row.Append(compact);
    row.Widget()->show();
    rt.RunUntilIdle();
    EXPECT_EQ(static_cast<QToolButton*>(full->Widget())->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
    EXPECT_EQ(static_cast<QToolButton*>(compact->Widget())->toolButtonStyle(), Qt::ToolButtonIconOnly);
    // A compact button has no line of text under its symbol, so its preferred height must be
    // smaller. The heights are compared with each other because their exact values depend on font
    // and style.
    EXPECT_LT(compact->Widget()->sizeHint().height(), full->Widget()->sizeHint().height());
    const QImage shot = row.Widget()->grab().toImage();
    ASSERT_TRUE(shot.save(QString::fromStdString(XamlTest::OutputFile("app-bar-buttons.png").string())));
    // Turning compact off must bring the label back at once, without a pump in between.
    compact->IsCompact(false);
    EXPECT_EQ(static_cast<QToolButton*>(compact->Widget())->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
}

// Foreground draws the symbol and the label in its colour; an empty brush gives the
// theme's colour back. A layout sets it like any brush.
TEST_F(AppBarsTest, ForegroundColoursTheSymbolAndTheLabel) {
    const auto file = dir.Path() / "bar.xml";
    // The stream is a temporary that is destroyed at the end of this statement. That flushes and
    // closes the file before the loader opens it.
    std::ofstream(file) << R"(<StackPanel xmlns:x="x" Orientation="Horizontal">
  <AppBarButton x:Name="btnGridZoom" Icon="View" Label="Grid" Foreground="#FFFF0000" />
</StackPanel>)";
    std::shared_ptr<AppBarButton> button;
    const auto root = LayoutLoader::Load(file, LayoutTable{.Fields = {{"btnGridZoom", LayoutTable::Field(button)}}});
    ASSERT_TRUE(button);
    root->Widget()->show();
    rt.RunUntilIdle();
    // Pixels of about that pure colour (the edges of glyphs are blended with the background).
    const auto pixels = [&button](QRgb wanted) {
        // The button is rendered anew on each call, so a count reflects the brush set just before
        // it without pumping the dispatcher.
        const QImage shot = button->Widget()->grab().toImage();
        // A channel may be off by up to 89. For red, (180, 80, 80) counts, with distances 75, 80
        // and 80, while red blended half with white, (255, 128, 128), does not.
        const auto near = [](int a, int b) { return std::abs(a - b) < 90; };
        int count = 0;
        for (int y = 0; y < shot.height(); ++y) {
            for (int x = 0; x < shot.width(); ++x) {
                const QRgb p = shot.pixel(x, y);
                // The chain of tests is a bool, which adds 1 for a pixel that matches in the three
                // channels and 0 otherwise.
                count += near(qRed(p), qRed(wanted)) && near(qGreen(p), qGreen(wanted)) && near(qBlue(p), qBlue(wanted));
            }
        }
        return count;
    };
    // The layout's "#FFFF0000" has its alpha first: FF for opaque, then FF for red and 00 for
    // green and blue.
    EXPECT_EQ(button->Foreground(), SolidColorBrush(Colors::Red));
    // The limit is low and not exact, since the number of pure pixels depends on the font and its
    // smoothing.
    EXPECT_GT(pixels(qRgb(255, 0, 0)), 10);
    button->Foreground(SolidColorBrush(Color::FromArgb(0xFF0000FF)));
    // No red may be left. If only the symbol or only the label had taken the new brush, the other
    // would still be counted here.
    EXPECT_EQ(pixels(qRgb(255, 0, 0)), 0);
    EXPECT_GT(pixels(qRgb(0, 0, 255)), 10);
    ASSERT_TRUE(root->Widget()->grab().toImage().save(QString::fromStdString(XamlTest::OutputFile("app-bar-foreground.png").string())));
    button->Foreground(SolidColorBrush());
    EXPECT_EQ(pixels(qRgb(0, 0, 255)), 0);
    // The expected colour is read from the application's palette, so the check holds under
    // whatever theme the test runs with.
    EXPECT_EQ(button->Widget()->palette().color(QPalette::ButtonText), QApplication::palette().color(QPalette::ButtonText));
}

// A flyout attached to an element that is no button opens only when code asks for it,
// typically from the element's Tapped handler, and next to that element.
TEST_F(AppBarsTest, AnAttachedFlyoutOpensOnAnyElementFromItsTappedHandler) {
    const auto file = dir.Path() / "attached.xml";
    std::ofstream(file) << R"(<StackPanel xmlns:x="x" Orientation="Vertical">
  <TextBlock x:Name="header" Text="Patients" Tapped="OnTapped" />
  <Border x:Name="patientBar" Height="40" Tapped="OnTapped">
    <FlyoutBase.AttachedFlyout>
      <MenuFlyout x:Name="patientBarMenu" Placement="Bottom">
        <MenuFlyoutItem x:Name="patientBarDelete" Text="Delete patient" Click="OnDelete" />
      </MenuFlyout>
    </FlyoutBase.AttachedFlyout>
    <TextBlock Text="DOE, JANE" />
  </Border>
</StackPanel>)";
    std::shared_ptr<TextBlock> header;
    std::shared_ptr<Border> patientBar;
    std::shared_ptr<MenuFlyout> patientBarMenu;
    std::shared_ptr<MenuFlyoutItem> patientBarDelete;
    // The handlers hold a reference to this list, so it is declared before the table and the tree
    // that keep them.
    Log log;
    const LayoutTable table{
        .Fields = {{"header", LayoutTable::Field(header)},
                   {"patientBar", LayoutTable::Field(patientBar)},
                   {"patientBarMenu", LayoutTable::Field(patientBarMenu)},
                   {"patientBarDelete", LayoutTable::Field(patientBarDelete)}},
        .Handlers = {{"OnTapped", [&log](FrameworkElement& e) {
                          // The element passed in is the one that carries the handler, not the one
                          // that was tapped: a tap on the text inside the bar is logged as "tapped
                          // patientBar". That is also why the flyout can be looked up on it.
                          log.push_back("tapped " + e.Name());
                          FlyoutBase::ShowAttachedFlyout(e);
                      }},
                     {"OnDelete", [&log](FrameworkElement&) { log.push_back("delete"); }}},
    };
    const auto root = LayoutLoader::Load(file, table);
    ASSERT_TRUE(header && patientBar && patientBarMenu && patientBarDelete);
    EXPECT_EQ(FlyoutBase::GetAttachedFlyout(*patientBar), patientBarMenu);
    EXPECT_EQ(FlyoutBase::GetAttachedFlyout(*header), nullptr);
    root->Widget()->resize(400, 300);
    root->Widget()->show();
    rt.RunUntilIdle();
    EXPECT_FALSE(patientBarMenu->IsOpen()) << "attaching opens nothing";

    // A tap on the bar's text routes up to the bar, whose handler opens the menu below it.
    static_cast<FrameworkElement*>(patientBar->Child().get())->PerformTap();
    ASSERT_TRUE(patientBarMenu->IsOpen());
    // There is one current flyout for menus and plain flyouts alike, and it is read through the
    // class and not from an element.
    EXPECT_EQ(Flyout::Current(), patientBarMenu.get());
    const QWidget* bar = patientBar->Widget();
    // The bar's top edge is mapped into its window and its height added, because the menu is
    // placed at the bar's bottom edge. With the top at 20 and the layout's height of 40, the menu
    // starts at 60.
    EXPECT_EQ(patientBarMenu->PopupWidget()->y(), bar->mapTo(bar->window(), QPoint(0, 0)).y() + bar->height());
    const QImage shot = root->Widget()->grab().toImage();
    ASSERT_TRUE(shot.save(QString::fromStdString(XamlTest::OutputFile("attached-flyout.png").string())));

    // An element without one opens nothing and leaves the open one as it is.
    header->PerformTap();
    EXPECT_TRUE(patientBarMenu->IsOpen());
    patientBarDelete->PerformClick();
    EXPECT_FALSE(patientBarMenu->IsOpen());
    EXPECT_EQ(log, (Log{"tapped patientBar", "tapped header", "delete"}));

    // Code may attach, replace and take away a flyout as well.
    auto other = std::make_shared<Flyout>();
    other->Content(std::make_shared<TextBlock>());
    FlyoutBase::SetAttachedFlyout(*header, other);
    FlyoutBase::ShowAttachedFlyout(*header);
    EXPECT_TRUE(other->IsOpen());
    // Hidden first, so that the closed state checked at the end shows that the last call opened
    // nothing. Left open, the flyout would tell nothing about that call.
    other->Hide();
    FlyoutBase::SetAttachedFlyout(*header, nullptr);
    FlyoutBase::ShowAttachedFlyout(*header);
    EXPECT_FALSE(other->IsOpen());
}

TEST_F(AppBarsTest, WhatBarsAndMenusCannotHoldFailsWithFileAndLine) {
    struct Bad {
        const char* what;
        const char* layout;
        // A part of the expected text and not the whole, since the file's path differs from run to
        // run. It starts at the colon before the line number.
        const char* message;
    };
    const std::vector<Bad> cases = {
        {"a menu of other elements", "<AppBarButton><AppBarButton.Flyout><MenuFlyout>\n<TextBlock/></MenuFlyout></AppBarButton.Flyout></AppBarButton>",
         ":2: a MenuFlyout holds only menu entries"},
        {"a flyout on a text", "<StackPanel>\n<TextBlock><TextBlock.Flyout><Flyout/></TextBlock.Flyout></TextBlock></StackPanel>",
         ":2: 'TextBlock' has no flyout"},
        {"a property the element lacks", "<StackPanel>\n<Pivot><Pivot.SecondaryCommands><AppBarButton/></Pivot.SecondaryCommands></Pivot></StackPanel>",
         ":2: 'Pivot' has no property 'SecondaryCommands' that holds this element"},
        {"another type's property", "<CommandBar>\n<Pivot.Items/></CommandBar>", ":2: unknown property element 'Pivot.Items'"},
        {"a placement that is none", "<AppBarButton><AppBarButton.Flyout>\n<Flyout Placement=\"Middle\"/></AppBarButton.Flyout></AppBarButton>",
         ":2: 'Middle' is not a value of Placement"},
        {"two attached flyouts", "<Border>\n<FlyoutBase.AttachedFlyout><Flyout/><MenuFlyout/></FlyoutBase.AttachedFlyout></Border>",
         ":2: 'FlyoutBase.AttachedFlyout' holds one flyout"},
        {"an attached element that is no flyout", "<Border><FlyoutBase.AttachedFlyout>\n<TextBlock/></FlyoutBase.AttachedFlyout></Border>",
         ":2: 'TextBlock' is no flyout"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto file = dir.Path() / "bad.xml";
        // The same file is reused: opening it for writing empties it, so nothing of the previous
        // case remains.
        std::ofstream(file) << c.layout;
        try {
            // An empty table is enough, because these layouts name no fields and no handlers.
            LayoutLoader::Load(file, LayoutTable{});
            // Reached only when no exception came. ADD_FAILURE records that and lets the remaining
            // cases run.
            ADD_FAILURE() << "loaded";
        } catch (const LayoutException& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

} // namespace
