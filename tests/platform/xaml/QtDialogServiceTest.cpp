/*
 * Answers real message boxes without a person. The service hands the box it shows to a hook, and
 * the test presses, clicks or closes from there while the asking call waits for the index of the
 * chosen command. The fixture ties a ThreadDispatcher to Qt's loop, so a request from another
 * thread is served once the UI thread turns that loop. One test covers the ways to answer, the
 * other two threads asking at once.
 */
#include "platform/runtime/ThreadDispatcher.h"
#include "platform/xaml/QtDialogService.h"
#include "platform/xaml/QtDispatcherBridge.h"

#include "XamlTestKit.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

namespace {

using namespace Platform::Xaml;
using Platform::Runtime::Dispatcher;
using Platform::Runtime::ThreadDispatcher;

class QtDialogServiceTest : public ::testing::Test {
protected:
    // The order of these fields matters: Qt's application comes before everything that needs it,
    // and the dispatcher before the scope and the bridge that take it. Destruction runs in
    // reverse.
    XamlTest::QtApp app;
    std::shared_ptr<ThreadDispatcher> ui = std::make_shared<ThreadDispatcher>();
    Platform::Runtime::ScopedUiDispatcher useUi{ui};
    QtDispatcherBridge bridge{ui};
    QtDialogService service;

    // Command 0, Cancel, is both the default and the cancel command, so Escape answers 0 whichever
    // thread asks.
    static MessageDialogRequest Request(std::string title) {
        return {"content", std::move(title), {{"Cancel", "1"}, {"Delete", "2"}}, 0, 0};
    }
};

QAbstractButton* ButtonLabelled(QMessageBox& box, const QString& label) {
    for (auto* button : box.buttons()) {
        if (button->text() == label) return button;
    }
    return nullptr;
}

TEST_F(QtDialogServiceTest, KeysAndClosingAnswerTheAssignedCommands) {
    struct Case {
        const char* what;
        std::function<void(QMessageBox&)> act;
        std::optional<size_t> expected;
    };
    // The last two values are the default and the cancel index: Enter gives 0 (Transfer Images),
    // Escape and closing give 2 (Cancel).
    const MessageDialogRequest leave{"content", "Unsaved Images",
                                     {{"Transfer Images", "1"}, {"Delete All Images", "2"}, {"Cancel", "cancel"}}, 0, 2};
    const std::vector<Case> cases = {
        {"Escape", [](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Escape); }, 2},
        {"Enter (the default button)", [](QMessageBox& box) { box.defaultButton()->click(); }, 0},
        {"closed", [](QMessageBox& box) { box.close(); }, 2},
        {"clicked", [](QMessageBox& box) { ButtonLabelled(box, "Delete All Images")->click(); }, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        service.SetShownHook([&](QMessageBox& box, const MessageDialogRequest&) { c.act(box); });
        EXPECT_EQ(service.ShowMessageDialogAsync(leave), c.expected);
    }
    // Without a cancel command, Escape and closing take the last button.
    service.SetShownHook([](QMessageBox& box, const MessageDialogRequest&) { box.close(); });
    EXPECT_EQ(service.ShowMessageDialogAsync({"c", "t", {{"OK", "0"}, {"More", "1"}}, std::nullopt, std::nullopt}), 1u);
}

TEST_F(QtDialogServiceTest, DialogsFromTwoThreadsAreShownOneAfterTheOther) {
    std::mutex lock;
    std::vector<std::string> events;
    int open = 0;
    int mostOpen = 0;
    std::atomic<bool> poolAsked{false};
    service.SetShownHook([&](QMessageBox& box, const MessageDialogRequest& request) {
        {
            std::lock_guard guard(lock);
            events.push_back("shown " + request.Title);
            // Counted up before the comparison, so a second box shown while the first is open
            // would leave 2 here.
            mostOpen = std::max(mostOpen, ++open);
        }
        // The closing is logged before the key press that causes it; logged afterwards, it could
        // land behind the other dialog's "shown". The title is copied because the timer may call
        // this after the hook has returned.
        auto answer = [&, boxPtr = &box, title = request.Title] {
            {
                std::lock_guard guard(lock);
                events.push_back("closed " + title);
                --open;
            }
            QTest::keyClick(boxPtr, Qt::Key_Escape);
        };
        if (request.Title == "ui") {
            // Close the first dialog only once the pool's dialog has been asked for, so
            // that the second really has to wait.
            auto* timer = new QTimer(&box);
            QObject::connect(timer, &QTimer::timeout, &box, [timer, answer, &poolAsked] {
                if (!poolAsked.load()) return;
                timer->stop();
                answer();
            });
            timer->start(0);
        } else {
            answer();
        }
    });
    std::optional<size_t> poolAnswer;
    std::atomic<bool> poolDone{false};
    std::thread pool;
    // This fires once a loop turns, which is inside the wait for the "ui" dialog. That dialog
    // closes only after the pool thread has raised its flag, so the thread exists by the time it
    // is joined.
    QTimer::singleShot(0, [&] {
        pool = std::thread([&] {
            // Raised before the call, since the call does not return until its own dialog is
            // answered.
            poolAsked = true;
            poolAnswer = service.ShowMessageDialogAsync(Request("pool"));
            poolDone = true;
        });
    });
    const auto uiAnswer = service.ShowMessageDialogAsync(Request("ui"));
    // The pool's dialog comes after; the UI thread keeps its loop turning meanwhile.
    // It does not wait for events: the pool's last step, setting the flag, posts none.
    while (!poolDone) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    pool.join();
    EXPECT_EQ(uiAnswer, 0u);
    EXPECT_EQ(poolAnswer, 0u);
    EXPECT_EQ(mostOpen, 1);
    EXPECT_EQ(events, (std::vector<std::string>{"shown ui", "closed ui", "shown pool", "closed pool"}));
}

} // namespace
