// Action bars, their menus and pivots as a page's layout builds them.
#include "platform/xaml/AppBarButton.h"
#include "platform/xaml/AppBarSeparator.h"
#include "platform/xaml/AppBarToggleButton.h"
#include "platform/xaml/CommandBar.h"
#include "platform/xaml/LayoutLoader.h"
#include "platform/xaml/MenuFlyout.h"
#include "platform/xaml/Pivot.h"
#include "platform/xaml/StackPanel.h"

#include "XamlTestKit.h"
#include "support/SourceTree.h"
#include "support/TempDir.h"
#include "support/VirtualRuntime.h"

#include <QTabWidget>
#include <QToolButton>
#include <QWidget>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace Platform::Xaml;
using Log = std::vector<std::string>;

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
    Log log;

    LayoutTable Table() {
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
                              log.push_back(std::string("sync ") + (static_cast<ToggleMenuFlyoutItem&>(e).IsChecked() ? "on" : "off"));
                          }},
                         {"OnHelp", note("help")},
                         {"OnPivotChanged", [this](FrameworkElement& e) {
                              log.push_back("pivot " + std::to_string(static_cast<Pivot&>(e).SelectedIndex()));
                          }}},
        };
    }
};

class AppBarsTest : public ::testing::Test {
protected:
    XamlTest::QtApp app;
    TestKit::VirtualRuntime rt;
    TestKit::TempDir dir;
};

TEST_F(AppBarsTest, TheLayoutsBarButtonsOpenTheirFlyoutsAndMenusAndThePivotSwitchesPages) {
    ActionBarPage page;
    const auto root = LayoutLoader::Load(TestKit::SourceDir() / "tests/platform/xaml/layouts/ActionBar.xml", page.Table());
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
    rt.RunUntilIdle();

    // The camera button opens its flyout after its Click; the more button's menu replaces it.
    page.btnActionBarCameraSettings->PerformClick();
    EXPECT_TRUE(page.flyoutCameraSettings->IsOpen());
    page.btnActionBarGlobalMore->PerformClick();
    EXPECT_FALSE(page.flyoutCameraSettings->IsOpen());
    EXPECT_TRUE(page.menuMore->IsOpen());
    const QImage shot = root->Widget()->grab().toImage();
    ASSERT_TRUE(shot.save(QString::fromStdString(XamlTest::OutputFile("action-bar-menu.png").string())));

    // An entry's click closes the menu before its handler; a disabled entry does nothing.
    page.menuSync->PerformClick();
    EXPECT_FALSE(page.menuMore->IsOpen());
    EXPECT_FALSE(page.menuSync->IsChecked());
    std::static_pointer_cast<MenuFlyoutItem>(page.menuMore->ItemAt(3))->PerformClick();
    page.btnActionBarGlobalMore->PerformClick();
    page.menuActionBarGlobalMoreLogout->PerformClick();
    EXPECT_FALSE(page.menuMore->IsOpen());

    // The bar's more button shows the secondary commands.
    page.bar->MoreButton()->click();
    EXPECT_TRUE(page.bar->IsOpen());
    EXPECT_TRUE(page.btnHelp->Widget()->isVisibleTo(root->Widget()));
    page.btnHelp->PerformClick();

    // A user's click on the toggle and a set from code; the user's tab pick and a set from code.
    static_cast<QToolButton*>(page.btnTogglePresetOD->Widget())->click();
    page.btnTogglePresetOD->IsChecked(false);
    static_cast<QTabWidget*>(page.pivotConfigWorkspace->Widget())->setCurrentIndex(1);
    EXPECT_EQ(page.pivotConfigWorkspace->SelectedItem(), page.dicomItem);
    page.pivotConfigWorkspace->SelectedIndex(0);
    page.pivotConfigWorkspace->SelectedIndex(0);
    EXPECT_THROW(page.pivotConfigWorkspace->SelectedIndex(2), std::out_of_range);
    EXPECT_EQ(static_cast<QTabWidget*>(page.pivotConfigWorkspace->Widget())->currentIndex(), 0);

    EXPECT_EQ(page.log, (Log{"camera opened", "camera closed", "sync off", "logout", "bar opened", "help", "preset checked",
                             "preset unchecked", "pivot 1", "pivot 0"}));
}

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
    EXPECT_LT(compact->Widget()->sizeHint().height(), full->Widget()->sizeHint().height());
    const QImage shot = row.Widget()->grab().toImage();
    ASSERT_TRUE(shot.save(QString::fromStdString(XamlTest::OutputFile("app-bar-buttons.png").string())));
    compact->IsCompact(false);
    EXPECT_EQ(static_cast<QToolButton*>(compact->Widget())->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
}

TEST_F(AppBarsTest, WhatBarsAndMenusCannotHoldFailsWithFileAndLine) {
    struct Bad {
        const char* what;
        const char* layout;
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
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto file = dir.Path() / "bad.xml";
        std::ofstream(file) << c.layout;
        try {
            LayoutLoader::Load(file, LayoutTable{});
            ADD_FAILURE() << "loaded";
        } catch (const LayoutException& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

} // namespace
