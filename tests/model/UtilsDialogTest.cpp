/*
 * Drives the message dialogs of Utils without a screen: each test queues an answer, makes the
 * call, then reads back the text, the commands and the value returned. The fixture installs a
 * headless dialog service and a recording error log in process-wide slots, so the tests also see
 * which dialogs are reported and in what words. An answer has to be queued before the call that
 * uses it, because the call returns with the result already decided.
 */
#include "model/Utils.h"

#include "ErrorLogEntryPrinter.h"

#include "appcore/App.h"
#include "platform/xaml/HeadlessDialogService.h"

#include <gtest/gtest.h>

using namespace TalWinRT;
using Platform::Xaml::HeadlessDialogService;
using Platform::Xaml::IDialogService;
using Platform::Xaml::UICommand;
using Answer = HeadlessDialogService::Answer;

namespace {
// The exact ending an error dialog adds to its text when alerts are on; the blank line in front of
// it is part of the comparison.
constexpr const char* kAlert = "\n\nAn alert has been sent to Corlane Imaging support.";

class Dialogs : public testing::Test {
protected:
    // Both setters fill process-wide slots. TearDown empties them again, so a later test can't
    // reach the dialogs and sink of a finished one.
    void SetUp() override {
        IDialogService::SetInstance(dialogs);
        Utils::SetErrorLogSink(sink);
    }
    void TearDown() override {
        IDialogService::SetInstance(nullptr);
        Utils::SetErrorLogSink(nullptr);
    }
    std::shared_ptr<HeadlessDialogService> dialogs = std::make_shared<HeadlessDialogService>();
    std::shared_ptr<RecordingErrorLogSink> sink = std::make_shared<RecordingErrorLogSink>();
};
} // namespace

// An information says what it says; an error says that support was alerted only when the
// alert went out. What reaches the cloud's error log is the title and the report, never the
// shown text, which may name a patient.
TEST_F(Dialogs, OnlyAnErrorWhoseAlertWentOutSaysSoAndTheReportCarriesNoShownText) {
    struct Case {
        const char* what;
        bool error;
        bool alertsOn;
        std::string shown;
    };
    const std::string text = "Jane Doe (01/02/1960) could not be saved.";
    const Case cases[] = {
        {"information", false, true, text},
        {"error, alerts off", true, false, text},
        {"error, alerts on", true, true, text + kAlert},
    };
    std::vector<std::string> alerts;
    // The tap writes into the local alerts vector, so it has to be taken off again before this
    // test returns.
    App::SetAlertTap([&alerts](const std::string& alert, const std::string&) { alerts.push_back(alert); });
    std::vector<ErrorLogEntry> expected;
    const Platform::Runtime::Guid img = Platform::Runtime::Guid::NewGuid();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The address is the switch: an empty one leaves the error's text bare, a set one makes
        // the dialog append kAlert.
        App::slackWebhookUrl = c.alertsOn ? std::string("http://127.0.0.1:9/alerts") : std::string();
        alerts.clear();
        dialogs->Script(Answer::Click("OK"));
        if (c.error) {
            Utils::ShowErrorDialogAsync(text, "Save Failed", OutboundEvent("Save failed", Outbound::Id{"imageId", img}));
            // The report is the event's text followed by its id as " imageId=" and the guid, and
            // the title stands in the last field. The information case adds nothing here, so three
            // cases give two expected entries.
            expected.push_back({"Popup", "Save failed imageId=" + img.ToString(), "Save Failed"});
        } else {
            Utils::ShowInfoDialogAsync(text, "Saved Unassigned");
        }
        const auto shown = dialogs->Shown().back();
        EXPECT_EQ(shown.Content, c.shown);
        EXPECT_EQ(shown.Commands, (std::vector<UICommand>{{"OK", "0"}}));
        // The shown text names Jane, so finding that word in an alert would mean the text had
        // leaked into it.
        for (const auto& alert : alerts) EXPECT_EQ(alert.find("Jane"), std::string::npos) << alert;
    }
    App::slackWebhookUrl = std::string();
    App::SetAlertTap(nullptr);
    const auto entries = sink->WaitForEntries(expected.size());
    EXPECT_EQ(entries, expected);
}

TEST_F(Dialogs, ContinueDialogsAnswerByCommandId) {
    struct Case {
        Answer answer;
        bool proceed;
    };
    // Enter takes the default command, index 0, and Escape or closing the window takes the cancel
    // command, index 1. So Enter proceeds like a click on "Continue", and the other two decline.
    const Case cases[] = {{Answer::Click("Continue"), true}, {Answer::PressEnter(), true},
                          {Answer::Click("Cancel"), false},  {Answer::PressEscape(), false},
                          {Answer::CloseWindow(), false}};
    for (const Case& c : cases) {
        dialogs->Script(c.answer);
        EXPECT_EQ(Utils::ShowContinueDialogAsync("Delete 4 cached images?", "Delete 4 images?", "Cache delete asked"), c.proceed);
    }
    const auto shown = dialogs->Shown().front();
    EXPECT_EQ(shown.Commands, (std::vector<UICommand>{{"Continue", "continue"}, {"Cancel", "cancel"}}));
    EXPECT_EQ(shown.DefaultCommandIndex, 0u);
    EXPECT_EQ(shown.CancelCommandIndex, 1u);

    dialogs->Script(Answer::Click("Save All"));
    // The value returned is the command's id, not its label: a click on "Save All" gives "save".
    // Escape and Enter still resolve to "cancel" and "continue" although a third command was
    // added.
    EXPECT_EQ(Utils::ShowContinueSaveDialogAsync("Leave Jane Doe?", "Unsaved", "Leave asked"), "save");
    dialogs->Script(Answer::PressEscape());
    EXPECT_EQ(Utils::ShowContinueSaveDialogAsync("Leave Jane Doe?", "Unsaved", "Leave asked"), "cancel");
    dialogs->Script(Answer::PressEnter());
    EXPECT_EQ(Utils::ShowContinueSaveDialogAsync("Leave Jane Doe?", "Unsaved", "Leave asked"), "continue");
    EXPECT_EQ(dialogs->Shown().back().Commands,
              (std::vector<UICommand>{{"Continue", "continue"}, {"Cancel", "cancel"}, {"Save All", "save"}}));

    // Every one of these questions is reported by its title and report, never its text.
    const auto entries = sink->WaitForEntries(8);
    // Five delete questions and three leave questions make eight. Declined questions count too, so
    // a report doesn't depend on the answer.
    EXPECT_EQ(entries.size(), 8u);
    EXPECT_EQ(std::count(entries.begin(), entries.end(), ErrorLogEntry{"Popup", "Leave asked", "Unsaved"}), 3);
    EXPECT_EQ(std::count(entries.begin(), entries.end(), ErrorLogEntry{"Popup", "Cache delete asked", "Delete 4 images?"}), 5);
}

TEST_F(Dialogs, CustomChoiceAndSimpleDialogsAreNotReported) {
    dialogs->Script(Answer::PressEscape());
    // Without a Cancel command, Escape falls to the second choice and returns its id, "2".
    EXPECT_EQ(Utils::ShowCustomChoiceDialogAsync("Which eye?", "Eye", "OD", "OS", false), "2");
    EXPECT_EQ(dialogs->Shown().back().Commands, (std::vector<UICommand>{{"OD", "1"}, {"OS", "2"}}));

    dialogs->Script(Answer::PressEnter());
    EXPECT_EQ(Utils::ShowCustomChoiceDialogAsync("Which eye?", "Eye", "OD", "OS", true), "1");
    EXPECT_EQ(dialogs->Shown().back().Commands, (std::vector<UICommand>{{"OD", "1"}, {"OS", "2"}, {"Cancel", "cancel"}}));
    dialogs->Script(Answer::Click("Cancel"));
    // The added Cancel has the id "cancel" in the dialog, but the caller gets nullopt, so a result
    // that holds a value is "1" or "2".
    EXPECT_EQ(Utils::ShowCustomChoiceDialogAsync("Which eye?", "Eye", "OD", "OS", true), std::nullopt);

    dialogs->Script(Answer::Click("OK"));
    Utils::ShowInfoDialogAsync("Saved.", "Done");
    EXPECT_EQ(dialogs->Shown().back().Content, "Saved.");
    EXPECT_EQ(dialogs->Shown().back().Commands, (std::vector<UICommand>{{"OK", "0"}}));

    // An error last: once its report is in, any report of the others would be too.
    dialogs->Script(Answer::Click("OK"));
    Utils::ShowErrorDialogAsync("x", "marker", "Marker shown");
    EXPECT_EQ(sink->WaitForEntries(1), (std::vector<ErrorLogEntry>{{"Popup", "Marker shown", "marker"}}));
}

TEST_F(Dialogs, EscapeAndClosingNeverPickTheDestructiveChoice) {
    struct Case {
        const char* what;
        std::string one, two;
        bool cancel;
        Answer answer;
        // "1" and "2" are the two choices, nullopt the added Cancel. A choice labelled "Cancel"
        // takes Escape itself: "Cancel" and "Delete" give "1", while "OD" and "OS", with no Cancel
        // among them, give "2".
        std::optional<std::string> expected;
    };
    // The patient form's delete question puts "Cancel" first; the gallery's leave question
    // adds a Cancel beside "Delete All Images".
    const std::vector<Case> cases = {
        {"patient delete: Escape", "Cancel", "Delete", false, Answer::PressEscape(), "1"},
        {"patient delete: Enter", "Cancel", "Delete", false, Answer::PressEnter(), "1"},
        {"patient delete: closed", "Cancel", "Delete", false, Answer::CloseWindow(), "1"},
        {"patient delete: Delete clicked", "Cancel", "Delete", false, Answer::Click("Delete"), "2"},
        {"unsaved images: Escape", "Transfer Images", "Delete All Images", true, Answer::PressEscape(), std::nullopt},
        {"unsaved images: Enter", "Transfer Images", "Delete All Images", true, Answer::PressEnter(), "1"},
        {"unsaved images: closed", "Transfer Images", "Delete All Images", true, Answer::CloseWindow(), std::nullopt},
        {"no Cancel anywhere: Escape", "OD", "OS", false, Answer::PressEscape(), "2"},
        {"no Cancel anywhere: closed", "OD", "OS", false, Answer::CloseWindow(), "2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        dialogs->Script(c.answer);
        EXPECT_EQ(Utils::ShowCustomChoiceDialogAsync("content", "title", c.one, c.two, c.cancel), c.expected);
    }
}

TEST_F(Dialogs, ADialogThatCannotBeShownFailsTheCall) {
    // No answer was queued, so the headless service can't finish the dialog and the call throws
    // instead of returning a made-up choice.
    EXPECT_THROW(Utils::ShowErrorDialogAsync("content", "title", "Shown"), std::runtime_error);
    EXPECT_THROW(Utils::ShowContinueDialogAsync("content", "title", "Asked"), std::runtime_error);
    // An answer naming a command the dialog doesn't have fails the same way.
    dialogs->Script(Answer::Click("Maybe"));
    EXPECT_THROW(Utils::ShowContinueDialogAsync("content", "title", "Asked"), std::runtime_error);
    // Three failed calls leave no entry: a question that never got its answer isn't reported as
    // shown.
    EXPECT_TRUE(sink->Entries().empty());
}
