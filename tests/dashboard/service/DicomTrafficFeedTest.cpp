#include "dashboard/service/ConnectionDashboardService.h"

#include "dashboard/service/DashboardEvidenceFixture.h"
#include "support/ScopedTimeZone.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

using namespace TalWinRT;
using Platform::Runtime::DateTimeOffset;
using Service = ConnectionDashboardService;

namespace {

std::string Line(const std::string& stamp, const std::string& category, const std::string& message) {
    return "[" + stamp + "] category=" + category + " message=" + message +
           " user=(none) tenant=(none) location=(none) tenantStatus=0 view=(none) connected=False";
}

void Append(const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::app) << text;
}

class DicomTrafficFeedTest : public ::testing::Test {
protected:
    TestKit::ScopedTimeZone mZone{TestKit::ScopedTimeZone::Utc};
    TestKit::DashboardDataRoot mRoot;
};

} // namespace

TEST_F(DicomTrafficFeedTest, ParsesEachKindOfLine) {
    struct Case {
        std::string Line;
        bool Traffic;
        const char* TimeText;
        std::optional<std::string> Peer;
        const char* Category;
        const char* Direction;
        const char* Summary;
        StatusKind Kind;
        const char* Label;
    };
    const std::string stamp = "2024-05-01T10:15:30.1234567+02:00";
    const std::vector<Case> cases = {
        {Line(stamp, "DicomReceive",
              "stage=c-store-accepted requestorAe=HFA3 sopInstanceUid=1.2.3 cStoreStatus=0x0000 detail=working-folder-trigger-queued"),
         true, "08:15:30", "HFA3", "Receive", "Inbound", "C-STORE accepted 0x0000 HFA3", StatusKind::Ok, "OK"},
        // A success word outweighs a failure word.
        {Line(stamp, "DicomReceive", "stage=c-store-accepted detail=working-folder-trigger-failed"), true, "08:15:30",
         std::nullopt, "Receive", "Inbound", "C-STORE accepted", StatusKind::Ok, "OK"},
        {Line(stamp, "AutosavePipeline", "stage=c-store-accepted"), false},
        {Line(stamp, "dicomreceive", "stage=c-store-accepted"), false},
        {Line(stamp, "DicomQuery", "stage=completed level=STUDY matchCount=0 detail=n/a"), true, "08:15:30", std::nullopt,
         "Query/Retrieve", "Inbound", "C-FIND completed STUDY | 0 result(s)", StatusKind::Ok, "OK"},
        {Line(stamp, "DicomQuery", "stage=invalid-request callingAe=FINDSCU"), true, "08:15:30", "FINDSCU", "Query/Retrieve",
         "Inbound", "C-FIND rejected UNKNOWN", StatusKind::Idle, "Info"},
        {Line(stamp, "DicomQuery", "(none)"), true, "08:15:30", std::nullopt, "Query/Retrieve", "Inbound",
         "C-FIND event UNKNOWN", StatusKind::Idle, "Info"},
        {Line(stamp, "DicomServer", "(none)"), true, "08:15:30", std::nullopt, "Listener", "Inbound", "(none)",
         StatusKind::Idle, "Info"},
        {Line(stamp, "DicomMove", "stage=sub-store failureCount=0 failure moveDestinationAe=ARCH"), true, "08:15:30",
         "ARCH", "DicomMove", "Outbound", "sub-store", StatusKind::Idle, "Info"},
        {Line(stamp, "DicomRetrieve", "stage=get-complete failureCount=2"), true, "08:15:30", std::nullopt,
         "DicomRetrieve", "Retrieve", "get-complete", StatusKind::Err, "Failed"},
        {Line(stamp, "RemoteDicomScu", "stage=verify-complete sourceAeTitle=PACS Failed to associate"), true, "08:15:30",
         "PACS", "Remote SCU", "Outbound", "verify-complete PACS", StatusKind::Err, "Failed"},
        {Line(stamp, "DicomMwl", "sync stale but succeeded"), true, "08:15:30", std::nullopt, "MWL", "Inbound",
         "sync stale but succeeded", StatusKind::Warn, "Review"},
        {Line(stamp, "LocalDicomRepository",
              "stage=c-store-retained-registration outcome=registered requestorAe=HFA3 sopInstanceUid=1.2.3.4.5.6.7.8.9.10.11.12"),
         true, "08:15:30", "HFA3", "Repository", "Inbound", "c-store-retained-registration HFA3 SOP ...8.9.10.11.12",
         StatusKind::Idle, "Info"},
        {Line(stamp, "LocalDicomRepository", "Quarantined conflicting DICOM instance 1.2.3"), true, "08:15:30", std::nullopt,
         "Repository", "Inbound", "Same SOP with different content quarantined", StatusKind::Warn, "Review"},
        {Line(stamp, "DicomStorageCommitment",
              "stage=event-report transactionUid=9.9 reportDestinationAe=HFA3 event-report-succeeded responseStatus=Success"),
         true, "08:15:30", "HFA3", "Storage Commitment", "Commit", "event-report Success", StatusKind::Ok, "OK"},
        // No stamp at all: the row stays, its time unknown.
        {"category=DicomServer message=Running: listening user=(none)", true, "Unknown",
         std::nullopt, "Listener", "Inbound", "Running: listening", StatusKind::Ok, "OK"},
        {"[not a time] category=DicomServer message=Stopped user=(none)", true, "not a time", std::nullopt, "Listener",
         "Inbound", "Stopped", StatusKind::Idle, "Info"},
        // Still being written: no " user=" yet, the message runs to the end.
        {"[" + stamp + "] category=DicomReceive message=stage=c-store-accepted requestorAe=HF", true, "08:15:30", "HF",
         "Receive", "Inbound", "C-STORE accepted HF", StatusKind::Ok, "OK"},
        {"  stack=   at Talvane.DicomReceiver.Start()", false},
        {Line(stamp, "DicomReceive", " "), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Line);
        const auto row = Service::TryParseDicomTrafficEvent(c.Line);
        ASSERT_EQ(row.has_value(), c.Traffic);
        if (!row) continue;
        EXPECT_EQ(row->TimeText, c.TimeText);
        EXPECT_EQ(row->PeerAETitle, c.Peer);
        EXPECT_EQ(row->Category, c.Category);
        EXPECT_EQ(row->Direction, c.Direction);
        EXPECT_EQ(row->Summary, c.Summary);
        EXPECT_EQ(row->StatusKind, c.Kind);
        EXPECT_EQ(row->StatusLabel, c.Label);
        if (std::string(c.TimeText) == "Unknown") {
            EXPECT_EQ(row->Timestamp, DateTimeOffset::MinValue());
        }
    }
}

TEST_F(DicomTrafficFeedTest, AStageThatEndsInErrorIsAFailure) {
    const std::string stamp = "2024-05-01T10:15:30.1234567+02:00";
    struct Case {
        std::string Line;
        bool FailedCommitment;
    };
    const Case cases[] = {
        {Line(stamp, "DicomStorageCommitment", "stage=event-report-error transactionUid=9.8 reportDestinationAe=HFA3"), true},
        {Line(stamp, "DicomStorageCommitment", "stage=n-action-error transactionUid=9.7 requestorAe=HFA3 responseStatus=Success"),
         true},
        {Line(stamp, "DicomReceive", "stage=c-store-error requestorAe=HFA3 sopInstanceUid=1.2.3"), false},
        {Line(stamp, "RemoteDicomScu", "stage=verify-error sourceAeTitle=PACS"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Line);
        const auto row = Service::TryParseDicomTrafficEvent(c.Line);
        ASSERT_TRUE(row);
        EXPECT_EQ(row->StatusKind, StatusKind::Err);
        EXPECT_EQ(row->StatusLabel, "Failed");
        EXPECT_EQ(Service::IsRecentFailedCommitmentEvent(*row), c.FailedCommitment);
    }
    // A stage that merely mentions the word is not one that ended in error.
    EXPECT_FALSE(Service::IsErrorStageTrafficMessage(std::string("stage=error-report-sent")));
    EXPECT_FALSE(Service::IsErrorStageTrafficMessage(std::string("stage=-error")));
    EXPECT_TRUE(Service::IsErrorStageTrafficMessage(std::string("stage=C-STORE-ERROR detail=x")));
}

TEST_F(DicomTrafficFeedTest, HelpersAtTheirEdges) {
    EXPECT_EQ(Service::AbbreviateUid("1.2.3.4.5.6.7.8.90"), "1.2.3.4.5.6.7.8.90");
    EXPECT_EQ(Service::AbbreviateUid("1.2.3.4.5.6.7.8.901"), "SOP ....5.6.7.8.901");
    EXPECT_EQ(Service::AbbreviateUid("  "), std::nullopt);
    EXPECT_FALSE(Service::IsFailureTrafficMessage("failureCount=0 failure"));
    EXPECT_TRUE(Service::IsFailureTrafficMessage("failureCount=2"));
    EXPECT_TRUE(Service::IsFailureTrafficMessage("association Failed"));
    // A key matches as the tail of a longer key, as the readers of the log always did.
    EXPECT_EQ(Service::ExtractTokenValue("existingHash=ab sopInstanceUid=1.2", "Hash"), "ab");
    EXPECT_EQ(Service::ExtractTokenValue("stage= x", "stage"), std::nullopt);
    EXPECT_EQ(Service::ExtractBetween("a[b]c", "[", "]"), "b");
    EXPECT_EQ(Service::ExtractBetween("a[]c", "[", "]"), std::nullopt);

    DicomTrafficEventRow row;
    row.PeerAETitle = "hfa3";
    EXPECT_TRUE(Service::IsTrafficEventForSource(&row, " HFA3 "));
    EXPECT_FALSE(Service::IsTrafficEventForSource(&row, " "));
    row.PeerAETitle.reset();
    row.Detail = "stage=x moveDestinationAe=HFA3";
    EXPECT_FALSE(Service::IsTrafficEventForSource(&row, "HFA3"));
    row.Detail = "stage=x reportDestinationAe=HFA3";
    EXPECT_TRUE(Service::IsTrafficEventForSource(&row, "HFA3"));
}

TEST_F(DicomTrafficFeedTest, FeedKeepsTheNewest24OfTheTailOldestFirst) {
    EXPECT_TRUE(Service::TryGetRecentDicomTrafficAsync().empty()); // no log yet
    std::string text;
    for (int i = 1; i <= 30; ++i) {
        text += Line("2024-05-01T10:00:00.0000000+00:00", "DicomReceive",
                     "stage=c-store-accepted sopInstanceUid=1.2." + std::to_string(i)) +
                "\r\n";
        text += Line("2024-05-01T10:00:00.0000000+00:00", "AutosavePipeline", "stage=other") + "\r\n";
    }
    Append(mRoot.SupportLog(), text);
    const auto feed = Service::TryGetRecentDicomTrafficAsync();
    ASSERT_EQ(feed.size(), 24u);
    EXPECT_EQ(Service::ExtractTokenValue(*feed.front().Detail, "sopInstanceUid"), "1.2.7");
    EXPECT_EQ(Service::ExtractTokenValue(*feed.back().Detail, "sopInstanceUid"), "1.2.30");
    EXPECT_EQ(Service::TryGetDicomTrafficTailAsync().size(), 30u);
}

TEST_F(DicomTrafficFeedTest, TailOfALongLogDropsItsCutFirstLine) {
    const std::string first = Line("2024-05-01T10:00:00.0000000+00:00", "DicomServer", "first");
    const std::string filler = Line("2024-05-01T10:00:00.0000000+00:00", "Autosave", std::string(200, 'x'));
    // Short log: read whole, first line kept.
    Append(mRoot.SupportLog(), first + "\n" + filler + "\n");
    auto lines = Service::ReadRecentLogLines(mRoot.SupportLog());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], first);

    // Past 256 KiB: the tail starts inside an older line, which is dropped.
    std::string bulk;
    while (bulk.size() < 300 * 1024) bulk += filler + "\r\n";
    Append(mRoot.SupportLog(), bulk);
    lines = Service::ReadRecentLogLines(mRoot.SupportLog());
    std::string kept;
    for (const auto& l : lines) kept += l + "\r\n";
    EXPECT_LE(kept.size(), static_cast<size_t>(Service::MaxTrafficLogTailBytes));
    for (const auto& l : lines) ASSERT_EQ(l, filler);

    // One long line alone in the tail is kept even though it was cut.
    std::filesystem::remove(mRoot.SupportLog());
    Append(mRoot.SupportLog(), std::string(300 * 1024, 'y') + "\n");
    lines = Service::ReadRecentLogLines(mRoot.SupportLog());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].size(), static_cast<size_t>(Service::MaxTrafficLogTailBytes) - 1);

    // Unreadable or missing: nothing, without an error.
    std::filesystem::permissions(mRoot.SupportLog(), std::filesystem::perms::none);
    if (::geteuid() != 0) {
        EXPECT_TRUE(Service::ReadRecentLogLines(mRoot.SupportLog()).empty());
        EXPECT_TRUE(Service::TryGetRecentDicomTrafficAsync().empty());
    }
    std::filesystem::remove(mRoot.SupportLog());
    EXPECT_TRUE(Service::ReadRecentLogLines(mRoot.SupportLog()).empty());
}
