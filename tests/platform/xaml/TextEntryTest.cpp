/*
 * Drives text boxes, password boxes, a button with a flyout and a scroll viewer through their Qt
 * widgets and through their own methods, and checks that both routes end in the same events and
 * state. Where Qt emits a signal only for a person's action, the test emits it by hand. Keys go
 * straight to the widget, so neither focus nor a shown window is needed for them. The fixture
 * supplies the application and the runtime for each test.
 */
#include "platform/xaml/Controls.h"
#include "platform/xaml/Flyout.h"
#include "platform/xaml/PasswordBox.h"
#include "platform/xaml/ScrollViewer.h"
#include "platform/xaml/StackPanel.h"
#include "platform/xaml/TextBlock.h"
#include "platform/xaml/TextBox.h"

#include "XamlTestKit.h"
#include "support/VirtualRuntime.h"

#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QWidget>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace Platform::Xaml;

class TextEntryTest : public ::testing::Test {
protected:
    XamlTest::QtApp app;
    TestKit::VirtualRuntime rt;
};

TEST_F(TextEntryTest, KeysReachTheBoxesAsVirtualKeysFromQtAndFromCode) {
    TextBox text;
    PasswordBox password;
    std::vector<std::string> seen;
    text.KeyDown.Add([&](TextBox&, KeyRoutedEventArgs& e) { seen.push_back("text down " + std::to_string(int(e.Key))); });
    text.KeyUp.Add([&](TextBox&, KeyRoutedEventArgs& e) { seen.push_back("text up " + std::to_string(int(e.Key))); });
    password.KeyUp.Add([&](PasswordBox&, KeyRoutedEventArgs& e) { seen.push_back("password up " + std::to_string(int(e.Key))); });

    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier);
    // sendEvent delivers before it returns, so the handlers have run and the events can live on
    // the stack.
    QCoreApplication::sendEvent(text.Widget(), &press);
    QCoreApplication::sendEvent(text.Widget(), &release);
    // The letter arrives with key value 0 while Return arrives as 13, so a handler cannot tell
    // from Key which letter was released.
    QKeyEvent letter(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, "a");
    QCoreApplication::sendEvent(password.Widget(), &letter);
    password.PerformKey(VirtualKey::Enter);
    EXPECT_EQ(seen, (std::vector<std::string>{"text down 13", "text up 13", "password up 0", "password up 13"}));
}

TEST_F(TextEntryTest, APasswordIsHiddenRaisesItsChangeAndSelectsWhole) {
    PasswordBox box;
    int changes = 0;
    box.PasswordChanged.Add([&](PasswordBox&, const PasswordChangedEventArgs&) { ++changes; });
    box.Password("se&cr=et");
    box.Password("se&cr=et");
    EXPECT_EQ(changes, 1) << "an equal value raises nothing";
    auto* edit = static_cast<QLineEdit*>(box.Widget());
    EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
    EXPECT_EQ(edit->text().toStdString(), "se&cr=et");
    // setText does not emit textEdited, the signal that typing emits, so it is sent by hand; the
    // box's Password then reads "typed".
    edit->setText("typed");
    emit edit->textEdited("typed");
    EXPECT_EQ(box.Password(), "typed");
    EXPECT_FALSE(box.IsAllSelected());
    box.SelectAll();
    EXPECT_TRUE(box.IsAllSelected());

    TextBox text;
    text.Text("ann@example.com");
    text.SelectAll();
    EXPECT_EQ(text.SelectedText(), "ann@example.com");
}

TEST_F(TextEntryTest, FocusFromCodeIsRefusedWhenCollapsedAndForgottenWithTheElement) {
    TextBox first;
    // Held by pointer so that it can be destroyed in the middle of the test.
    auto second = std::make_unique<PasswordBox>();
    EXPECT_TRUE(first.Focus(FocusState::Programmatic));
    EXPECT_EQ(FrameworkElement::FocusedByCode(), &first);
    second->Visibility(Visibility::Collapsed);
    // A refused request leaves the earlier focus in place, so the first box is still the focused
    // one.
    EXPECT_FALSE(second->Focus(FocusState::Programmatic));
    EXPECT_EQ(FrameworkElement::FocusedByCode(), &first);
    second->Visibility(Visibility::Visible);
    EXPECT_TRUE(second->Focus(FocusState::Programmatic));
    // Destroying the focused element clears the record; focus does not go back to the first box.
    second.reset();
    EXPECT_EQ(FrameworkElement::FocusedByCode(), nullptr);
}

TEST_F(TextEntryTest, AButtonsFlyoutOpensAfterItsClickAndNotWhileDisabled) {
    QWidget window;
    auto panel = std::make_shared<StackPanel>();
    auto button = std::make_shared<Button>();
    panel->Append(button);
    panel->Widget()->setParent(&window);
    window.show();
    auto flyout = std::make_shared<Flyout>();
    flyout->Content(std::make_shared<TextBlock>());
    button->Flyout(flyout);
    // Starts as true, so the check below also fails if the click handler never runs.
    bool openAtClick = true;
    button->Click.Add([&](Button&, const RoutedEventArgs&) { openAtClick = flyout->IsOpen(); });
    button->IsEnabled(false);
    button->PerformClick();
    EXPECT_FALSE(flyout->IsOpen());
    button->IsEnabled(true);
    button->PerformClick();
    // The handler saw the flyout closed although it is open once PerformClick returns: the click
    // is raised first, the flyout opened second.
    EXPECT_FALSE(openAtClick);
    EXPECT_TRUE(flyout->IsOpen());
    flyout->Hide();
}

TEST_F(TextEntryTest, AScrollViewerFollowsItsContentsNewSize) {
    ScrollViewer viewer;
    auto panel = std::make_shared<StackPanel>();
    auto shown = std::make_shared<TextBlock>();
    shown->Height(40);
    auto later = std::make_shared<TextBlock>();
    later->Height(60);
    later->Visibility(Visibility::Collapsed);
    panel->Append(shown);
    panel->Append(later);
    viewer.Content(panel);
    viewer.Widget()->resize(200, 300);
    viewer.Widget()->show();
    // Delivers the waiting layout requests of all objects without running the rest of the loop.
    // Until then the viewer may still have its old extent.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    // The collapsed block takes no room, so the extent is the first block's 40; once the second is
    // visible it is 40 + 60 = 100.
    EXPECT_EQ(viewer.ExtentHeight(), 40);
    // The panel's own height is compared by its growth, so the check does not assume what it was
    // at first.
    const int before = panel->Widget()->height();
    later->Visibility(Visibility::Visible);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    EXPECT_EQ(viewer.ExtentHeight(), 100);
    EXPECT_EQ(panel->Widget()->height(), before + 60);
}

} // namespace
