/*
 * Calls the activity list's click handler while the cloud answers 500, and compares the one dialog
 * it raises with the text expected for an empty and a set webhook address. The address is global
 * to App, so it is set for each case and cleared again in TearDown.
 */
#include "SelectPatientPageFixture.h"

#include "model/Utils.h"
#include "platform/xaml/HeadlessDialogService.h"

#include <gtest/gtest.h>

namespace SelectPatientTest {
namespace {

using Answer = Platform::Xaml::HeadlessDialogService::Answer;

class SelectPatientPageMessagesTest : public PageFixture {
protected:
    // Runs after a failed test too, so a webhook left by the last case cannot reach later tests.
    void TearDown() override {
        App::slackWebhookUrl = std::string();
        PageFixture::TearDown();
    }
};

// A patient of the activity list that cannot be loaded says so, and says that support knows
// only when its alert went out.
TEST_F(SelectPatientPageMessagesTest, APatientThatCannotBeLoadedClaimsSupportOnlyWhenAlerted) {
    auto page = Open();
    const struct {
        const char* what;
        std::string webhook;
        std::string shown;
    } cases[] = {
        {"alerts off", "", "The patient could not be loaded."},
        {"alerts on", "http://127.0.0.1:9/alerts",
         std::string("The patient could not be loaded.\n\n") + Utils::AlertSentSentence},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        App::slackWebhookUrl = c.webhook;
        auto row = std::make_shared<Patient>();
        row->id = Guid::NewGuid().ToString();
        row->Firstname = "Mei";
        row->Lastname = "Chen";
        // The fault is in place before the click, so the row's patient cannot be fetched; clearing
        // it afterwards keeps the cases independent.
        cloud.InjectFault("GET", "/Patient", TestKit::CloudFault::WithStatus(500));
        const size_t before = dialogs->Shown().size();
        dialogs->Script(Answer::Click("OK"));
        Run(*page, page->listRecentActivity_ItemClick(std::any(row)));
        cloud.ClearFaults();
        ASSERT_EQ(dialogs->Shown().size(), before + 1);
        EXPECT_EQ(dialogs->Shown().back().Title, "Error loading patient");
        EXPECT_EQ(dialogs->Shown().back().Content, c.shown);
    }
}

} // namespace
} // namespace SelectPatientTest
