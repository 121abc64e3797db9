/*
 * Runs the hub's study query and study detail requests against live DICOM peers on the loopback
 * address, and checks the rows, the counters and the log lines they leave. A networked test starts
 * a peer, stores studies in it where it needs them, registers it under an AE title and then
 * queries the service by that title, so registration has to come before the query. The peer is
 * either Orthanc or an acceptor written here that sends an extremely nested answer. The cap and
 * ordering rules are checked on rows built in memory, without a network.
 */
#include "dicomhub/DicomHubFixture.h"
#include "dicomhub/OrthancPeer.h"

#include "dicomhub/remote/RemoteDicomQueryRetrieveService.h"
#include "dicomhub/repository/LocalDicomIndexStore.h"
#include "dicomhub/settings/DicomConfigService.h"
#include "support/HostileDicom.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmnet/assoc.h>
#include <dcmtk/dcmnet/dcmtrans.h>
#include <dcmtk/dcmnet/dimse.h>
#include <dcmtk/dcmnet/dulstruc.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <fstream>

namespace fs = std::filesystem;
using TalWinRT::RemoteDicomQueryRetrieveService;
using TalWinRT::RemoteDicomStudyDetailCriteria;
using TalWinRT::RemoteDicomStudyQueryCriteria;
using TalWinRT::RemoteDicomStudyQueryResult;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

using Service = RemoteDicomQueryRetrieveService;

// Orthanc holding a few studies, registered as a query source of the hub.
class RemoteDicomStudyQueryTest : public HubTest::HubFixture {
protected:
    void SetUp() override {
        HubFixture::SetUp();
        // The configuration service is reached through static calls, so its state can outlive a
        // test. It is reset on both sides of each test; the refused-criteria test, for one, counts
        // on the title PACS being unknown.
        TalWinRT::DicomConfigService::ResetForTesting();
    }
    void TearDown() override {
        TalWinRT::DicomConfigService::ResetForTesting();
        HubFixture::TearDown();
    }
    // The service looks a source up by its AE title, so the title given here must equal the
    // SourceAETitle of the later query.
    static void Register(const std::string& ae, int port) {
        TalWinRT::Entities::DicomRemoteApplicationEntity e;
        e.AETitle = ae;
        e.Host = "127.0.0.1";
        e.Port = port;
        e.AllowedServices = {"remote-query", "remote-retrieve"};
        e.PreferredQueryModels = {"study-root"};
        TalWinRT::DicomConfigService::UpsertRegisteredDicomRemoteApplicationEntity(e);
    }
    // Stores instances in Orthanc; each is (study, series, series number, sop, instance number, date, time).
    struct Made {
        // Tests fill this from brace lists, so the order of the fields matters: a new field
        // belongs at the end, with a default, or the existing rows shift.
        std::string Study, Series;
        // Without a value the instance is given no series number; the study detail test uses that
        // for its series .5.
        std::optional<std::string> SeriesNumber;
        std::string Sop;
        std::optional<std::string> InstanceNumber;
        // The default name matches the filter DOE* used below, so a row needs a name of its own
        // only when it must not match.
        std::string Date, PatientName = "DOE^JANE";
    };
    // Writes one file per row and hands them to Orthanc in a single call. An ASSERT leaves only
    // the function it stands in, so a failed store marks the test as failed but the caller carries
    // on.
    void Fill(HubTest::OrthancPeer& orthanc, const std::vector<Made>& made) {
        std::string files;
        // The numbering starts at f0.dcm on every call, so a second call within one test would
        // write over the files of the first.
        int n = 0;
        for (const auto& m : made) {
            HubTest::Instance inst;
            inst.Study = m.Study;
            inst.Series = m.Series;
            inst.SeriesNumber = m.SeriesNumber;
            inst.Sop = m.Sop;
            inst.InstanceNumber = m.InstanceNumber;
            inst.StudyDate = m.Date;
            inst.PatientName = m.PatientName;
            // Each path is put in single quotes with a space before it, so the list reads as
            // separate shell-style arguments; a path containing a single quote would break it.
            files += " '" + HubTest::WriteDicom(scratch.Path() / ("f" + std::to_string(n++) + ".dcm"), inst).string() + "'";
        }
        ASSERT_TRUE(orthanc.Store(files));
    }
    // A fixture member outlives the locals of the test body, so the folder is still there while a
    // peer declared in the test shuts down.
    TestKit::TempDir scratch{"talvane-remote-query"};
};

// Ends in a dot, so whatever is appended must begin with a digit: Root + "1" is a study, and ".1"
// and ".1.1" after that give its series and its instance.
constexpr const char* Root = "1.2.826.0.1.3680043.10.77.";

// A query source of the test's own that answers each C-FIND with a command set of 20,000
// nested sequences, written below DIMSE in fragments, as no toolkit would build it. It
// serves every association the requester opens, until none comes for a few seconds.
class NestedAnswerPeer {
public:
    NestedAnswerPeer() : mPort(HubTest::FreeLoopbackPort()) {
        // The network is opened here and not in the thread, so the port is already listening when
        // the constructor returns and a query may follow at once.
        ASC_initializeNetwork(NET_ACCEPTOR, mPort, 30, &mNetwork);
        mThread = std::thread([this] { Serve(); });
    }
    ~NestedAnswerPeer() {
        // Joining comes first because the thread still uses the network. Serve returns once no
        // association has come for its waiting time, so this blocks for about five seconds after
        // the last one, or up to a minute if none ever came.
        mThread.join();
        ASC_dropNetwork(&mNetwork);
    }
    int Port() const { return mPort; }
    int Answered() const { return mAnswered; }

private:
    void Serve() {
        // The first wait is 60 seconds, to give the test time to start its query; after one
        // association has been served it falls to 5, which is what ends the thread.
        for (int wait = 60;; wait = 5) {
            T_ASC_Association* assoc = nullptr;
            // With DUL_NOBLOCK the call gives up after the wait, and that time-out is the normal
            // way out of the loop. The association object may have been allocated even then, so it
            // is destroyed before returning.
            if (ASC_receiveAssociation(mNetwork, &assoc, ASC_DEFAULTMAXPDU, nullptr, nullptr, OFFalse, DUL_NOBLOCK, wait)
                    .bad()) {
                if (assoc) ASC_destroyAssociation(&assoc);
                return;
            }
            // Every proposed context is accepted with the first transfer syntax offered for it, so
            // that negotiation cannot end the query before the C-FIND is sent.
            for (int i = 0; i < ASC_countPresentationContexts(assoc->params); ++i) {
                T_ASC_PresentationContext pc;
                ASC_getPresentationContext(assoc->params, i, &pc);
                ASC_acceptPresentationContext(assoc->params, pc.presentationContextID, pc.proposedTransferSyntaxes[0]);
            }
            ASC_acknowledgeAssociation(assoc);
            T_DIMSE_Message request{};
            T_ASC_PresentationContextID context = 0;
            if (DIMSE_receiveCommand(assoc, DIMSE_NONBLOCKING, 30, &context, &request, nullptr).good()) {
                // The query's identifier follows the command on the wire and has to be read off
                // before the answer, although its content is not used. The received dataset
                // belongs to the caller, hence the delete, which does nothing on null.
                DcmDataset* identifier = nullptr;
                T_ASC_PresentationContextID dataContext = 0;
                DIMSE_receiveDataSetInMemory(assoc, DIMSE_NONBLOCKING, 30, &dataContext, &identifier, nullptr, nullptr);
                delete identifier;
                // The answer carries the message ID of the request it belongs to, and the status
                // 0xFF00, which is Pending.
                const auto command = TestKit::HostileDicom::FindResponseCommand(request.msg.CFindRQ.MessageID, 0xFF00, 20000);
                // The DIMSE calls would encode the command themselves, so the bytes go straight to
                // the transport connection. The public association type hides it, which is why
                // DCMTK's internal structure is used through a cast.
                auto* connection = reinterpret_cast<PRIVATE_ASSOCIATIONKEY*>(assoc->DULassociation)->connection;
                // Only the last fragment is flagged as last, which tells the receiver that the
                // command set is complete. A command of 40,000 bytes, for example, would go out as
                // 16,000, 16,000 and 8,000, with the flag on the third.
                for (size_t at = 0; at < command.size(); at += 16000) {
                    const size_t end = std::min(command.size(), at + 16000);
                    auto pdu = TestKit::HostileDicom::PData(
                        context, true, end == command.size(),
                        std::vector<uint8_t>(command.begin() + static_cast<std::ptrdiff_t>(at),
                                             command.begin() + static_cast<std::ptrdiff_t>(end)));
                    // A short or failed write means the rest cannot arrive, as when the requester
                    // has already closed, so the remaining fragments are dropped.
                    if (connection->write(pdu.data(), pdu.size()) != static_cast<ssize_t>(pdu.size())) break;
                }
                ++mAnswered;
                // Until the requester ends the association.
                T_DIMSE_Message after{};
                // Dropping the association straight after the write could cut the answer off
                // before the requester has read it. The result is ignored, since a release, an
                // abort or the 30-second time-out all lead to the same clean-up.
                DIMSE_receiveCommand(assoc, DIMSE_NONBLOCKING, 30, &context, &after, nullptr);
            }
            ASC_dropAssociation(assoc);
            ASC_destroyAssociation(&assoc);
        }
    }

    int mPort;
    // Set before the thread starts and dropped after it is joined, so the thread uses it without a
    // lock.
    T_ASC_Network* mNetwork = nullptr;
    // Atomic because the test reads it while the serving thread may still be counting.
    std::atomic<int> mAnswered{0};
    std::thread mThread;
};

// Our requester parses the command sets a peer sends too: a C-FIND answer of 20,000 nested
// sequences fails the query with its reason logged, and the process stays up.
TEST_F(RemoteDicomStudyQueryTest, ADeeplyNestedAnswerCommandFailsTheQueryAndIsLogged) {
    // Destroyed at the end of the test, where it waits for its thread; the test therefore lasts
    // some seconds longer than the query.
    NestedAnswerPeer peer;
    Register("NESTED", peer.Port());
    RemoteDicomStudyQueryCriteria c;
    c.AuditSource = "test";
    c.SourceAETitle = "NESTED";
    c.PatientName = "DOE*";
    const auto response = Service::Instance().QueryStudiesAsync(&c);
    EXPECT_TRUE(response.Attempted);
    EXPECT_FALSE(response.Succeeded);
    EXPECT_TRUE(response.Results.empty());
    // At least one, not exactly one: the number of associations the requester opens for a query is
    // left open here.
    EXPECT_GE(peer.Answered(), 1);
    const auto lines = LogMessages("DicomAssociation");
    // The port ties the line to this peer, and the tag (0040,A730) names the sequence at which the
    // depth limit of 32 was passed.
    const std::string from = "stage=command-set-refused peer=127.0.0.1:" + std::to_string(peer.Port()) +
                             " detail=refused before parsing: sequences nested deeper than 32 levels at (0040,A730) in a command set";
    // Compares from the start of each line and expects one refusal per answer sent, so a repeated
    // attempt has to be logged as well.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(from) == 0; }),
              peer.Answered())
        << ::testing::PrintToString(lines);
}

TEST_F(RemoteDicomStudyQueryTest, RefusedCriteriaAndUnknownSourcesNeverReachTheNetwork) {
    struct Case {
        RemoteDicomStudyQueryCriteria Criteria;
        const char* Detail;
        bool Attempted;
    };
    RemoteDicomStudyQueryCriteria noAe;
    noAe.PatientId = "P1";
    // A result cap alone does not count as a filter, so these criteria are refused although the
    // source is named.
    RemoteDicomStudyQueryCriteria noFilter;
    noFilter.SourceAETitle = "PACS";
    noFilter.MaxResults = 5;
    // A modality is filter enough, so validation passes. The query then fails one step later,
    // because no source is registered as PACS.
    RemoteDicomStudyQueryCriteria modalityOnly;
    modalityOnly.SourceAETitle = "PACS";
    modalityOnly.Modality = "OP";
    EXPECT_EQ(Service::ValidateStudyQueryCriteria(modalityOnly), std::nullopt);
    for (const auto& [criteria, detail] : {std::pair{noAe, "missing-source-ae-title"},
                                           std::pair{noFilter, "missing-query-filters"},
                                           std::pair{modalityOnly, "source-resolution-failed"}}) {
        const auto r = Service::Instance().QueryStudiesAsync(&criteria);
        EXPECT_FALSE(r.Attempted);
        EXPECT_EQ(r.FailureDetail, detail);
    }
    // Only the unresolvable source writes a line.
    const auto lines = LogMessages("RemoteDicomScu");
    // ASSERT and not EXPECT, because the next lines index into the list.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], HasSubstr("stage=query-rejected sourceAeTitle=PACS resolvedSource=n/a"));
    EXPECT_THAT(lines[0], HasSubstr("filters=modality=OP"));
    EXPECT_THROW(Service::Instance().QueryStudiesAsync(nullptr), std::invalid_argument);
}

// Two rows share the start date 20240301, so their times decide: "0930" becomes 093000 and "10"
// becomes 100000, which puts c before a. Compared as plain numbers, 10 would have come before 930.
// The cap of 4 then cuts a, the last in order.
TEST(RemoteDicomStudyQueryLimit, CapAndOrderTakeTheStartOfADateRangeAndPadTheTime) {
    const auto row = [](const char* uid, std::optional<std::string> date, std::optional<std::string> time) {
        RemoteDicomStudyQueryResult r;
        r.StudyInstanceUid = uid;
        r.StudyDate = std::move(date);
        r.StudyTime = std::move(time);
        return r;
    };
    const std::vector<RemoteDicomStudyQueryResult> rows = {
        row("a", "20240301", "10"), row("b", std::nullopt, std::nullopt), row("c", "20240301-20240310", "0930"),
        row("d", "2024", "1"), row("e", "20240101", "235959.123")};
    RemoteDicomStudyQueryCriteria c;
    c.MaxResults = 4;
    c.OrderByStudyDateBeforeLimit = true;
    std::vector<std::string> order;
    for (const auto& r : Service::ApplyStudyQueryResultLimit(&c, rows)) {
        order.push_back(*r.StudyInstanceUid);
    }
    // No date first ("2024" is no date either), then by date and the padded time.
    EXPECT_THAT(order, ElementsAre("b", "d", "e", "c"));
    c.OrderByStudyDateBeforeLimit = false;
    c.MaxResults = 0;
    EXPECT_EQ(Service::ApplyStudyQueryResultLimit(&c, rows).size(), 5u) << "0 means 50";
    c.MaxResults = 2;
    // Without ordering, the cap keeps the first two rows as they arrived, a and b.
    EXPECT_EQ(*Service::ApplyStudyQueryResultLimit(&c, rows)[1].StudyInstanceUid, "b") << "arrival order";
    EXPECT_EQ(Service::NormalizeDicomTime(std::string("10")), "100000");
    EXPECT_EQ(Service::NormalizeDicomDate(std::string("20240301-20240310")), "20240301");
}

TEST_F(RemoteDicomStudyQueryTest, StudiesFromOrthancAreCappedOrderedAndLogged) {
    // The entry lists a calling modality titled STORESCP; Orthanc's default is to answer C-FIND
    // only for modalities it has been told of.
    HubTest::OrthancPeer orthanc(scratch.Path() / "orthanc", "ORTHANC", {{"hub", {"STORESCP", 104}}});
    ASSERT_TRUE(orthanc.Running()) << orthanc.Log();
    const std::string r = Root;
    // Three patients match DOE* and the fourth does not. Storage order differs from date order, so
    // the result shows that sorting took place before the cap.
    Fill(orthanc, {{r + "1", r + "1.1", "1", r + "1.1.1", "1", "20240310"},
                   {r + "2", r + "2.1", "1", r + "2.1.1", "1", "20240105"},
                   {r + "3", r + "3.1", "1", r + "3.1.1", "1", "20240201"},
                   {r + "4", r + "4.1", "1", r + "4.1.1", "1", "20240201", "ROE^RICHARD"}});
    Register("ORTHANC", orthanc.DicomPort());

    RemoteDicomStudyQueryCriteria c;
    c.AuditSource = "test";
    c.SourceAETitle = "ORTHANC";
    // The blanks around the filter must be trimmed: the log lines below show it as DOE*.
    c.PatientName = " DOE* ";
    c.MaxResults = 2;
    c.OrderByStudyDateBeforeLimit = true;
    const auto response = Service::Instance().QueryStudiesAsync(&c);
    EXPECT_TRUE(response.Attempted);
    EXPECT_TRUE(response.Succeeded) << response.FailureDetail.value_or("");
    EXPECT_EQ(response.ResponseStatus, "Success");
    EXPECT_EQ(response.SourceResolutionDetail, "resolved");
    // Counts the answers the peer sent, before the cap: three studies match, of which the two
    // earliest, 20240105 and 20240201, are kept.
    EXPECT_EQ(response.PendingResponseCount, 3);
    ASSERT_EQ(response.Results.size(), 2u);
    EXPECT_EQ(response.Results[0].StudyInstanceUid, r + "2");
    EXPECT_EQ(response.Results[1].StudyInstanceUid, r + "3");
    EXPECT_EQ(response.Results[0].PatientName, "DOE^JANE");
    EXPECT_EQ(response.Results[0].SourceAETitle, "ORTHANC");
    EXPECT_EQ(response.Results[0].MatchingInstanceCount, 1);
    EXPECT_EQ(response.Results[0].ModalitiesInStudy, "OP");

    const auto lines = LogMessages("RemoteDicomScu");
    ASSERT_EQ(lines.size(), 2u);
    const std::string where = "ORTHANC@127.0.0.1:" + std::to_string(orthanc.DicomPort());
    EXPECT_EQ(lines[0], "stage=query-start sourceAeTitle=ORTHANC resolvedSource=" + where +
                            " resolutionDetail=resolved responseStatus=(none) resultCount=0 filters=patientName=DOE* "
                            "detail=(none)");
    // The result count in the log is the one after the cap, 2, and not the 3 answers received.
    EXPECT_EQ(lines[1], "stage=query-complete sourceAeTitle=ORTHANC resolvedSource=" + where +
                            " resolutionDetail=resolved responseStatus=Success resultCount=2 filters=patientName=DOE* "
                            "detail=(none)");
}

// Within a scope the C-FINDs share one association; one the peer closed while it was idle
// is replaced, and the request that found it closed is answered all the same.
TEST_F(RemoteDicomStudyQueryTest, FindsOfAScopeShareAnAssociationAndOutliveItsIdleClose) {
    HubTest::OrthancPeer orthanc(scratch.Path() / "orthanc", "ORTHANC", {{"hub", {"STORESCP", 104}}},
                                 {{"DicomScpTimeout", 5}});
    ASSERT_TRUE(orthanc.Running()) << orthanc.Log();
    const std::string r = Root;
    Fill(orthanc, {{r + "1", r + "1.1", "1", r + "1.1.1", "1", "20240310"},
                   {r + "2", r + "2.1", "1", r + "2.1.1", "1", "20240105"}});
    Register("ORTHANC", orthanc.DicomPort());
    RemoteDicomStudyQueryCriteria c;
    c.SourceAETitle = "ORTHANC";
    c.PatientName = "DOE*";

    // The scope is not passed to the queries; they share its association simply because it is
    // alive while they run.
    Service::SharedFindAssociationScope scope;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(Service::Instance().QueryStudiesAsync(&c).Results.size(), 2u) << i;
    }
    // Three queries, one association.
    EXPECT_EQ(scope.OpenedCount(), 1);
    // Orthanc closes an association that sent nothing for its time-out; the wait is for the
    // peer's own timer, which no virtual clock reaches. The time-out leaves room for the
    // queries above to follow each other on a loaded machine or under a sanitizer.
    std::this_thread::sleep_for(std::chrono::milliseconds(6500));
    // The wait of 6.5 seconds has outlasted the peer's 5, so the shared association is dead by
    // now. The query has to open a second one and succeed without the caller noticing.
    const auto after = Service::Instance().QueryStudiesAsync(&c);
    EXPECT_TRUE(after.Succeeded) << after.FailureDetail.value_or("");
    EXPECT_EQ(after.Results.size(), 2u);
    EXPECT_EQ(scope.OpenedCount(), 2);
    // Release gives up the association but not the scope: the next query opens a third one, which
    // the scope still counts.
    scope.Release();
    EXPECT_EQ(Service::Instance().QueryStudiesAsync(&c).Results.size(), 2u);
    EXPECT_EQ(scope.OpenedCount(), 3);
}

TEST_F(RemoteDicomStudyQueryTest, StudyDetailOrdersSeriesFlagsRetainedImagesAndHonoursTheImageCap) {
    // Held by pointer so that the test can stop the peer halfway. The reference below must not be
    // used after that.
    auto peer = std::make_unique<HubTest::OrthancPeer>(scratch.Path() / "orthanc", "ORTHANC",
                                                       std::map<std::string, HubTest::OrthancPeer::Modality>{
                                                           {"hub", {"STORESCP", 104}}});
    auto& orthanc = *peer;
    ASSERT_TRUE(orthanc.Running()) << orthanc.Log();
    const std::string r = std::string(Root) + "9";
    // In series .3 the instance numbers run against the UIDs: .3.1 is number 2 and .3.2 is number
    // 1. This tells an order by number from an order by UID.
    Fill(orthanc, {{r, r + ".3", "3", r + ".3.1", "2", "20240301"},
                   {r, r + ".3", "3", r + ".3.2", "1", "20240301"},
                   {r, r + ".1", "1", r + ".1.1", "1", "20240301"},
                   {r, r + ".5", std::nullopt, r + ".5.1", "1", "20240301"}});
    Register("ORTHANC", orthanc.DicomPort());

    // One image is retained here; another has a row whose file is gone.
    const auto retain = [&](const std::string& sop, bool fileKept) {
        TalWinRT::LocalDicomIndexRecord row;
        row.SopInstanceUid = sop;
        row.StudyInstanceUid = r;
        row.SeriesInstanceUid = r + ".3";
        row.FilePath = (scratch.Path() / (sop + ".dcm")).string();
        row.ContentSha256 = "ab";
        row.SourceKind = "remote-get";
        row.AppImageId = "img-1";
        if (fileKept) {
            // One byte is enough, since what counts is that the file exists. The temporary stream
            // is closed at the end of the statement, so the file is in place before the index row
            // is written.
            std::ofstream(row.FilePath) << "x";
        }
        TalWinRT::LocalDicomIndexStore::Instance()->UpsertInstanceAsync(row);
    };
    retain(r + ".3.1", true);
    retain(r + ".3.2", false);

    RemoteDicomStudyDetailCriteria c;
    c.SourceAETitle = "ORTHANC";
    c.StudyInstanceUid = r;
    auto detail = Service::Instance().QueryStudyDetailsAsync(&c);
    ASSERT_TRUE(detail.Succeeded) << detail.FailureDetail.value_or("") << detail.ResponseStatus.value_or("");
    std::vector<std::string> series;
    for (const auto& s : detail.Series) {
        // Written as series:remote/saved, so ".3:2/1" means two images at the source, one of them
        // kept here.
        series.push_back(*s.SeriesInstanceUid + ":" + std::to_string(s.RemoteInstanceCount) + "/" +
                         std::to_string(s.LocalSavedInstanceCount));
    }
    EXPECT_THAT(series, ElementsAre(r + ".1:1/0", r + ".3:2/1", r + ".5:1/0"));
    ASSERT_EQ(detail.Instances.size(), 4u);
    // Ordered by series UID, then instance number.
    EXPECT_EQ(detail.Instances[1].SopInstanceUid, r + ".3.2");
    EXPECT_FALSE(detail.Instances[1].IsSavedLocally) << "its file is gone";
    EXPECT_EQ(detail.Instances[2].SopInstanceUid, r + ".3.1");
    EXPECT_TRUE(detail.Instances[2].IsSavedLocally);
    EXPECT_EQ(detail.Instances[2].LocalAppImageId, "img-1");
    EXPECT_EQ(detail.Instances[2].LocalSourceKind, "remote-get");
    EXPECT_THAT(*detail.DiagnosticMessage, HasSubstr("stage=detail-complete"));
    EXPECT_THAT(*detail.DiagnosticMessage, HasSubstr("seriesCount=3 instanceCount=4 localSavedCount=1 detail=(none)"));
    // Three answers to the series request and four to the image requests, added up.
    EXPECT_EQ(detail.PendingResponseCount, 3 + 4);

    // An image cap inside the second series keeps its first identifiers only.
    c.MaxImageResults = 2;
    detail = Service::Instance().QueryStudyDetailsAsync(&c);
    ASSERT_EQ(detail.Instances.size(), 2u);
    EXPECT_EQ(detail.Instances[0].SeriesInstanceUid, r + ".1");
    EXPECT_EQ(detail.Instances[1].SeriesInstanceUid, r + ".3");
    EXPECT_EQ(detail.Series[2].RemoteInstanceCount, 0) << "never asked for its images";

    // The source stops answering: the rows so far come back unflagged.
    c.MaxImageResults = 0;
    // The source stays registered, so the next request gets past resolution and fails on sending:
    // it counts as attempted, unlike a refused one.
    peer.reset();
    const auto failed = Service::Instance().QueryStudyDetailsAsync(&c);
    EXPECT_TRUE(failed.Attempted);
    EXPECT_EQ(failed.FailureDetail, "detail-send-exception");
    EXPECT_EQ(failed.DiagnosticMessage, std::nullopt);
}

} // namespace
