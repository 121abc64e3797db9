#include "model/Utils.h"

#include "ErrorLogEntryPrinter.h"

#include "platform/xaml/HeadlessDialogService.h"

#include <gtest/gtest.h>

using namespace TalWinRT;
using Platform::Xaml::HeadlessDialogService;
using Platform::Xaml::IDialogService;
using Platform::Xaml::UICommand;
using Answer = HeadlessDialogService::Answer;

namespace {
constexpr const char* kAlert = "\n\nAn alert has been sent to Corlane Imaging support.";

class Dialogs : public testing::Test {
protected:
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

TEST_F(Dialogs, OkDialogAddsTheAlertSentenceAndIsReported) {
    struct Case {
        std::string content;
        std::string title;
        std::string shown;
    };
    const Case cases[] = {
        {"Upload failed.", "Save", std::string("Upload failed.") + kAlert},
        {"Internet connectivity appears to have been lost. Try again.", "Network",
         "Internet connectivity appears to have been lost. Try again."},
        {"3 images are waiting.", "Unsaved Images (3)", "3 images are waiting."},
        {"Lost internet connectivity appears", "Network", std::string("Lost internet connectivity appears") + kAlert},
    };
    std::vector<ErrorLogEntry> expected;
    for (const Case& c : cases) {
        dialogs->Script(Answer::Click("OK"));
        Utils::ShowOKDialogAsync(c.content, c.title);
        const auto shown = dialogs->Shown().back();
        EXPECT_EQ(shown.Content, c.shown);
        EXPECT_EQ(shown.Title, c.title);
        EXPECT_EQ(shown.Commands, (std::vector<UICommand>{{"OK", "0"}}));
        expected.push_back({"Popup", c.shown, c.title});
    }
    auto entries = sink->WaitForEntries(expected.size());
    std::sort(entries.begin(), entries.end(), [](auto& a, auto& b) { return a.Exception < b.Exception; });
    std::sort(expected.begin(), expected.end(), [](auto& a, auto& b) { return a.Exception < b.Exception; });
    EXPECT_EQ(entries, expected);
}

TEST_F(Dialogs, ContinueDialogsAnswerByCommandId) {
    struct Case {
        Answer answer;
        bool proceed;
    };
    const Case cases[] = {{Answer::Click("Continue"), true}, {Answer::PressEnter(), true},
                          {Answer::Click("Cancel"), false},  {Answer::PressEscape(), false},
                          {Answer::CloseWindow(), false}};
    for (const Case& c : cases) {
        dialogs->Script(c.answer);
        EXPECT_EQ(Utils::ShowContinueDialogAsync("Delete 4 cached images?", "Delete 4 images?"), c.proceed);
    }
    const auto shown = dialogs->Shown().front();
    EXPECT_EQ(shown.Commands, (std::vector<UICommand>{{"Continue", "continue"}, {"Cancel", "cancel"}}));
    EXPECT_EQ(shown.DefaultCommandIndex, 0u);
    EXPECT_EQ(shown.CancelCommandIndex, 1u);

    dialogs->Script(Answer::Click("Save All"));
    EXPECT_EQ(Utils::ShowContinueSaveDialogAsync("Leave?", "Unsaved"), "save");
    dialogs->Script(Answer::PressEscape());
    EXPECT_EQ(Utils::ShowContinueSaveDialogAsync("Leave?", "Unsaved"), "cancel");
    dialogs->Script(Answer::PressEnter());
    EXPECT_EQ(Utils::ShowContinueSaveDialogAsync("Leave?", "Unsaved"), "continue");
    EXPECT_EQ(dialogs->Shown().back().Commands,
              (std::vector<UICommand>{{"Continue", "continue"}, {"Cancel", "cancel"}, {"Save All", "save"}}));

    // Every one of these dialogs is reported, without the alert sentence.
    const auto entries = sink->WaitForEntries(8);
    EXPECT_EQ(entries.size(), 8u);
    EXPECT_EQ(std::count(entries.begin(), entries.end(), ErrorLogEntry{"Popup", "Leave?", "Unsaved"}), 3);
}

TEST_F(Dialogs, CustomChoiceAndSimpleDialogsAreNotReported) {
    dialogs->Script(Answer::PressEscape());
    EXPECT_EQ(Utils::ShowCustomChoiceDialogAsync("Which eye?", "Eye", "OD", "OS", false), "2");
    EXPECT_EQ(dialogs->Shown().back().Commands, (std::vector<UICommand>{{"OD", "1"}, {"OS", "2"}}));

    dialogs->Script(Answer::PressEnter());
    EXPECT_EQ(Utils::ShowCustomChoiceDialogAsync("Which eye?", "Eye", "OD", "OS", true), "1");
    EXPECT_EQ(dialogs->Shown().back().Commands, (std::vector<UICommand>{{"OD", "1"}, {"OS", "2"}, {"Cancel", "cancel"}}));
    dialogs->Script(Answer::Click("Cancel"));
    EXPECT_EQ(Utils::ShowCustomChoiceDialogAsync("Which eye?", "Eye", "OD", "OS", true), std::nullopt);

    dialogs->Script(Answer::Click("OK"));
    Utils::ShowSimpleDialogAsync("Saved.", "Done");
    EXPECT_EQ(dialogs->Shown().back().Content, "Saved.");
    EXPECT_EQ(dialogs->Shown().back().Commands, (std::vector<UICommand>{{"OK", "0"}}));

    // An OK dialog last: once its report is in, any report of the others would be too.
    dialogs->Script(Answer::Click("OK"));
    Utils::ShowOKDialogAsync("x", "marker");
    EXPECT_EQ(sink->WaitForEntries(1), (std::vector<ErrorLogEntry>{{"Popup", std::string("x") + kAlert, "marker"}}));
}

TEST_F(Dialogs, EscapeAndClosingNeverPickTheDestructiveChoice) {
    struct Case {
        const char* what;
        std::string one, two;
        bool cancel;
        Answer answer;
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
    EXPECT_THROW(Utils::ShowOKDialogAsync("content", "title"), std::runtime_error);
    EXPECT_THROW(Utils::ShowContinueDialogAsync("content", "title"), std::runtime_error);
    dialogs->Script(Answer::Click("Maybe"));
    EXPECT_THROW(Utils::ShowContinueDialogAsync("content", "title"), std::runtime_error);
    EXPECT_TRUE(sink->Entries().empty());
}
