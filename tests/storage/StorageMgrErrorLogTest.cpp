/*
 * Follows an error report to its two destinations, a line in the local support log and a POST to
 * the cloud. Each test first arranges connectivity, sign-in or the cloud's behaviour, then
 * reports, then reads the log back, and two of them also look at what the cloud received. The log
 * is a file and the cloud keeps its requests, so a test that reports more than once has to allow
 * for what earlier reports left behind.
 */
#include "StorageTestSupport.h"

#include "model/TalError.h"

using TalWinRT::App;
using TalWinRT::StorageMgr;
using StorageTest::LogLine;
using TestKit::CloudFault;

namespace {

class CloudErrorLog : public StorageTest::StorageFixture {};

} // namespace

TEST_F(CloudErrorLog, EveryReportIsCopiedToTheSupportLogAndSentOnlyWhenOnlineAndSignedIn) {
    // The description comes first and the exception after the separator, although the reporting
    // call below takes them the other way round.
    const LogLine localCopy{"Network", "upload failed | HttpRequestException: timed out", ""};
    struct Case {
        const char* name;
        bool online;
        bool signedIn;
        bool cloudFails;
        std::vector<LogLine> lines; // after the local copy
        size_t posts;
    } cases[] = {
        {"offline", false, true, false,
         {{"WriteToErrorLogAsync", "Skipped cloud error logging because internet connectivity is unavailable.", ""}}, 0},
        {"signed out", true, false, false,
         {{"WriteToErrorLogAsync", "Skipped cloud error logging because auth context is unavailable.", ""}}, 0},
        {"cloud refuses", true, true, true,
         {{"WriteToErrorLogAsync", "Cloud error logging failed.", "Unable to log error"}}, 1},
        {"sent", true, true, false, {}, 1},
    };
    // Kept because the signed-out case clears the global user; the cases after it put this value
    // back.
    const auto user = App::aAuth0User.Get();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The whole log is compared below, so lines of the previous case must be gone.
        std::filesystem::remove(DiagnosticsFile("support.log"));
        // Requests add up over the cases, so only the growth is checked: the refused case makes
        // one POST, and the sent case then starts from that one.
        const size_t postsBefore = cloud.RequestsTo("POST", "/TalError").size();
        const size_t storedBefore = cloud.ErrorLog().size();
        Platform::Net::NetworkInformation::SetConnectivityOverride(
            c.online ? Platform::Net::NetworkConnectivityLevel::InternetAccess
                     : Platform::Net::NetworkConnectivityLevel::LocalAccess);
        App::aAuth0User = c.signedIn ? user : std::nullopt;
        // A fault injected for one case must not reach the next; the sent case runs right after
        // the refused one.
        cloud.ClearFaults();
        if (c.cloudFails) cloud.InjectFault("POST", "/TalError", CloudFault::WithStatus(500, "{}"));

        // Through the data model's reporting call, as every subsystem reports.
        TalWinRT::Utils::WriteErrorLogAsync(TalWinRT::ErrorCategory::Network, "HttpRequestException: timed out",
                                            "upload failed");

        std::vector<LogLine> expected{localCopy};
        expected.insert(expected.end(), c.lines.begin(), c.lines.end());
        EXPECT_EQ(SupportLog(), expected);
        EXPECT_EQ(cloud.RequestsTo("POST", "/TalError").size() - postsBefore, c.posts);
        // Holds only for the sent case. A refused POST counts as a request too, so the count alone
        // does not show that an entry was stored.
        if (!c.cloudFails && c.posts) {
            const auto stored = cloud.ErrorLog();
            ASSERT_EQ(stored.size(), storedBefore + 1);
            const auto entry = TalWinRT::TalError::FromJson(stored.back());
            EXPECT_EQ(entry.Category, "Network");
            EXPECT_EQ(entry.Exception, "HttpRequestException: timed out");
            EXPECT_EQ(entry.Desc, "upload failed");
            EXPECT_EQ(entry.Tracefile, DiagnosticsFile("support.log").string());
            EXPECT_EQ(entry.Os, "Win 8.1");
        }
    }
}

TEST_F(CloudErrorLog, AnEmptyDescriptionOrExceptionKeepsTheSeparator) {
    // Without connectivity each report leaves two lines, its copy and the skip notice, so two
    // reports make four lines with the copies at 0 and 2.
    Platform::Net::NetworkInformation::SetConnectivityOverride(Platform::Net::NetworkConnectivityLevel::None);
    store->WriteToErrorLogAsync("Image", "boom", "");
    store->WriteToErrorLogAsync("Image", "", "saving failed");
    const auto lines = SupportLog();
    ASSERT_EQ(lines.size(), 4u);
    // The log writer trims each message, so the blank beside the separator goes.
    EXPECT_EQ(lines[0], (LogLine{"Image", "| boom", ""}));
    EXPECT_EQ(lines[2], (LogLine{"Image", "saving failed |", ""}));
}

TEST_F(CloudErrorLog, ASessionFailureOfTheInsertEndsAsAFailedLineAndNeverReachesTheReporter) {
    cloud.ExpireToken();
    // Scripted before the report, because the dialog opens while the report call is still running.
    dialogs->Script(Platform::Xaml::HeadlessDialogService::Answer::Click("OK"));

    // Reports come from the pool; the cloud client's 401 handling (dialog, logout) runs on
    // the way.
    EXPECT_NO_THROW(OffUi([] { TalWinRT::Utils::WriteErrorLogAsync("Save", "disk full", "export failed"); }));

    // Only the first and last lines are pinned, which leaves room for whatever the session
    // handling logs in between.
    const auto lines = SupportLog();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), (LogLine{"Save", "export failed | disk full", ""}));
    EXPECT_EQ(lines.back(), (LogLine{"WriteToErrorLogAsync", "Cloud error logging failed.", "Session expired"}));
    EXPECT_EQ(DialogTitles(), std::vector<std::string>{"Session timed out"});
    EXPECT_EQ(logout->Calls().size(), 1u);
    EXPECT_TRUE(cloud.ErrorLog().empty());
}
