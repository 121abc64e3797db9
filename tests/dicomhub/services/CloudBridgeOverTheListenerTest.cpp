/*
 * Runs the hub's DICOM listener on a loopback port with both cloud switches on and checks what a
 * requester gets over the wire. Ordinary queries and retrieves go through DCMTK's command-line
 * tools, cancelled ones through an in-process requester. Tests seed the test cloud with patients
 * and images, and where a slow cloud matters they hold its recent-activity call, so the hub has to
 * answer while that call is still open. Results are judged by the responses, the files received,
 * the requests the cloud recorded and the support log. Listener, bounds and capture pipeline are
 * static state, so teardown puts them back between tests.
 */
#include "dicomhub/OrthancPeer.h"
#include "dicomhub/services/CancellingScu.h"
#include "dicomhub/services/CloudBridgeTestSupport.h"
#include "platform/imaging/ImagingFixtures.h"

#include "cloud/settings/ConfigService.h"
#include "dicomhub/network/DicomReceiver.h"
#include "dicomhub/services/DicomCloudAsks.h"
#include "dicomhub/services/DicomQueryRetrieveServices.h"
#include "platform/runtime/ThreadPool.h"
#include "platform/storage/FutureAccessList.h"
#include "platform/storage/StorageFolder.h"

#include <gmock/gmock.h>

#include <chrono>
#include <future>
#include <thread>

namespace {

using namespace CloudBridgeTest;
using TalWinRT::DicomCloudAsks;
using TalWinRT::DicomConfigService;
using TalWinRT::DicomReceiver;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The cloud bridge behind the real listener: what a modality sees with the two cloud
// switches on.
class CloudBridgeOverTheListenerTest : public CloudBridgeFixture {
protected:
    // The order matters: the settings are reset before the port is stored, the port, inbox folder,
    // capture pipeline and services are in place before the listener starts, and the cloud
    // switches go on last, once it is listening.
    void SetUp() override {
        CloudBridgeFixture::SetUp();
        DicomReceiver::ResetInstance();
        TalWinRT::ConfigService::ResetState();
        // The fixture's switch has already loaded the hub settings; the listener's port goes in first.
        DicomConfigService::ResetForTesting();
        port = HubTest::FreeLoopbackPort();
        Platform::Storage::ApplicationData::LocalSettings().Insert(
            DicomConfigService::DICOM_PORT_TOKEN, Platform::Storage::ApplicationDataContainer::Value(port));
        fs::create_directories(scratch.Path() / "watched");
        Platform::Storage::FutureAccessList::Instance().AddOrReplace(
            TalWinRT::ConfigService::kInboxRootToken, Platform::Storage::StorageFolder(scratch.Path() / "watched"));
        DicomReceiver::SetCapturePipeline(std::make_shared<HubTest::AcceptingCapture>());
        TalWinRT::DicomQueryRetrieveServices::Register();
        // A fatal failure in SetUp keeps the test body from running, so the tests can take a
        // listening port for granted.
        ASSERT_TRUE(DicomReceiver::Instance().Start().IsListening());
        Platform::Runtime::ThreadPool::Default()->WaitIdle();
        DicomConfigService::SetCloudQueryRetrieveDiscoveryEnabled(true);
        DicomConfigService::SetCloudQueryRetrieveMaterializationEnabled(true);
    }
    void TearDown() override {
        // The listener goes first, so that no association is being served while the services and
        // the pipeline behind it are taken away.
        DicomReceiver::ResetInstance();
        // Single tests shorten these bounds and replace the restart delay; as static settings they
        // would otherwise carry over into the next test.
        DicomCloudAsks::SetBoundForTesting(std::chrono::milliseconds(0));
        DicomCloudAsks::SetStopBoundForTesting(std::chrono::milliseconds(0));
        DicomReceiver::SetRestartDelayForTesting(nullptr);
        Platform::Runtime::ThreadPool::Default()->WaitIdle();
        TalWinRT::DicomQueryRetrieveServices::Unregister();
        DicomReceiver::SetCapturePipeline(nullptr);
        TalWinRT::ConfigService::ResetState();
        CloudBridgeFixture::TearDown();
    }
    std::string Tool(const std::string& tool, const std::string& args) const {
        return "timeout -k 1 120 " + tool + " -v -to 60 -ta 60 -td 60 -aet MODALITY -aec STORESCP " + args +
               " 127.0.0.1 " + std::to_string(port);
    }

    // Stores n instances of one series of the study through the listener.
    void StoreHeld(const std::string& study, int n) {
        // Written out instead of using Tool, because storescu takes its files after host and port.
        std::string command = "timeout -k 1 120 storescu -to 60 -ta 60 -td 60 -aet MODALITY -aec STORESCP 127.0.0.1 " +
                              std::to_string(port);
        for (int k = 1; k <= n; ++k) {
            HubTest::Instance i;
            // For study S and n = 2 this gives S.1.1.1 and S.1.1.2 in series S.1; the image-level
            // retrieve below names its instances by this pattern.
            i.Sop = study + ".1.1." + std::to_string(k);
            i.Study = study;
            i.Series = study + ".1";
            i.SopClass = "1.2.840.10008.5.1.4.1.1.7";
            i.InstanceNumber = std::to_string(k);
            command += " '" + HubTest::WriteDicom(scratch.Path() / (i.Sop + ".dcm"), i).string() + "'";
        }
        // A fatal assertion returns from this helper only: the calling test is marked failed but
        // goes on.
        ASSERT_EQ(RunTool(command).first, 0);
        // Lets the pool work that is queued at this point finish before a test asks for the
        // instances.
        Platform::Runtime::ThreadPool::Default()->WaitIdle();
    }
    // A C-GET through getscu into a folder of its own.
    struct Got {
        int Status = -1;
        std::string Output;
        std::vector<std::string> Files;
    };
    // The name must be new for each call within a test, since every file found in the folder
    // counts as received.
    Got Get(const std::string& name, const std::string& keys) {
        const fs::path into = scratch.Path() / name;
        fs::create_directories(into);
        Got got;
        std::tie(got.Status, got.Output) = RunTool(Tool("getscu", "-S -od '" + into.string() + "' " + keys));
        for (const auto& e : fs::directory_iterator(into)) got.Files.push_back(e.path().filename().string());
        // Directory iteration has no defined order; sorting makes the list stable.
        std::sort(got.Files.begin(), got.Files.end());
        return got;
    }
    // A C-MOVE of a study only the cloud may hold, cancelled once the cloud is being asked
    // and held: the final answer's status and counts.
    std::vector<std::string> CancelledMoveWhileTheCloudIsHeld(const std::shared_ptr<TestKit::CloudHold>& hold) {
        // The move names its destination by AE title only, so DEST is registered with host and
        // port first. This helper starts nothing on that port: the tests expect the cancel to end
        // the move with all counts at zero.
        TalWinRT::Entities::DicomRemoteApplicationEntity destination;
        destination.AETitle = "DEST";
        destination.Host = "127.0.0.1";
        destination.Port = HubTest::FreeLoopbackPort();
        destination.AllowedServices = {"move-destination"};
        DicomConfigService::UpsertRegisteredDicomRemoteApplicationEntity(destination);
        return CancelledWhileTheCloudIsHeld(hold, UID_MOVEStudyRootQueryRetrieveInformationModel, DIMSE_C_MOVE_RQ,
                                            "1.2.826.0.1.3680043.10.94.1", "DEST");
    }
    // A study-level C-FIND or C-MOVE, cancelled once the cloud's recent activity is asked
    // for and held: the statuses of the answers.
    std::vector<std::string> CancelledWhileTheCloudIsHeld(const std::shared_ptr<TestKit::CloudHold>& hold,
                                                          const char* sopClass, T_DIMSE_Command command,
                                                          const char* study, const char* moveDestination = "") {
        // With a patient in the activity feed, an ask that wrongly carried on after the hold would
        // have someone to list images for, which gives the later checks for no /Image request
        // their meaning.
        AddRecent(AddPatient("Cloud", "Carla", "EMR-C"), "Cloud");
        // Set before the association opens, so that the request's first look at recent activity
        // already meets the hold.
        cloud.InjectFault("GET", "/Patient/v2/recent", TestKit::CloudFault::Held(hold));

        HubTest::CancellingScu scu;
        HubTest::AimAtListener(scu, "CANCELLER", port);
        OFList<OFString> ts;
        ts.push_back(UID_LittleEndianExplicitTransferSyntax);
        // Run looks the context up by this same SOP class, so the two must agree.
        scu.addPresentationContext(sopClass, ts);
        // The empty result also fails the callers' ElementsAre checks.
        if (!scu.initNetwork().good() || !scu.negotiateAssociation().good()) {
            ADD_FAILURE() << "no association";
            return {};
        }
        DcmDataset id;
        id.putAndInsertString(DCM_QueryRetrieveLevel, "STUDY");
        // An empty value matches any study, which is what the C-FIND test passes; the C-MOVE test
        // passes one UID.
        id.putAndInsertString(DCM_StudyInstanceUID, study);
        // The cancel goes once the cloud is being asked: sent with the request, it may reach
        // the hub before its worker starts, which then asks nothing.
        const auto responses = scu.Run(sopClass, command, id, moveDestination, [&] {
            // A non-fatal check: if the cloud is not asked within 60 s the cancel is still sent,
            // and Run still reads to a final answer.
            EXPECT_TRUE(hold->WaitArrived(std::chrono::seconds(60))) << "the cloud was never asked";
            // The tests measure from here, so the time the hub takes to reach the cloud does not
            // count against the cancel.
            cancelAt = std::chrono::steady_clock::now();
        });
        scu.releaseAssociation();
        return responses;
    }
    // Until that many support lines of the category hold text; false after a minute.
    static bool AwaitLines(const std::string& category, const std::string& text, size_t count = 1) {
        // 1200 rounds of 50 ms make the minute. Matches are counted over all the lines returned,
        // not just new ones, so a caller waiting for a repeated event must raise count each time.
        for (int i = 0; i < 1200; ++i) {
            const auto lines = SupportLines(category);
            if (static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
                    return l.find(text) != std::string::npos;
                })) >= count) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    int port = 0;
    TestKit::TempDir scratch{"talvane-bridge-wire"};
    // Written just before the cancel is sent; it means something only after one of the cancelling
    // helpers has run.
    std::chrono::steady_clock::time_point cancelAt;
};

// Follows one cloud image from discovery to delivery: findscu must list its study, then getscu
// must bring back a single DICOM file made from the served JPEG.
TEST_F(CloudBridgeOverTheListenerTest, AModalityFindsACloudStudyAndGetsItsGeneratedWrapper) {
    const std::string study = "1.2.826.0.1.3680043.10.91.1";
    const std::string patient = AddPatient("Cloud", "Carla", "EMR-C");
    AddRecent(patient, "Cloud");
    const std::string jpeg = Encoded(ImagingFixtures::Quadrants(40, 30), "jpeg");
    const std::string image = AddImage(patient, "DCM", {{"ImgUrl", Serve("wrap.jpg", jpeg)}});
    // The tags place the cloud image under study, series and instance UIDs known to the test, so
    // the wire answers can be checked against them.
    SetTags(image, study, study + ".1", study + ".1.1");

    const auto [findStatus, found] =
        RunTool(Tool("findscu", "-S -k QueryRetrieveLevel=STUDY -k StudyInstanceUID -k PatientName"));
    EXPECT_EQ(findStatus, 0) << found;
    // Drops what the tool prints before the first response, so that only answers can satisfy the
    // checks. If no response is there, find gives npos, min turns it into the full length and
    // substr yields an empty string instead of throwing.
    const auto answers = found.substr(std::min(found.size(), found.find("Find Response:")));
    EXPECT_THAT(answers, HasSubstr(study));
    EXPECT_THAT(answers, HasSubstr("(0010,0010) PN [Cloud^R ]")) << "the name as the activity feed gives it";
    EXPECT_THAT(answers, HasSubstr("(0008,0056) CS [ONLINE]"));

    const fs::path received = scratch.Path() / "received";
    fs::create_directories(received);
    const auto [getStatus, got] = RunTool(
        Tool("getscu", "-S -od '" + received.string() + "' -k QueryRetrieveLevel=STUDY -k StudyInstanceUID=" + study));
    EXPECT_EQ(getStatus, 0) << got;
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(received)) files.push_back(e.path());
    // Fatal, because files[0] is read next.
    ASSERT_EQ(files.size(), 1u) << got;
    const auto [dumpStatus, dump] = RunTool("dcmdump -q '" + files[0].string() + "'");
    // The JPEG arrives wrapped as a Secondary Capture; dcmdump prints the SOP class by name.
    EXPECT_THAT(dump, HasSubstr("(0008,0016) UI =SecondaryCaptureImageStorage"));
    EXPECT_THAT(dump, HasSubstr(study));
}

TEST_F(CloudBridgeOverTheListenerTest, TheCloudIsAskedOnlyForWhatTheHubDoesNotHoldAndOncePerRequest) {
    const std::string held = "1.2.826.0.1.3680043.10.92.1";
    StoreHeld(held, 2);
    // The practice's cloud holds another image of that study, and another study.
    const std::string patient = AddPatient("Cloud", "Carla", "EMR-C");
    AddRecent(patient, "Cloud");
    const std::string jpeg = Encoded(ImagingFixtures::Quadrants(40, 30), "jpeg");
    // This image shares the held study's UID but sits in series ".2", so a study retrieve that
    // also asked the cloud could show up as a third file.
    SetTags(AddImage(patient, "DCM", {{"ImgUrl", Serve("a.jpg", jpeg)}}), held, held + ".2", held + ".2.1");
    const std::string other = "1.2.826.0.1.3680043.10.93.1";
    SetTags(AddImage(patient, "DCM", {{"ImgUrl", Serve("b.jpg", jpeg)}}), other, other + ".1", other + ".1.1");

    const auto get = [&](const std::string& name, const std::string& keys) {
        const auto got = Get(name, keys);
        EXPECT_EQ(got.Status, 0) << got.Output;
        return got.Files;
    };
    const auto recentCalls = [&] { return cloud.RequestsTo("GET", "/Patient/v2/recent").size(); };
    // Seeding may already have left requests on record, so the check below compares with this
    // count instead of zero.
    const auto before = cloud.Requests().size();
    // What the hub holds answers the study, or the instances named, without the cloud.
    EXPECT_EQ(get("study", "-k QueryRetrieveLevel=STUDY -k StudyInstanceUID=" + held).size(), 2u);
    // The backslash separates two values of one key: the instances ending in .1.1.1 and .1.1.2,
    // which StoreHeld made.
    EXPECT_EQ(get("images", "-k QueryRetrieveLevel=IMAGE -k StudyInstanceUID=" + held + " -k SeriesInstanceUID=" +
                                held + ".1 -k 'SOPInstanceUID=" + held + ".1.1.1\\" + held + ".1.1.2'")
                  .size(),
              2u);
    EXPECT_EQ(cloud.Requests().size(), before) << "no cloud call for instances the hub holds";

    // Two studies, one held and one not: one ask, for the one not held, reading the lists once.
    EXPECT_EQ(get("two", "-k QueryRetrieveLevel=STUDY -k 'StudyInstanceUID=" + held + "\\" + other + "'").size(), 3u);
    // The total for the whole test: the two retrieves before made no cloud request, so the single
    // call belongs to this one.
    EXPECT_EQ(recentCalls(), 1u);
    const auto lines = SupportLines("DicomRetrieve");
    // The trailing space marks the end of the UID, so a longer UID or a list of both studies does
    // not match.
    EXPECT_TRUE(AnyLineContains(lines, "studyInstanceUid=" + other + " ")) << "the ask names the study not held";
    EXPECT_FALSE(AnyLineContains(lines, "stage=cloud-materialize-materialized level=STUDY studyInstanceUid=" + held));
}

// Checks both sides of a cancel: the requester gets its final answer while the cloud call is still
// held, and the ask left behind stops once that call is let go.
TEST_F(CloudBridgeOverTheListenerTest, ACancelDuringASlowCloudAnswerEndsTheRetrievePromptly) {
    auto hold = std::make_shared<TestKit::CloudHold>();
    const auto responses = CancelledMoveWhileTheCloudIsHeld(hold);
    const auto took = std::chrono::steady_clock::now() - cancelAt;
    // Exactly one response: no pending one before it, no sub-operations counted and no list of
    // failed instances.
    EXPECT_THAT(responses, ElementsAre("fe00 r0 c0 f0 w0"));
    EXPECT_LT(took, std::chrono::seconds(10));
    EXPECT_FALSE(hold->Released()) << "answered while the cloud had not";

    // The ask that was under way ends at its next call instead of listing the patients. The
    // wait is long: on a loaded machine the worker and the log's writer are slow to run, and
    // the held call itself may have timed out meanwhile (the ask then finds no patient); only
    // an ask that goes on to the images, or never ends, is a failure here.
    hold->Release();
    // Up to 1200 rounds of 50 ms, a minute in all. Either stage shows that the ask has ended, so
    // the check on image requests below is made after it and not while it might still be running.
    bool ended = false;
    for (int i = 0; i < 1200 && !ended; ++i) {
        const auto lines = SupportLines("DicomRetrieve");
        ended = AnyLineContains(lines, "stage=cloud-materialize-stopped") ||
                AnyLineContains(lines, "stage=cloud-materialize-unavailable");
        if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(ended) << ::testing::PrintToString(SupportLines("DicomRetrieve"));
    EXPECT_TRUE(cloud.RequestsTo("GET", "/Image").empty());
}

// With the bound at 1 s and the cloud held, a retrieve must send what the hub holds and report the
// rest as failed. The same is then tried for a study the hub does not hold.
TEST_F(CloudBridgeOverTheListenerTest, ACloudAskPastItsBoundLeavesTheHeldInstancesSentAndTheRetrieveIncomplete) {
    const std::string held = "1.2.826.0.1.3680043.10.95.1";
    const std::string other = "1.2.826.0.1.3680043.10.96.1";
    StoreHeld(held, 2);
    const std::string patient = AddPatient("Cloud", "Carla", "EMR-C");
    AddRecent(patient, "Cloud");
    SetTags(AddImage(patient, "DCM", {{"ImgUrl", Serve("o.jpg", Encoded(ImagingFixtures::Quadrants(40, 30), "jpeg"))}}),
            other, other + ".1", other + ".1.1");
    DicomCloudAsks::SetBoundForTesting(std::chrono::seconds(1));
    const struct {
        std::string Studies;
        size_t Received;
        const char* Final;
    } cases[] = {
        // What the hub holds is sent; the study the cloud did not give in time is one failure.
        {held + "\\" + other, 2, "Received C-GET Response (Warning: SubOperationsCompleteOneOrMoreFailures)"},
        {other, 0, "Received C-GET Response (Refused: OutOfResourcesSubOperations)"},
    };
    // Numbers the folders (get1, get2) and the timeout lines expected so far: the second case
    // waits for two lines, so the first case's line cannot satisfy it.
    size_t asked = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Studies);
        // A hold of its own for each case, because the previous one has been released by the end
        // of its round.
        auto hold = std::make_shared<TestKit::CloudHold>();
        cloud.InjectFault("GET", "/Patient/v2/recent", TestKit::CloudFault::Held(hold));
        const auto started = std::chrono::steady_clock::now();
        const auto got =
            Get("get" + std::to_string(++asked), "-k QueryRetrieveLevel=STUDY -k 'StudyInstanceUID=" + c.Studies + "'");
        const auto took = std::chrono::steady_clock::now() - started;
        EXPECT_TRUE(hold->Arrived()) << "the cloud was asked";
        EXPECT_FALSE(hold->Released()) << got.Output;
        EXPECT_EQ(got.Files.size(), c.Received) << got.Output;
        EXPECT_THAT(got.Output, HasSubstr(c.Final));
        // One failure in both cases: the missing study counts once, whether or not two held
        // instances were sent beside it.
        EXPECT_THAT(got.Output, HasSubstr("Number of Failed Suboperations    : 1"));
        EXPECT_LT(took, std::chrono::seconds(40)) << "well within the requester's DIMSE time-out of 60 s";
        EXPECT_TRUE(AwaitLines("DicomRetrieve", "stage=cloud-timeout level=STUDY", asked));
        // Released only after the checks, so that the answer and the timeout line are shown to
        // come without the cloud's reply.
        hold->Release();
    }
    EXPECT_TRUE(cloud.RequestsTo("GET", "/Image").empty()) << "no ask goes on past the bound";
}

// The query counterpart of the cancelled move: the study key is empty, and the one line expected
// is the bare status, since find responses carry no sub-operation counts.
TEST_F(CloudBridgeOverTheListenerTest, ACancelDuringASlowCloudDiscoveryEndsTheQueryAtOnce) {
    auto hold = std::make_shared<TestKit::CloudHold>();
    const auto responses =
        CancelledWhileTheCloudIsHeld(hold, UID_FINDStudyRootQueryRetrieveInformationModel, DIMSE_C_FIND_RQ, "");
    const auto took = std::chrono::steady_clock::now() - cancelAt;
    EXPECT_THAT(responses, ElementsAre("fe00"));
    EXPECT_LT(took, std::chrono::seconds(15));
    EXPECT_FALSE(hold->Released()) << "answered while the cloud had not";
    EXPECT_TRUE(AwaitLines("DicomQuery", "stage=cancelled level=STUDY"));
    hold->Release();
}

// A query differs from a retrieve when the cloud is late: the local match is returned and the
// final status is still success, with the timeout visible only in the support log.
TEST_F(CloudBridgeOverTheListenerTest, ACloudDiscoveryPastItsBoundAnswersTheLocalMatchesThenSuccess) {
    const std::string held = "1.2.826.0.1.3680043.10.97.1";
    StoreHeld(held, 1);
    AddRecent(AddPatient("Cloud", "Carla", "EMR-C"), "Cloud");
    auto hold = std::make_shared<TestKit::CloudHold>();
    cloud.InjectFault("GET", "/Patient/v2/recent", TestKit::CloudFault::Held(hold));
    // Shortened before the query so that the bound, and not the release of the hold, lets the
    // query finish.
    DicomCloudAsks::SetBoundForTesting(std::chrono::seconds(1));
    const auto started = std::chrono::steady_clock::now();
    const auto [status, found] = RunTool(Tool("findscu", "-S -k QueryRetrieveLevel=STUDY -k StudyInstanceUID"));
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_TRUE(hold->Arrived()) << "the cloud was asked";
    EXPECT_FALSE(hold->Released()) << found;
    EXPECT_EQ(status, 0) << found;
    EXPECT_THAT(found, HasSubstr(held));
    EXPECT_THAT(found, HasSubstr("Received Final Find Response (Success)"));
    EXPECT_LT(took, std::chrono::seconds(15)) << "well within the requester's DIMSE time-out of 60 s";
    EXPECT_TRUE(AwaitLines("DicomQuery", "stage=cloud-timeout level=STUDY"));
    hold->Release();
}

// Uses one held ask for two stops. The first has a bound too short for it and must leave it
// running; the second has ample time and must wait until it ends.
TEST_F(CloudBridgeOverTheListenerTest, TheListenerStopEndsTheCloudAsksItLeftBehindWithinItsBound) {
    auto hold = std::make_shared<TestKit::CloudHold>();
    EXPECT_THAT(CancelledMoveWhileTheCloudIsHeld(hold), ElementsAre("fe00 r0 c0 f0 w0"));
    // The move has been answered, but its ask is still inside the held call. Everything below
    // depends on that one live ask, hence the fatal check.
    ASSERT_EQ(DicomCloudAsks::Instance().Live(), 1);

    // An ask that outlasts the stop's bound is left, and said; the listener comes back.
    DicomCloudAsks::SetStopBoundForTesting(std::chrono::milliseconds(200));
    // Replaces the pause of a restart with nothing, so the test does not sit through it.
    DicomReceiver::SetRestartDelayForTesting([](std::chrono::milliseconds) {});
    ASSERT_TRUE(DicomReceiver::Instance().Restart().IsListening());
    // The same ask is still counted after the restart, so the second stop has something to wait
    // for.
    EXPECT_EQ(DicomCloudAsks::Instance().Live(), 1);
    EXPECT_TRUE(AwaitLines("DicomRetrieve", "stage=listener-stop detail=cloud-asks-still-running count=1"));

    // Within the bound the stop waits for the ask it told to stop, which ends at its call's answer.
    DicomCloudAsks::SetStopBoundForTesting(std::chrono::seconds(120));
    // Runs on its own thread, because the stop waits for the ask and the ask waits for the release
    // further down; on one thread neither would move.
    auto stopping = std::async(std::launch::async, [] { return DicomReceiver::Instance().StopAsync(); });
    // Still unfinished after half a second, the stop is seen to be waiting while the call is held.
    EXPECT_EQ(stopping.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout)
        << "the stop did not wait for the cloud ask";
    hold->Release();
    ASSERT_EQ(stopping.wait_for(std::chrono::seconds(90)), std::future_status::ready);
    // Read after the stop has returned, when the ask it waited for must be gone from the count.
    EXPECT_EQ(DicomCloudAsks::Instance().Live(), 0);
    EXPECT_TRUE(cloud.RequestsTo("GET", "/Image").empty());
}

} // namespace
