/*
 * Exercises a running DICOM listener from the requester's side and checks how it answers C-FIND,
 * C-GET and C-MOVE. The fixture starts the listener on a free loopback port, fills its index
 * through storescu and waits for the background pool, after which a test sends requests and
 * compares three things: the responses, the files that arrived and the log lines of a category.
 * Requests come from DCMTK's command line tools, from a scripted SCU, from DCMTK's association
 * layer or from hand-built PDUs, depending on how much of the exchange a test must control. The
 * listener, its settings, its handlers and several test hooks are process-wide, so what SetUp
 * installs TearDown has to take back in an order that leaves no request in service. Log checks
 * often look at the last line or at the whole list, so the order of requests within a test
 * matters.
 */
#include "dicomhub/DicomHubFixture.h"
#include "dicomhub/DicomPdu.h"
#include "dicomhub/TlsPeers.h"
#include "dicomhub/OrthancPeer.h"

#include "appcore/App.h"
#include "cloud/settings/ConfigService.h"
#include "dicomhub/network/DicomReceiver.h"
#include "dicomhub/repository/LocalDicomAnsweredIntakes.h"
#include "dicomhub/repository/LocalDicomRepositoryService.h"
#include "dicomhub/services/DicomStorageCommitmentHandler.h"
#include "dicomhub/services/LocalDicomStorageCommitmentService.h"
#include "dicomhub/services/StorageCommitmentPeers.h"
#include "dicomhub/services/CancellingScu.h"
#include "dicomhub/services/DicomQueryRetrieveServices.h"
#include "dicomhub/services/LocalDicomRetrieveService.h"
#include "dicomhub/services/LocalDicomModalityWorklistService.h"
#include "dicomhub/settings/DicomConfigService.h"
#include "platform/imaging/DicomCheckedRead.h"
#include "platform/runtime/ThreadPool.h"
#include "platform/storage/ApplicationData.h"
#include "platform/storage/FutureAccessList.h"
#include "platform/storage/StorageFolder.h"
#include "platform/xaml/HeadlessDialogService.h"
#include "support/HostileDicom.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctk.h>
#include <dcmtk/dcmnet/scu.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <sstream>
#include <regex>

namespace fs = std::filesystem;
using TalWinRT::DicomConfigService;
using TalWinRT::DicomReceiver;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

using HubTest::AimAtListener;
using HubTest::CancellingScu;

// StoreAll forces this storage class on its instances and the scripted requesters negotiate it.
// Files written by getscu and storescp are therefore looked up as "SC." followed by the SOP
// Instance UID. With another class here that prefix would no longer fit.
constexpr const char* kSecondaryCapture = "1.2.840.10008.5.1.4.1.1.7";

// A C-GET requester on DCMTK's SCU that answers every C-STORE with a status of its choice
// and keeps the C-GET responses.
class ScriptedGetScu : public DcmSCU {
public:
    // beforeAnswer may be left empty. When given, it runs once per C-STORE, inside the C-GET call
    // and before the answer goes out, so it can hold the listener waiting or send a cancel at a
    // known point.
    explicit ScriptedGetScu(Uint16 storeStatus, std::function<void(ScriptedGetScu&)> beforeAnswer = {})
        : mStoreStatus(storeStatus), mBeforeAnswer(std::move(beforeAnswer)) {}
    // Raised before the hook runs, so a hook sees 1 while the first store is still unanswered.
    int Stores = 0;
    // SOP Instance UIDs in order of arrival, which lets a test check the sending order and not
    // just the set.
    std::vector<std::string> Sops;
    // Has to be set after negotiation and before the C-GET is sent, because Cancel may be called
    // from the hook while that request is still running. The 0 it starts with is no valid
    // presentation context ID, as those are odd numbers from 1.
    T_ASC_PresentationContextID GetContext = 0;
    // Asks the hub to stop the C-GET under way.
    void Cancel() { EXPECT_TRUE(sendCANCELRequest(GetContext).good()); }

protected:
    // Called by DcmSCU for each C-STORE that arrives during sendCGETRequest. It records the
    // instance, runs the hook and hands back the scripted status, which DcmSCU then sends as the
    // answer.
    OFCondition handleSTORERequest(const T_ASC_PresentationContextID, DcmDataset* incoming, OFBool& goOn,
                                   Uint16& status) override {
        // The UID is copied into Sops before the data set is deleted, since the data set is
        // released here and nothing of it may be used afterwards.
        OFString sop;
        incoming->findAndGetOFString(DCM_SOPInstanceUID, sop);
        Sops.push_back(sop.c_str());
        delete incoming;
        ++Stores;
        if (mBeforeAnswer) {
            mBeforeAnswer(*this);
        }
        // Goes on whatever the status is. A refused store must not end the session, because the
        // tests want to see the listener carry on with the remaining instances and count each
        // refusal.
        goOn = OFTrue;
        status = mStoreStatus;
        return EC_Normal;
    }

private:
    Uint16 mStoreStatus;
    std::function<void(ScriptedGetScu&)> mBeforeAnswer;
};


// The listener on a loopback port with the hub settings, the retained repository and the
// query/retrieve services as they run; instances arrive through storescu.
class DicomQueryRetrieveTest : public HubTest::HubFixture {
protected:
    // The singletons are reset first so that nothing of an earlier test carries over, then the
    // settings, the inbox, the capture pipeline and the handlers are put in place, and the
    // listener starts last. Started earlier, it could accept a request with the port, the folder
    // or a handler still missing.
    void SetUp() override {
        HubFixture::SetUp();
        DicomReceiver::ResetInstance();
        DicomConfigService::ResetForTesting();
        TalWinRT::ConfigService::ResetState();
        Platform::Xaml::IDialogService::SetInstance(dialogs);
        port = HubTest::FreeLoopbackPort();
        Platform::Storage::ApplicationData::LocalSettings().Insert(
            DicomConfigService::DICOM_PORT_TOKEN, Platform::Storage::ApplicationDataContainer::Value(port));
        fs::create_directories(scratch.Path() / "inbox");
        Platform::Storage::FutureAccessList::Instance().AddOrReplace(
            TalWinRT::ConfigService::kInboxRootToken, Platform::Storage::StorageFolder(scratch.Path() / "inbox"));
        DicomReceiver::SetCapturePipeline(std::make_shared<HubTest::AcceptingCapture>());
        TalWinRT::DicomQueryRetrieveServices::Register();
        // A fatal failure here makes GoogleTest skip the test body, while TearDown still runs.
        // TearDown must therefore cope with a listener that did not come up and a destination that
        // was not started.
        ASSERT_TRUE(DicomReceiver::Instance().Start().IsListening());
        // Lets work queued by the start finish, so that a test begins with an idle pool and its
        // own log lines are not mixed with those of the start.
        Platform::Runtime::ThreadPool::Default()->WaitIdle();
    }
    // The listener goes first and the pool is drained next, so that no request is in service when
    // handlers, pipeline and settings are taken away. Limits and the cloud hook are reset for
    // every test though few change them: the hook can capture the fixture by reference and must
    // not outlive it.
    void TearDown() override {
        DicomReceiver::ResetInstance();
        Platform::Runtime::ThreadPool::Default()->WaitIdle();
        DicomReceiver::SetListenerLimits({});
        TalWinRT::LocalDicomRetrieveService::SetCloudMaterialization(nullptr);
        // Empty unless StartDestination ran. Without the test a bare kill command would be run.
        if (!destinationPid.empty()) {
            HubTest::Run("kill " + destinationPid);
        }
        TalWinRT::DicomQueryRetrieveServices::Unregister();
        DicomReceiver::SetCapturePipeline(nullptr);
        DicomConfigService::ResetForTesting();
        TalWinRT::ConfigService::ResetState();
        Platform::Xaml::IDialogService::SetInstance(nullptr);
        HubFixture::TearDown();
    }

    std::string Peer() const { return "127.0.0.1 " + std::to_string(port); }
    // Two bounds apply. The tool's own connection, ACSE and DIMSE timeouts are 60 seconds, and
    // timeout ends the process after 120 seconds, with a kill one second later if it does not
    // stop. A tool ended that way returns a nonzero exit code, so a hang shows up as a failed exit
    // check. The trailing space lets callers append options directly.
    static std::string Bounded(const std::string& tool) {
        return "timeout -k 1 120 " + tool + " -to 60 -ta 60 -td 60 ";
    }

    // Sends instances to the listener; they are retained and indexed.
    void StoreAll(const std::vector<HubTest::Instance>& instances) {
        // All files go to one storescu call and so over one association, in the order of the
        // vector. They are numbered in1.dcm, in2.dcm and so on from 1 in each call, so a second
        // call in the same test writes over the files of the first, which have been sent by then.
        std::string cmd = Bounded("storescu") + "-aet MODALITY -aec STORESCP " + Peer();
        int n = 0;
        for (auto inst : instances) {
            // The loop works on a copy, so the caller's instances keep the class they had.
            inst.SopClass = kSecondaryCapture;
            cmd +=
                " '" + HubTest::WriteDicom(scratch.Path() / ("in" + std::to_string(++n) + ".dcm"), inst).string() + "'";
        }
        const auto r = HubTest::Run(cmd);
        ASSERT_EQ(r.ExitCode, 0) << r.Output;
        // The tool returns once its stores are answered, but the index row is written after the
        // answer. Without this wait a test reading the table or a log could run ahead of the
        // registration.
        Platform::Runtime::ThreadPool::Default()->WaitIdle();
    }
    // The comment element takes the SOP Instance UID, so two instances of one series differ in
    // their content as well as in their identifiers, and a dump comparison would notice if one
    // were sent in place of the other.
    static HubTest::Instance Inst(const std::string& sop, const std::string& study, const std::string& series,
                                  const std::string& patientId, const std::string& date, int instanceNumber) {
        HubTest::Instance i;
        i.Sop = sop;
        i.Study = study;
        i.Series = series;
        i.PatientId = patientId;
        i.StudyDate = date;
        i.InstanceNumber = std::to_string(instanceNumber);
        i.Comment = sop;
        return i;
    }
    // The model is -S for study root, -P for patient root or -W for worklist. The keys are pasted
    // into a shell command line as they stand, so a value with a backslash or a space has to bring
    // its own quotes. The -v is needed because All and several checks read the responses from the
    // verbose output.
    HubTest::CommandResult Find(const std::string& keys, const std::string& model = "-S") {
        return HubTest::Run(Bounded("findscu") + "-v -aet QUERIER -aec STORESCP " + model + " " + keys + " " + Peer());
    }
    // The query output ends in a newline, which would make the path name a file that does not
    // exist, so trailing line ends are cut. With no row for the UID the result is an empty string.
    std::string RetainedPath(const std::string& sop) {
        std::string path = Sql("SELECT file_path FROM dicom_instances WHERE sop_instance_uid='" + sop + "';");
        while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) {
            path.pop_back();
        }
        return path;
    }
    // The data set as dcmdump prints it, without the file meta information.
    static std::string DataSetDump(const fs::path& file) {
        // Drops the group 0002 lines and the headings with "Dicom-", because the receiving side
        // writes its own file meta information and those lines may differ between two copies of
        // one data set. A line starting "(0002,0010)" goes and one starting "(0008,0018)" stays.
        // The search is tied to the start of the line, so a data set value that happens to contain
        // "(0002," does not drop its line.
        const auto r = HubTest::Run("dcmdump -q '" + file.string() + "'");
        std::string out;
        std::istringstream in(r.Output);
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("(0002,", 0) != 0 && line.find("Dicom-") == std::string::npos) {
                out += line + "\n";
            }
        }
        return out;
    }
    // Matches of a regular expression in the text, in order.
    // Only the responses count, not the request findscu echoes first.
    static std::vector<std::string> All(const std::string& output, const std::string& pattern) {
        // Gives the text of the first group of each match, so a pattern must have one. Output
        // without a response yields an empty vector, which fails a comparison instead of matching
        // the echoed request. The UID patterns used with it read digits and dots and then skip up
        // to the bracket, as a UID of odd length is padded.
        std::vector<std::string> out;
        const auto at = output.find("Find Response:");
        const std::string text = at == std::string::npos ? std::string() : output.substr(at);
        const std::regex re(pattern);
        for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it) {
            out.push_back((*it)[1].str());
        }
        return out;
    }

    // The title given here is what a test then names as the move destination. The entry needs the
    // move-destination service as well as host and port, since it is the registration the hub
    // consults before it sends anything.
    void RegisterDestination(const std::string& aeTitle, int destinationPort) {
        TalWinRT::Entities::DicomRemoteApplicationEntity e;
        e.AETitle = aeTitle;
        e.Host = "127.0.0.1";
        e.Port = destinationPort;
        e.AllowedServices = {"move-destination"};
        DicomConfigService::UpsertRegisteredDicomRemoteApplicationEntity(e);
    }
    // A storescp of DCMTK writing what arrives into dir; answers echoes once it listens.
    int StartDestination(const std::string& aeTitle, const fs::path& dir) {
        // The log goes to the parent of the receiving directory, for example dest/storescp.log
        // beside dest/in. Inside dir it would be counted by the tests that count the files
        // received.
        fs::create_directories(dir);
        const int p = HubTest::FreeLoopbackPort();
        const auto r = HubTest::Run("storescp -aet " + aeTitle + " -od '" + dir.string() + "' " + std::to_string(p) +
                                    " > '" + (dir.parent_path() / "storescp.log").string() + "' 2>&1 & echo $!");
        // The shell starts storescp in the background and prints its process ID, whose first line
        // is kept for TearDown to kill.
        destinationPid = r.Output.substr(0, r.Output.find('\n'));
        // Each attempt is a complete C-ECHO, so a port is returned once the receiver really
        // answers and not just when the process exists. If no attempt succeeds a failure is
        // recorded and the port is still returned, so the test goes on and its later checks show
        // what follows from that.
        for (int attempt = 0; attempt < 600; ++attempt) {
            if (HubTest::Run("echoscu -to 5 -aec " + aeTitle + " 127.0.0.1 " + std::to_string(p)).ExitCode == 0) {
                return p;
            }
        }
        ADD_FAILURE() << "storescp did not come up";
        return p;
    }

    // Chosen anew for each test in SetUp. Each requester here, from the tools to the raw peer,
    // aims at it.
    int port = 0;
    // Holds one process, so a test should call StartDestination once. A second call would replace
    // the ID and TearDown would end just the later receiver.
    std::string destinationPid;
    std::shared_ptr<Platform::Xaml::HeadlessDialogService> dialogs =
        std::make_shared<Platform::Xaml::HeadlessDialogService>();
};

// The study with one instance is stored first and the one with two instances second, while the
// answers are expected the other way round, so arrival order cannot pass for sorting. The study
// dated 20231231 comes before the one dated 20240301, and the counts 2 and 1 follow that same
// order.
TEST_F(DicomQueryRetrieveTest, FindAnswersEachLevelWithItsKeysCountsAndOrder) {
    StoreAll({Inst("1.2.826.0.1.3680043.10.7.1", "1.2.826.0.1.3680043.10.8.2", "1.2.826.0.1.3680043.10.9.21", "PAT-2",
                   "20240301", 1),
              Inst("1.2.826.0.1.3680043.10.7.2", "1.2.826.0.1.3680043.10.8.1", "1.2.826.0.1.3680043.10.9.11", "PAT-1",
                   "20231231", 1),
              Inst("1.2.826.0.1.3680043.10.7.3", "1.2.826.0.1.3680043.10.8.1", "1.2.826.0.1.3680043.10.9.11", "PAT-1",
                   "20231231", 2)});

    const auto studies = Find("-k QueryRetrieveLevel=STUDY -k PatientID=* -k StudyInstanceUID "
                              "-k NumberOfStudyRelatedInstances");
    EXPECT_EQ(studies.ExitCode, 0) << studies.Output;
    EXPECT_THAT(All(studies.Output, R"(\(0020,000d\) UI \[([0-9.]+)[^\]]*\])"),
                ElementsAre("1.2.826.0.1.3680043.10.8.1", "1.2.826.0.1.3680043.10.8.2"));
    EXPECT_THAT(All(studies.Output, R"(\(0020,1208\) IS \[(\d+) ?\])"), ElementsAre("2", "1"));
    EXPECT_THAT(studies.Output, Not(HasSubstr("(0008,0056)"))); // local results carry no availability
    // Checked before the next Find, because ElementsAre takes the whole list and further queries
    // add lines. The lines name the keys in tag order and leave out their values. PatientID counts
    // as a filter although its value was the universal "*".
    EXPECT_THAT(LogMessages("DicomQuery"),
                ElementsAre("stage=request level=STUDY filters=PatientID requestedKeys=QueryRetrieveLevel,PatientID,"
                            "StudyInstanceUID,NumberOfStudyRelatedInstances detail=n/a",
                            "stage=completed level=STUDY filters=PatientID requestedKeys=QueryRetrieveLevel,PatientID,"
                            "StudyInstanceUID,NumberOfStudyRelatedInstances matchCount=2 "
                            "detail=sources=retained-local/local-retained=2"));

    // A patient carries only its own keys and counts (patient root model).
    const auto patients = Find("-k QueryRetrieveLevel=PATIENT -k PatientID=PAT-1", "-P");
    // PAT-1 owns one study with two instances, so the patient's instance count is 2, padded to "2
    // " as a value of odd length. No Study Instance UID may appear, since it belongs to a lower
    // level.
    EXPECT_THAT(All(patients.Output, R"(\(0010,0020\) LO \[([^\] ]+) ?\])"), ElementsAre("PAT-1"));
    EXPECT_THAT(patients.Output, HasSubstr("(0020,1204) IS [2 ]"));
    EXPECT_THAT(patients.Output, Not(HasSubstr("(0020,000d)")));

    const auto series = Find("-k QueryRetrieveLevel=SERIES -k StudyInstanceUID=1.2.826.0.1.3680043.10.8.1");
    EXPECT_THAT(All(series.Output, R"(\(0020,000e\) UI \[([0-9.]+)[^\]]*\])"),
                ElementsAre("1.2.826.0.1.3680043.10.9.11"));
    EXPECT_THAT(series.Output, HasSubstr("(0020,1209) IS [2 ]"));

    const auto images = Find("-k QueryRetrieveLevel=IMAGE -k StudyInstanceUID=1.2.826.0.1.3680043.10.8.1 "
                             "-k SeriesInstanceUID=1.2.826.0.1.3680043.10.9.11");
    EXPECT_THAT(All(images.Output, R"(\(0008,0018\) UI \[([0-9.]+)[^\]]*\])"),
                ElementsAre("1.2.826.0.1.3680043.10.7.2", "1.2.826.0.1.3680043.10.7.3"));
}

// Two studies that differ in date, accession number and modality, of which one alone has a time
// and a description. Each case can then be told apart by which study comes back.
TEST_F(DicomQueryRetrieveTest, FindMatchesRangesListsAndEveryIndexedKeyAndAnswersEachRequestedKey) {
    auto first = Inst("1.2.826.0.1.3680043.10.7.1", "1.2.826.0.1.3680043.10.8.1", "1.2.826.0.1.3680043.10.9.11",
                      "PAT-1", "20240115", 1);
    first.Attributes = {{"StudyTime", "093015"}, {"AccessionNumber", "ACC-1"}, {"StudyDescription", "Retina"}};
    auto second = Inst("1.2.826.0.1.3680043.10.7.2", "1.2.826.0.1.3680043.10.8.2", "1.2.826.0.1.3680043.10.9.21",
                       "PAT-2", "20230601", 1);
    second.Modality = "OPT";
    second.Attributes = {{"AccessionNumber", "ACC-2"}};
    StoreAll({first, second});
    const std::string study = R"(\(0020,000d\) UI \[([0-9.]+)[^\]]*\])";
    // The open range has just an upper bound, so 20230601 matches and 20240115 does not. The time
    // range holds 093015, which lies between 09:30 and 09:31. CT\OPT matches on OPT alone, as one
    // value of a list is enough, and "ret*" finds "Retina", so case does not count. The list of
    // dates gives the order away: study 8.2 comes first because it is dated earlier, though its
    // UID sorts second.
    const struct {
        const char* Name;
        std::string Keys;
        std::vector<std::string> Studies;
    } cases[] = {
        {"a date range", "-k StudyDate=20240101-20241231", {"1.2.826.0.1.3680043.10.8.1"}},
        {"an open date range", "-k StudyDate=-20231231", {"1.2.826.0.1.3680043.10.8.2"}},
        {"a list of dates",
         "-k 'StudyDate=20230601\\20240115'",
         {"1.2.826.0.1.3680043.10.8.2", "1.2.826.0.1.3680043.10.8.1"}},
        {"a time range", "-k StudyTime=0930-0931", {"1.2.826.0.1.3680043.10.8.1"}},
        {"an accession number", "-k AccessionNumber=ACC-2", {"1.2.826.0.1.3680043.10.8.2"}},
        {"modalities in study", "-k 'ModalitiesInStudy=CT\\OPT'", {"1.2.826.0.1.3680043.10.8.2"}},
        {"a study description pattern", "-k StudyDescription=ret*", {"1.2.826.0.1.3680043.10.8.1"}},
    };
    for (const auto& c : cases) {
        const auto r = Find("-k QueryRetrieveLevel=STUDY " + c.Keys);
        EXPECT_EQ(r.ExitCode, 0) << r.Output;
        EXPECT_EQ(All(r.Output, study), c.Studies) << c.Name << "\n" << r.Output;
    }

    // Each requested key comes back, with the value the hub holds or empty, and so do the
    // level's required keys that were not asked for.
    const auto keys = Find("-k QueryRetrieveLevel=STUDY -k AccessionNumber=ACC-1 -k StudyDescription "
                           "-k ModalitiesInStudy -k PatientBirthDate -k InstanceAvailability -k ReferringPhysicianName");
    EXPECT_THAT(keys.Output, AllOf(HasSubstr("(0008,1030) LO [Retina]"), HasSubstr("(0008,0061) CS [OP]"),
                                   HasSubstr("(0008,0030) TM [093015]"), HasSubstr("(0008,0056) CS [ONLINE]"),
                                   HasSubstr("(0010,0030) DA (no value available)"),
                                   HasSubstr("(0008,0090) PN (no value available)"),
                                   HasSubstr("(0020,0010) SH (no value available)")));
    EXPECT_THAT(keys.Output, HasSubstr("Find Response: 1 (Pending)"));

    // A key the hub cannot match is not silently dropped: the matches carry the warning
    // status and leave it out.
    const auto unmatched = Find("-k QueryRetrieveLevel=STUDY -k AccessionNumber=ACC-1 -k ReferringPhysicianName=SMITH");
    EXPECT_EQ(All(unmatched.Output, study), std::vector<std::string>{"1.2.826.0.1.3680043.10.8.1"});
    // The request echoed by findscu contains the Referring Physician tag itself, so just the text
    // from the first response on is searched. If there is no response, find gives npos and the
    // minimum turns it into the size, so substr returns an empty string instead of throwing.
    const std::string answers = unmatched.Output.substr(std::min(unmatched.Output.find("Find Response:"),
                                                                 unmatched.Output.size()));
    EXPECT_THAT(answers, AllOf(HasSubstr("Find Response: 1 (Pending: WarningUnsupportedOptionalKeys)"),
                               Not(HasSubstr("(0008,0090)"))));
}

// Values are indexed in UTF-8 from each instance's own character set and a query is read
// in the set it declares, so a name is found whatever set either side used.
TEST_F(DicomQueryRetrieveTest, FindMatchesNamesAcrossCharacterSetsAndAnswersInUtf8) {
    // One patient for each character set, so the Patient ID alone tells which name matched. All
    // three have the same study date and plain ASCII identifiers, so nothing but the name
    // separates them in the queries below.
    auto latin1 = Inst("1.2.826.0.1.3680043.10.7.1", "1.2.826.0.1.3680043.10.8.1", "1.2.826.0.1.3680043.10.9.11",
                       "PAT-1", "20240115", 1);
    // Written as bytes of the declared set, not of the source file's encoding. A hex escape takes
    // in every hex digit that follows, so a name with a letter from a to f right after an escape
    // would need the literal split in two.
    latin1.PatientName = "M\xFCller^J\xFCrgen";
    latin1.Attributes = {{"SpecificCharacterSet", "ISO_IR 100"}};
    auto cyrillic = Inst("1.2.826.0.1.3680043.10.7.2", "1.2.826.0.1.3680043.10.8.2", "1.2.826.0.1.3680043.10.9.21",
                         "PAT-2", "20240115", 1);
    cyrillic.PatientName = "\xBB\xEE\xDA\xE1\xE2\xDE\xD9^\xBD\xD8\xDA\xDE\xDB\xD0\xD9"; // Люкстой^Николай
    cyrillic.Attributes = {{"SpecificCharacterSet", "ISO_IR 144"}};
    auto japanese = Inst("1.2.826.0.1.3680043.10.7.3", "1.2.826.0.1.3680043.10.8.3", "1.2.826.0.1.3680043.10.9.31",
                         "PAT-3", "20240115", 1);
    // The escape sequences switch to the two-byte Japanese set and back. The name returns to ASCII
    // before each ^ and =, because these delimiters are read in the initial character set and
    // would otherwise be taken for half of a two-byte character.
    japanese.PatientName = "Yamada^Tarou=\x1b$B;3ED\x1b(B^\x1b$BB@O:\x1b(B=\x1b$B$d$^$@\x1b(B^\x1b$B$?$m$&\x1b(B";
    // The empty first value stands for the default repertoire, in which the text starts. The
    // second value names the set the escape sequences may switch to.
    japanese.Attributes = {{"SpecificCharacterSet", "\\ISO 2022 IR 87"}};
    StoreAll({latin1, cyrillic, japanese});
    const std::string patient = R"(\(0010,0020\) LO \[([^\] ]+) ?\])";
    // The second case queries in the same set the instance was stored in and still expects the
    // UTF-8 spelling back, so the answer's encoding does not follow the request's. The wildcard
    // cases check more than they ask: the Cyrillic query gives two letters and the expected answer
    // holds the whole family name.
    const struct {
        const char* Name;
        std::string Keys;
        std::string Patient;
        std::string Answer;
    } cases[] = {
        {"Latin-1 by UTF-8", "-k 'SpecificCharacterSet=ISO_IR 192' -k 'PatientName=M\xC3\xBCller*'", "PAT-1",
         "M\xC3\xBCller^J\xC3\xBCrgen"},
        {"Latin-1 by Latin-1", "-k 'SpecificCharacterSet=ISO_IR 100' -k 'PatientName=M\xFCller^J\xFCrgen'", "PAT-1",
         "M\xC3\xBCller^J\xC3\xBCrgen"},
        {"Cyrillic by UTF-8", "-k 'SpecificCharacterSet=ISO_IR 192' -k 'PatientName=\xD0\x9B\xD1\x8E*'", "PAT-2",
         "\xD0\x9B\xD1\x8E\xD0\xBA\xD1\x81\xD1\x82\xD0\xBE\xD0\xB9^"},
        {"Japanese by UTF-8", "-k 'SpecificCharacterSet=ISO_IR 192' -k 'PatientName=*\xE5\xB1\xB1\xE7\x94\xB0*'",
         "PAT-3", "Yamada^Tarou=\xE5\xB1\xB1\xE7\x94\xB0^\xE5\xA4\xAA\xE9\x83\x8E"},
    };
    for (const auto& c : cases) {
        const auto r = Find("-k QueryRetrieveLevel=STUDY " + c.Keys);
        EXPECT_EQ(All(r.Output, patient), std::vector<std::string>{c.Patient}) << c.Name << "\n" << r.Output;
        // For the query made in Latin-1 the request itself declares ISO_IR 100, so there the UTF-8
        // declaration can come from the answer alone.
        EXPECT_THAT(r.Output, AllOf(HasSubstr(c.Answer), HasSubstr("(0008,0005) CS [ISO_IR 192]"))) << c.Name;
    }
}

// An unsupported level is refused while the request is being read. The log therefore holds a
// single invalid-request line with the level given as unknown, and no request line before it. The
// query at the end shows that neither refusal took the listener down.
TEST_F(DicomQueryRetrieveTest, UnsupportedOrMissingLevelIsRefusedAndTheListenerGoesOn) {
    const auto worklist = Find("-k QueryRetrieveLevel=WORKLIST");
    EXPECT_THAT(worklist.Output, HasSubstr("Received Final Find Response (Failed: UnableToProcess)"));
    EXPECT_THAT(LogMessages("DicomQuery"),
                ElementsAre("stage=invalid-request level=unknown filters=(none) requestedKeys=QueryRetrieveLevel "
                            "detail=unsupported-query-level"));
    // A C-GET without a level reaches neither the criteria nor a crash: C000, and the
    // listener answers the next request.
    const auto noLevel =
        HubTest::Run(Bounded("getscu") + "-v -aet GETTER -aec STORESCP -S -k StudyInstanceUID=1.2.3 " + Peer());
    EXPECT_THAT(noLevel.Output, AllOf(HasSubstr("Failed: UnableToProcess"), Not(HasSubstr("Peer aborted"))));
    EXPECT_THAT(LogMessages("DicomReceiver"),
                ElementsAre("DIMSE service request failed | detail=The retrieve identifier has no Query/Retrieve "
                            "Level."));
    EXPECT_EQ(Find("-k QueryRetrieveLevel=STUDY").ExitCode, 0);
}

// An identifier of 8,000 nested sequences would overflow the stack of DCMTK's recursive
// parser, and one of many megabytes would be gathered into memory whole. Each arrives to its
// end before it is refused, so the requester is answered "unable to process" on its
// association instead of having it aborted, and the listener goes on. Each case is a test of
// its own: findscu reads the nested file with its own recursive parser for most of a minute.
struct RefusedQuery {
    // Becomes the suffix of the test's name, so it must be unique in the table and made of letters
    // and digits.
    const char* Name;
    bool Nested; // or one byte over the bound
    const char* Model;
    // Added to the request by findscu on top of the file's content. Empty for the oversized query,
    // whose file already holds its level and study key.
    const char* Keys;
    // Has to occur in the single log line of the refusal, so that a query refused for another
    // cause does not pass.
    const char* Reason;
};
// The tests are numbered over the size of this table, so a new row becomes a test of its own
// without a change elsewhere.
const RefusedQuery kRefusedQueries[] = {
    {"NestedStudyQuery", true, "-S", "-k QueryRetrieveLevel=STUDY", "sequences nested deeper than 32 levels"},
    {"NestedWorklistQuery", true, "-W", "", "sequences nested deeper than 32 levels"},
    {"OversizedStudyQuery", false, "-S", "", "a data set larger than 8 MiB"},
};

// The parameter is an index into kRefusedQueries. As this derives from the full fixture, each case
// gets a listener started for it alone, and the check for exactly one refusal line relies on that.
class RefusedQueryIdentifier : public DicomQueryRetrieveTest, public ::testing::WithParamInterface<int> {};

TEST_P(RefusedQueryIdentifier, IsAnsweredUnableToProcess) {
    const RefusedQuery& c = kRefusedQueries[GetParam()];
    // Needed by the worklist case, as the fixture registers just the query/retrieve services. It
    // is done for each row to keep the test body the same, and the handler is taken off again
    // further down.
    TalWinRT::LocalDicomModalityWorklistService::RegisterWithListener();
    fs::path file;
    if (c.Nested) {
        file = TestKit::HostileDicom::WriteNestedSequences(scratch.Path() / "nested.dcm", 8000);
    } else {
        // A study query carrying a private value one byte over the bound.
        file = scratch.Path() / "oversized.dcm";
        DcmFileFormat ff;
        ff.getDataset()->putAndInsertString(DCM_QueryRetrieveLevel, "STUDY");
        ff.getDataset()->putAndInsertString(DCM_StudyInstanceUID, "");
        // The filler alone is as long as the bound. The level, the empty study key, the private
        // creator and the element headers come on top of it, so the data set as a whole is over
        // the limit.
        const std::vector<Uint8> filler(Platform::Imaging::kMaxReceivedDataSetBytes, 0x20);
        // The creator at (0009,0010) reserves the private block to which element (0009,1010)
        // belongs. Without it the large value would be a private element with no owner.
        ff.getDataset()->putAndInsertString(DcmTag(0x0009, 0x0010, EVR_LO), "TALVANE TEST");
        ff.getDataset()->putAndInsertUint8Array(DcmTag(0x0009, 0x1010, EVR_OB), filler.data(), filler.size());
        ASSERT_TRUE(ff.saveFile(file.c_str(), EXS_LittleEndianExplicit).good());
    }
    // findscu reads the query file with the same recursive parser: it is given the stack that
    // takes. Its dump of the request, 8,000 levels indented, is left out of what is kept.
    const auto r = HubTest::Run("ulimit -s 262144 && " + Bounded("findscu") + "-v -aet QUERIER -aec STORESCP " +
                                c.Model + " " + c.Keys + " " + Peer() + " '" + file.string() +
                                "' 2>&1 | grep -aE 'Association|Response|rror'");
    EXPECT_THAT(r.Output, AllOf(HasSubstr("Received Final Find Response (Failed: UnableToProcess)"),
                                HasSubstr("Releasing Association"), Not(HasSubstr("Peer aborted"))))
        << r.Output;
    // Exactly one line: a request refused twice, or refused and then handed on to a service that
    // reports as well, would show up here.
    const auto lines = LogMessages("DicomServices");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines.back(), AllOf(HasSubstr("stage=request-data-set-refused detail="), HasSubstr(c.Reason)));
    TalWinRT::DicomReceiver::SetServiceHandler(TalWinRT::DicomServiceKind::WorklistFind, nullptr);
    EXPECT_EQ(Find("-k QueryRetrieveLevel=STUDY").ExitCode, 0);
    // The large data sets came as query identifiers, and nothing of them may end up among the
    // retained instances.
    EXPECT_EQ(Sql("SELECT count(*) FROM dicom_instances;"), "0\n");
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusedQueryIdentifier,
                         ::testing::Range(0, static_cast<int>(std::size(kRefusedQueries))),
                         [](const ::testing::TestParamInfo<int>& c) { return kRefusedQueries[c.param].Name; });

// A deflated identifier is bounded by what it inflates to, not by its few kilobytes on the
// wire. Sent on an image context the listener accepts deflated (a peer may send a data set on
// any context of its association), 16 MiB of padding deflated to about 16 KB is refused
// before any parse, answered on the association, and the next query is served.
TEST_F(DicomQueryRetrieveTest, ADeflatedIdentifierInflatingBeyondTheBoundIsRefused) {
    // The identifier is taken out of a deflated file written by DCMTK, so its stream is a real
    // one. The file is built in a block of its own, which frees the 16 MiB of filler before the
    // exchange begins.
    const fs::path deflated = scratch.Path() / "deflated.dcm";
    {
        DcmFileFormat ff;
        ff.getDataset()->putAndInsertString(DCM_QueryRetrieveLevel, "STUDY");
        ff.getDataset()->putAndInsertString(DCM_StudyInstanceUID, "");
        // Twice the bound. Equal bytes deflate to a tiny fraction of their size, so the data set
        // is far below the limit on the wire and far above it once inflated.
        const std::vector<Uint8> filler(2 * Platform::Imaging::kMaxReceivedDataSetBytes, 0x20);
        ff.getDataset()->putAndInsertString(DcmTag(0x0009, 0x0010, EVR_LO), "TALVANE TEST");
        ff.getDataset()->putAndInsertUint8Array(DcmTag(0x0009, 0x1010, EVR_OB), filler.data(), filler.size());
        ASSERT_TRUE(ff.saveFile(deflated.c_str(), EXS_DeflatedLittleEndianExplicit).good());
    }
    const std::string file = HubTest::ReadFile(deflated);
    // Finds where the file meta information ends. The preamble takes 128 bytes, "DICM" 4, and the
    // group length element 12, of which the last four, at 140 to 143, are its value in little
    // endian. That value counts from 144, so a group length of 200 puts the data set at 344. Each
    // char goes through uint8_t first, since a signed char of 0x80 or more would otherwise be
    // widened as a negative number.
    const size_t metaEnd = 144 + (size_t(uint8_t(file[140])) | size_t(uint8_t(file[141])) << 8 |
                                  size_t(uint8_t(file[142])) << 16 | size_t(uint8_t(file[143])) << 24);
    std::vector<uint8_t> identifier(file.begin() + static_cast<std::ptrdiff_t>(metaEnd), file.end());
    // Padded to an even length on the wire, as every fragment is; the padding follows the
    // end of the deflated stream.
    if (identifier.size() % 2) identifier.push_back(0);
    // Keeps the premise of the test: if the compressed form were large itself, a refusal would say
    // nothing about the inflated size.
    ASSERT_LT(identifier.size(), size_t{64} << 10);
    const std::string studyRootFind = UID_FINDStudyRootQueryRetrieveInformationModel;
    HubTest::RawPeer peer(port);
    // Context 1 carries the query and context 3 offers storage with the deflated syntax alone. If
    // the listener accepts context 3, that syntax is settled for it, and the identifier can then
    // be sent there.
    ASSERT_TRUE(peer.Send(HubTest::AssociateRequest(
        "STORESCP", "QUERIER",
        {{1, studyRootFind, {UID_LittleEndianImplicitTransferSyntax}},
         {3, UID_SecondaryCaptureImageStorage, {UID_DeflatedExplicitVRLittleEndianTransferSyntax}}})));
    const auto accepted = peer.Read();
    // 0x02 is the PDU type of an accepted association. The check after it looks for context 3 with
    // result 0, which means acceptance. Without that the rest of the test would not reach the
    // inflating code.
    ASSERT_EQ(accepted.Type, 0x02);
    ASSERT_THAT(accepted.ContextResults, ::testing::Contains(std::pair<int, int>(3, 0))) << "deflated accepted";
    // The command goes out on context 1 and says that a data set follows. The fragments below
    // belong to the same message although they are sent on context 3.
    ASSERT_TRUE(peer.Send(TestKit::HostileDicom::PData(1, true, true, TestKit::HostileDicom::FindRequestCommand(1))));
    // Sixteen thousand bytes make four fragments of this size, and a remainder makes a shorter
    // last one. As the size is even and the identifier was padded to an even length, each fragment
    // is even too. The last-fragment flag is set on the piece that reaches the end, and the
    // listener waits for it before it answers.
    constexpr size_t kFragment = 4000;
    for (size_t at = 0; at < identifier.size(); at += kFragment) {
        const size_t end = std::min(identifier.size(), at + kFragment);
        const std::vector<uint8_t> piece(identifier.begin() + static_cast<std::ptrdiff_t>(at),
                                         identifier.begin() + static_cast<std::ptrdiff_t>(end));
        ASSERT_TRUE(peer.Send(TestKit::HostileDicom::PData(3, false, end == identifier.size(), piece)));
    }
    // Answered in a P-DATA-TF, not aborted.
    EXPECT_EQ(peer.Read(60).Type, 0x04);
    peer.Close();
    // The text says the refusal came before parsing. That is the point here, since a refusal after
    // inflating and parsing everything would have used the memory already.
    const auto lines = LogMessages("DicomServices");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], HasSubstr("stage=request-data-set-refused detail=refused before parsing: the deflated data "
                                    "set inflates to more than 8 MiB"));
    EXPECT_EQ(Find("-k QueryRetrieveLevel=STUDY").ExitCode, 0);
}

// The same for a retrieve: a C-GET or C-MOVE identifier of 8,000 nested sequences is answered
// "unable to process" before any sub-operation, and the next request on the association is
// served in full. The C-GET and the C-MOVE are tests of their own, as the query's cases are.
class DeeplyNestedRetrieveIdentifier : public DicomQueryRetrieveTest, public ::testing::WithParamInterface<int> {};

TEST_P(DeeplyNestedRetrieveIdentifier, IsAnsweredUnableToProcess) {
    const std::string study = "1.2.826.0.1.3680043.10.8.16";
    // Both instances are of one study, so the request that is served has two sub-operations to
    // count, while the refused one must show none.
    const std::string series = "1.2.826.0.1.3680043.10.9.16";
    StoreAll({Inst("1.2.826.0.1.3680043.10.7.161", study, series, "PAT-16", "20240101", 1),
              Inst("1.2.826.0.1.3680043.10.7.162", study, series, "PAT-16", "20240101", 2)});
    const auto nested = TestKit::HostileDicom::WriteNestedSequences(scratch.Path() / "nested.dcm", 8000);
    const fs::path plain = scratch.Path() / "plain.dcm";
    {
        // A normal query for the stored study. It is sent after the nested one and shows that the
        // refusal left the listener able to serve a retrieve in full.
        DcmFileFormat query;
        query.getDataset()->putAndInsertString(DCM_QueryRetrieveLevel, "STUDY");
        query.getDataset()->putAndInsertString(DCM_StudyInstanceUID, study.c_str());
        ASSERT_TRUE(query.saveFile(OFFilename(plain.c_str()), EXS_LittleEndianExplicit).good());
    }
    const fs::path moved = scratch.Path() / "dest" / "in";
    // Both rows of the table are built in each test, so the destination is started for the C-GET
    // as well, which makes no use of it.
    RegisterDestination("DEST", StartDestination("DEST", moved));
    const fs::path got = scratch.Path() / "got";
    fs::create_directories(got);
    struct Case {
        std::string tool;
        std::string options;
        std::string response; // how the tool names a final response
        std::string category;
        fs::path received;
        // getscu of DCMTK 3.6.7 crashes on its way out after a second query file, its requests
        // all answered: it asks for the next study on an association of its own.
        bool oneAssociation;
    };
    // The order is tied to the instantiation below, where 0 is named Get and 1 is named Move.
    const Case cases[] = {
        Case{"getscu", "-aet GETTER -od '" + got.string() + "'", "Received C-GET Response", "DicomRetrieve", got, false},
        Case{"movescu", "-aet MOVER -aem DEST", "Received Final Move Response", "DicomMove", moved, true}};
    // Raised before it is compared, so the single case that runs expects exactly one refusal line.
    size_t refusals = 0;
    {
        const Case& c = cases[GetParam()];
        SCOPED_TRACE(c.tool);
        const auto run = [&](const std::string& files) {
            // The tool reads the nested file with the same recursive parser, so it is given the
            // stack that takes, and its dump of it is left out.
            return HubTest::Run("ulimit -s 262144 && " + Bounded(c.tool) + "-v -aec STORESCP -S " + c.options + " " +
                                Peer() + " " + files + " 2>&1 | grep -aE 'Association|Response|rror'")
                .Output;
        };
        // movescu gets both files in one call and sends them over one association, the nested one
        // first. getscu is run once per file and the two outputs are joined in the same order, so
        // the checks on position hold for both tools.
        std::string output = run("'" + nested.string() + "'" + (c.oneAssociation ? " '" + plain.string() + "'" : ""));
        const size_t associations = c.oneAssociation ? 1 : 2;
        if (!c.oneAssociation) {
            output += run("'" + plain.string() + "'");
        }
        // The positions show the order: the failure has to come before the success. Both are
        // checked against npos first, because npos is the largest value and a missing success
        // would otherwise pass the comparison.
        const auto failed = output.find(c.response + " (Failed: UnableToProcess)");
        const auto served = output.find(c.response + " (Success)");
        EXPECT_NE(failed, std::string::npos) << output;
        EXPECT_NE(served, std::string::npos) << output;
        EXPECT_LT(failed, served) << output;
        // Released by the tool, never aborted.
        for (const char* step : {"Requesting Association", "Releasing Association"}) {
            size_t n = 0;
            // Counts how often the step occurs. One request and one release are expected per
            // association, so an association that was opened and then lost would leave the two
            // counts unequal.
            for (auto at = output.find(step); at != std::string::npos; at = output.find(step, at + 1)) ++n;
            EXPECT_EQ(n, associations) << step << "\n" << output;
        }
        // Without the first letter the text matches "Abort" as well as "abort".
        EXPECT_THAT(output, Not(HasSubstr("bort"))) << output;
        const auto lines = LogMessages("DicomServices");
        ASSERT_EQ(lines.size(), ++refusals);
        EXPECT_THAT(lines.back(), AllOf(HasSubstr("stage=request-data-set-refused detail="),
                                        HasSubstr("sequences nested deeper than 32 levels")));
        // Only the second request reached the retrieve: no sub-operation for the first.
        const auto retrieves = LogMessages(c.category);
        // The search is tied to the start of the line, and the space after "request" keeps out
        // stages whose names merely begin with that word. One such line for two requests means the
        // nested one was refused before the retrieve service saw it.
        EXPECT_EQ(std::count_if(retrieves.begin(), retrieves.end(),
                                [](const std::string& l) { return l.rfind("stage=request ", 0) == 0; }),
                  1);
        EXPECT_THAT(retrieves.back(), HasSubstr("resolvedCount=2 completed=2 failures=0 warnings=0 detail=Success"));
        EXPECT_EQ(FilesUnder(c.received).size(), 2u);
    }
    EXPECT_EQ(Sql("SELECT count(*) FROM dicom_instances;"), "2\n");
}

INSTANTIATE_TEST_SUITE_P(Requests, DeeplyNestedRetrieveIdentifier, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& c) { return c.param == 0 ? "Get" : "Move"; });

// Each level is asked for with the unique keys of the levels above it. The study and series cases
// return both instances and the image case returns just the second, which shows that the SOP
// Instance UID narrows the result.
TEST_F(DicomQueryRetrieveTest, GetSendsTheRetainedBytesAtEachLevelBackOnTheAssociation) {
    const std::string study = "1.2.826.0.1.3680043.10.8.5";
    const std::string series = "1.2.826.0.1.3680043.10.9.5";
    StoreAll({Inst("1.2.826.0.1.3680043.10.7.51", study, series, "PAT-5", "20240101", 1),
              Inst("1.2.826.0.1.3680043.10.7.52", study, series, "PAT-5", "20240101", 2)});
    const struct {
        const char* Level;
        std::string Keys;
        std::vector<std::string> Sops;
    } cases[] = {
        {"STUDY", "-k StudyInstanceUID=" + study, {"1.2.826.0.1.3680043.10.7.51", "1.2.826.0.1.3680043.10.7.52"}},
        {"SERIES",
         "-k StudyInstanceUID=" + study + " -k SeriesInstanceUID=" + series,
         {"1.2.826.0.1.3680043.10.7.51", "1.2.826.0.1.3680043.10.7.52"}},
        {"IMAGE",
         "-k StudyInstanceUID=" + study + " -k SeriesInstanceUID=" + series +
             " -k SOPInstanceUID=1.2.826.0.1.3680043.10.7.52",
         {"1.2.826.0.1.3680043.10.7.52"}},
    };
    for (const auto& c : cases) {
        const fs::path out = scratch.Path() / (std::string("get-") + c.Level);
        fs::create_directories(out);
        const auto r = HubTest::Run(Bounded("getscu") + "-aet GETTER -aec STORESCP -S -od '" + out.string() +
                                    "' -k QueryRetrieveLevel=" + c.Level + " " + c.Keys + " " + Peer());
        EXPECT_EQ(r.ExitCode, 0) << c.Level << r.Output;
        // The count is asserted before the names, so an extra file is noticed too and not just a
        // missing one.
        ASSERT_EQ(FilesUnder(out).size(), c.Sops.size()) << c.Level << r.Output;
        for (const auto& sop : c.Sops) {
            const fs::path received = out / ("SC." + sop);
            ASSERT_TRUE(fs::exists(received)) << c.Level << " " << sop;
            // Compares the delivered copy with the file the hub retained, not with the one the
            // test wrote, so it shows that sending changed nothing in the data set.
            EXPECT_EQ(DataSetDump(received), DataSetDump(RetainedPath(sop))) << c.Level << " " << sop;
        }
    }
    EXPECT_THAT(LogMessages("DicomRetrieve"),
                Contains("stage=completed level=IMAGE filters=StudyInstanceUID,SeriesInstanceUID,SOPInstanceUID "
                         "requestedKeys=SOPInstanceUID,QueryRetrieveLevel,StudyInstanceUID,SeriesInstanceUID "
                         "resolvedCount=1 completed=1 failures=0 warnings=0 detail=Success"));

    // IMAGE without a SOP Instance UID cannot be built into criteria.
    const auto refused = HubTest::Run(Bounded("getscu") +
                                      "-v -aet GETTER -aec STORESCP -S -k QueryRetrieveLevel=IMAGE "
                                      "-k StudyInstanceUID=" +
                                      study + " -k SeriesInstanceUID=" + series + " " + Peer());
    EXPECT_THAT(refused.Output, HasSubstr("Failed: UnableToProcess"));
    EXPECT_THAT(LogMessages("DicomRetrieve").back(), HasSubstr("stage=invalid-request level=unknown filters=(none) "));
    EXPECT_THAT(LogMessages("DicomRetrieve").back(), HasSubstr(" detail=missing-sop-instance-uid"));
}

// A C-GET requester of its own (not DCMTK's implementation class UID, so answered as a
// requester that reads every response's data set), on DCMTK's association layer: answers
// every C-STORE with storeStatus and gives the final status with the Failed SOP Instance
// UID List of the final response ("none" without a data set).
std::string PlainGetFinal(int port, const std::string& study, Uint16 storeStatus) {
    // Each early way out returns a text of its own, such as "no association" or "no response", so
    // a failed comparison shows how far the exchange came.
    T_ASC_Network* net = nullptr;
    if (ASC_initializeNetwork(NET_REQUESTOR, 0, 60, &net).bad()) {
        return "no network";
    }
    T_ASC_Parameters* params = nullptr;
    ASC_createAssociationParameters(&params, ASC_DEFAULTMAXPDU);
    // Replaces the class UID that DCMTK filled in, and has to happen before the association is
    // requested, since that is when it is sent. strlcpy with the size of the field keeps the copy
    // within it and terminated.
    OFStandard::strlcpy(params->ourImplementationClassUID, "1.2.826.0.1.3680043.10.99.1",
                        sizeof params->ourImplementationClassUID);
    ASC_setAPTitles(params, "PLAINGET", "STORESCP", nullptr);
    const std::string peer = "127.0.0.1:" + std::to_string(port);
    ASC_setPresentationAddresses(params, "localhost", peer.c_str());
    const char* syntaxes[] = {UID_LittleEndianExplicitTransferSyntax};
    ASC_addPresentationContext(params, 1, UID_GETStudyRootQueryRetrieveInformationModel, syntaxes, 1);
    // In a C-GET the requester receives the stores, so it must propose the SCP role for the
    // storage class. Without the role the listener has no context on which it may send.
    ASC_addPresentationContext(params, 3, kSecondaryCapture, syntaxes, 1, ASC_SC_ROLE_SCP);
    T_ASC_Association* assoc = nullptr;
    std::string out = "no association";
    if (ASC_requestAssociation(net, params, &assoc).good()) {
        T_DIMSE_Message rq{};
        rq.CommandField = DIMSE_C_GET_RQ;
        auto& g = rq.msg.CGetRQ;
        g.MessageID = 1;
        g.Priority = DIMSE_PRIORITY_MEDIUM;
        // Tells the listener that an identifier follows the command. With the null value it would
        // not wait for the data set sent along with it.
        g.DataSetType = DIMSE_DATASET_PRESENT;
        OFStandard::strlcpy(g.AffectedSOPClassUID, UID_GETStudyRootQueryRetrieveInformationModel,
                            sizeof g.AffectedSOPClassUID);
        DcmDataset id;
        id.putAndInsertString(DCM_QueryRetrieveLevel, "STUDY");
        id.putAndInsertString(DCM_StudyInstanceUID, study.c_str());
        const auto getId = ASC_findAcceptedPresentationContextID(assoc, UID_GETStudyRootQueryRetrieveInformationModel);
        out = "not sent";
        if (DIMSE_sendMessageUsingMemoryData(assoc, getId, &rq, nullptr, &id, nullptr, nullptr).good()) {
            // Store requests and C-GET responses arrive mixed on one association. A store is
            // answered and the loop goes on, a pending response is read and passed over, and a
            // final response or an error ends the loop.
            for (;;) {
                T_DIMSE_Message msg{};
                T_ASC_PresentationContextID presId = 0;
                DcmDataset* detail = nullptr;
                // Blocking mode waits without a limit of its own, so the 0 is not a zero-second
                // timeout.
                if (DIMSE_receiveCommand(assoc, DIMSE_BLOCKING, 0, &presId, &msg, &detail).bad()) {
                    out = "no response";
                    break;
                }
                delete detail;
                if (msg.CommandField == DIMSE_C_STORE_RQ) {
                    // The instance is of no interest but has to be read off the association. Left
                    // there, its fragments would be what the next receiveCommand meets in place of
                    // a command.
                    DcmDataset* data = nullptr;
                    DIMSE_receiveDataSetInMemory(assoc, DIMSE_BLOCKING, 0, &presId, &data, nullptr, nullptr);
                    delete data;
                    // The response repeats the request's message ID and both UIDs, by which the
                    // listener can match it to its store. The opts flags say that the two optional
                    // UID fields are filled in and are to be sent.
                    T_DIMSE_C_StoreRSP rsp{};
                    rsp.MessageIDBeingRespondedTo = msg.msg.CStoreRQ.MessageID;
                    rsp.DimseStatus = storeStatus;
                    rsp.DataSetType = DIMSE_DATASET_NULL;
                    OFStandard::strlcpy(rsp.AffectedSOPClassUID, msg.msg.CStoreRQ.AffectedSOPClassUID,
                                        sizeof rsp.AffectedSOPClassUID);
                    OFStandard::strlcpy(rsp.AffectedSOPInstanceUID, msg.msg.CStoreRQ.AffectedSOPInstanceUID,
                                        sizeof rsp.AffectedSOPInstanceUID);
                    rsp.opts = O_STORE_AFFECTEDSOPCLASSUID | O_STORE_AFFECTEDSOPINSTANCEUID;
                    DIMSE_sendStoreResponse(assoc, presId, &msg.msg.CStoreRQ, &rsp, nullptr);
                    continue;
                }
                if (msg.CommandField != DIMSE_C_GET_RSP) {
                    out = "unexpected command";
                    break;
                }
                const auto& r = msg.msg.CGetRSP;
                std::string list = "none";
                // Any data set announced by a response has to be read, be the response pending or
                // final, for the same reason as with the stores.
                if (r.DataSetType != DIMSE_DATASET_NULL) {
                    DcmDataset* data = nullptr;
                    DIMSE_receiveDataSetInMemory(assoc, DIMSE_BLOCKING, 0, &presId, &data, nullptr, nullptr);
                    OFString failed;
                    list = data && data->findAndGetOFStringArray(DCM_FailedSOPInstanceUIDList, failed).good()
                               ? failed.c_str()
                               : "(data set without the list)";
                    delete data;
                }
                // 0xFF00 and 0xFF01 are the two pending statuses. Any other status is final and is
                // returned as four hex digits and the list, for example "a702 " and three UIDs
                // joined by backslashes, or "0000 none".
                if (r.DimseStatus != STATUS_Pending && r.DimseStatus != 0xFF01) {
                    char status[8];
                    std::snprintf(status, sizeof status, "%04x", r.DimseStatus);
                    out = std::string(status) + " " + list;
                    break;
                }
            }
        }
        // A release that fails is noted in the result, so the comparison in the test fails even if
        // the status was right, and the association is then aborted.
        if (ASC_releaseAssociation(assoc).bad()) {
            out += " (release failed)";
            ASC_abortAssociation(assoc);
        }
        // An established association owns the parameters, and destroying it frees them too. In the
        // other branch no association took them over, so they are freed directly. The network goes
        // last because the association runs on it.
        ASC_destroyAssociation(&assoc);
    } else {
        ASC_destroyAssociationParameters(&params);
    }
    ASC_dropNetwork(&net);
    return out;
}

// Drives a C-GET of the study through the scripted requester; the responses it received.
std::vector<std::string> ScriptedGet(int port, Uint16 storeStatus, const std::string& study, int& stores,
                                     std::function<void(ScriptedGetScu&)> beforeAnswer = {},
                                     T_ASC_SC_ROLE storageRole = ASC_SC_ROLE_SCP,
                                     std::vector<std::string>* sops = nullptr, const char* storageSyntax = nullptr,
                                     std::string* finalDetail = nullptr) {
    // Each response becomes a short text of status and counts for remaining, completed, failed and
    // warning sub-operations. "ff00 r2 c1 f0 w0" is a pending answer with one instance done and
    // two to go. A test can then state the whole sequence in one list.
    ScriptedGetScu scu(storeStatus, std::move(beforeAnswer));
    AimAtListener(scu, "GETTER", port);
    OFList<OFString> ts;
    ts.push_back(UID_LittleEndianExplicitTransferSyntax);
    scu.addPresentationContext(UID_GETStudyRootQueryRetrieveInformationModel, ts);
    if (storageSyntax) {
        OFList<OFString> only;
        only.push_back(storageSyntax);
        scu.addPresentationContext(kSecondaryCapture, only, storageRole);
    } else {
        scu.addPresentationContext(kSecondaryCapture, ts, storageRole);
    }
    std::vector<std::string> out;
    // Without an association the result is empty and stores keeps the value the caller gave it,
    // with a failure recorded.
    if (scu.initNetwork().bad() || scu.negotiateAssociation().bad()) {
        ADD_FAILURE() << "no association";
        return out;
    }
    DcmDataset id;
    id.putAndInsertString(DCM_QueryRetrieveLevel, "STUDY");
    id.putAndInsertString(DCM_StudyInstanceUID, study.c_str());
    // The list receives pointers that the caller owns, so the loop below deletes each one after
    // its values have been copied.
    OFList<RetrieveResponse*> responses;
    // Kept in the member and not in a local, since the hook may call Cancel while sendCGETRequest
    // is still running.
    scu.GetContext = scu.findPresentationContextID(UID_GETStudyRootQueryRetrieveInformationModel, "");
    // Returns after the final response. The C-STOREs in between are handled inside this call by
    // handleSTORERequest, and that is also where beforeAnswer runs.
    EXPECT_TRUE(scu.sendCGETRequest(scu.GetContext, &id, &responses).good());
    for (auto* r : responses) {
        char text[80];
        std::snprintf(text, sizeof text, "%04x r%u c%u f%u w%u", r->m_status, r->m_numberOfRemainingSubops,
                      r->m_numberOfCompletedSubops, r->m_numberOfFailedSubops, r->m_numberOfWarningSubops);
        out.push_back(text);
        // Overwritten for each response, so after the loop it describes the last one. Both data
        // sets can be absent, which leaves the texts after "comment=" and "failed=" empty.
        if (finalDetail) {
            OFString comment, failed;
            if (r->m_statusDetail) {
                r->m_statusDetail->findAndGetOFString(DCM_ErrorComment, comment);
            }
            if (r->m_dataset) {
                r->m_dataset->findAndGetOFStringArray(DCM_FailedSOPInstanceUIDList, failed);
            }
            *finalDetail = std::string("comment=") + comment.c_str() + " failed=" + failed.c_str();
        }
        delete r;
    }
    scu.releaseAssociation();
    stores = scu.Stores;
    if (sops) {
        *sops = scu.Sops;
    }
    return out;
}

// The instance a sender was just answered Success for is in the answers to a C-FIND, a
// C-GET, a C-MOVE and a storage commitment request that arrive right after, on other
// associations and on the same one, although its row follows the answer: here the
// registration after the answer is held until the requests have reached the listener.
TEST_F(DicomQueryRetrieveTest, RequestsRightAfterAStoreAnswerFindTheInstance) {
    // Both halves use one study and series. The first stores an instance and asks from other
    // associations, the second stores another and asks on the storing association itself. Each
    // half looks for its own instance.
    const std::string study = "1.2.826.0.1.3680043.10.8.90";
    const std::string series = "1.2.826.0.1.3680043.10.9.90";
    const fs::path moved = scratch.Path() / "dest" / "in";
    RegisterDestination("DEST", StartDestination("DEST", moved));
    HubTest::EventReportReceiver reports;
    TalWinRT::Entities::DicomRemoteApplicationEntity requestor;
    // The same title the storing requester calls with, and the entry's port is that of the report
    // receiver. The commitment's result can then be delivered there, on an association other than
    // the one that asked.
    requestor.AETitle = "MODALITY";
    requestor.Host = "127.0.0.1";
    requestor.Port = reports.Port();
    requestor.StorageCommitmentDurabilityPolicy = "local-retained";
    DicomConfigService::UpsertRegisteredDicomRemoteApplicationEntity(requestor);
    TalWinRT::LocalDicomStorageCommitmentService::ResetInstance();
    TalWinRT::DicomStorageCommitmentHandler::Register();
    // A local object, so it also runs when an ASSERT leaves the test early. It clears the
    // repository hook and the handler first, drains the pool and then resets the service. The
    // report receiver was declared before it and is still alive at that time.
    struct Cleanup {
        ~Cleanup() {
            TalWinRT::LocalDicomRepositoryService::SetFaultPointForTesting(nullptr);
            DicomReceiver::SetServiceHandler(TalWinRT::DicomServiceKind::StorageCommitment, nullptr);
            Platform::Runtime::ThreadPool::Default()->WaitIdle();
            TalWinRT::LocalDicomStorageCommitmentService::ResetInstance();
        }
    } cleanup;

    // What each request found of the instance: the study's C-FIND match, the C-GET's and
    // the C-MOVE's copies, the commitment's report.
    struct Found {
        bool Find = false, Get = false, Move = false, Committed = false;
    };
    const auto dataOf = [&](const std::string& sop) {
        HubTest::Instance inst = Inst(sop, study, series, "PAT-90", "20240101", 1);
        inst.SopClass = kSecondaryCapture;
        return HubTest::WriteDicom(scratch.Path() / (sop + ".dcm"), inst);
    };
    const auto commitmentOf = [&](const std::string& sop, const std::string& transaction) {
        HubTest::NActionArgs args;
        args.TransactionUid = transaction;
        args.Items = {{std::string(kSecondaryCapture), sop}};
        return args;
    };
    // Whether the report of the transaction (the nth to arrive) names the instance as kept.
    const auto committed = [&](const std::string& transaction, const std::string& sop, size_t nth) {
        // nth counts the reports of the whole test, 1 for the first half and 2 for the second. The
        // report is then looked up by its transaction and not by its position. If it does not
        // arrive the result is false and not an endless wait.
        if (!reports.WaitForReports(nth)) {
            return false;
        }
        for (const auto& r : reports.Reports()) {
            if (r.TransactionUid == transaction) {
                return std::find(r.Succeeded.begin(), r.Succeeded.end(), sop) != r.Succeeded.end();
            }
        }
        return false;
    };
    // Needs exactly one match for the study. Until the first instance is registered the study has
    // none, so a query that did not wait gives an empty list and fails here.
    const auto studyMatched = [&](const std::string& output) {
        return All(output, R"(\(0020,000d\) UI \[([0-9.]+)[^\]]*\])") == std::vector<std::string>{study};
    };

    // ---- on other associations, while the storing one is held after its answer
    const std::string first = "1.2.826.0.1.3680043.10.7.91";
    // Each task writes a field of its own and the fields are read after get() has returned for all
    // of them, so no lock is needed.
    Found other;
    std::atomic<bool> held{false};
    std::mutex requestsLock; // the hook runs on the listener's thread
    std::vector<std::future<void>> requests;
    TalWinRT::LocalDicomRepositoryService::SetFaultPointForTesting([&](const char* at) {
        // The stage is compared first, so other stages do not use up the flag. exchange lets the
        // first answered store through and turns later ones away, as they would start the four
        // requests again.
        if (std::string(at) != "answered" || held.exchange(true)) {
            return;
        }
        std::lock_guard lock(requestsLock);
        // Read before the requests start. The counter may already stand above zero, so the target
        // below is this value plus four.
        const uint64_t before = TalWinRT::LocalDicomAnsweredIntakes::EarlierWaitsBegun();
        const fs::path got = scratch.Path() / "got";
        fs::create_directories(got);
        // The async policy is required. A deferred task would not run until get(), which comes
        // after this hook has ended, and the hook would wait out its deadline for nothing.
        requests.push_back(std::async(std::launch::async, [&] {
            other.Find = studyMatched(
                Find("-k QueryRetrieveLevel=STUDY -k StudyInstanceUID=" + study + " -k NumberOfStudyRelatedInstances")
                    .Output);
        }));
        // got is copied because it is local to the hook, which can return while this request is
        // still running. What the tasks take by reference belongs to the test body, which waits
        // for them.
        requests.push_back(std::async(std::launch::async, [&, got] {
            HubTest::Run(Bounded("getscu") + "-aet GETTER -aec STORESCP -S -od '" + got.string() +
                         "' -k QueryRetrieveLevel=STUDY -k StudyInstanceUID=" + study + " " + Peer());
            other.Get = fs::exists(got / ("SC." + first));
        }));
        requests.push_back(std::async(std::launch::async, [&] {
            HubTest::Run(Bounded("movescu") + "-aet MOVER -aec STORESCP -aem DEST -S -k QueryRetrieveLevel=STUDY "
                         "-k StudyInstanceUID=" + study + " " + Peer());
            other.Move = fs::exists(moved / ("SC." + first));
        }));
        requests.push_back(std::async(std::launch::async, [&] {
            other.Committed = HubTest::SendNAction(port, commitmentOf(first, "1.2.826.0.1.3680043.10.6.91")) == 0 &&
                              committed("1.2.826.0.1.3680043.10.6.91", first, 1);
        }));
        // Held until all four wait for it (or have answered without it).
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (TalWinRT::LocalDicomAnsweredIntakes::EarlierWaitsBegun() < before + 4 &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    // The hook holds the storing association after its answer, so the store is complete for the
    // sender while the index row is still to come.
    const auto stored = HubTest::Run(Bounded("storescu") + "-aet MODALITY -aec STORESCP " + Peer() + " '" +
                                     dataOf(first).string() + "'");
    ASSERT_EQ(stored.ExitCode, 0) << stored.Output;
    ASSERT_TRUE(held);
    {
        // get() waits for each request and would throw again what a task threw. The lock belongs
        // to the vector, which the hook filled on another thread.
        std::lock_guard lock(requestsLock);
        for (auto& r : requests) {
            r.get();
        }
    }
    EXPECT_TRUE(other.Find) << "C-FIND on another association";
    EXPECT_TRUE(other.Get) << "C-GET on another association";
    EXPECT_TRUE(other.Move) << "C-MOVE on another association";
    EXPECT_TRUE(other.Committed) << "storage commitment on another association";

    // ---- on the association that stored it, the next requests at once
    const std::string second = "1.2.826.0.1.3680043.10.7.92";
    // Replaces the first hook. The delay comes after the answer, so the requests that follow on
    // this association are sent while the registration is still held back. A hub that did not put
    // them in order would answer without the instance.
    TalWinRT::LocalDicomRepositoryService::SetFaultPointForTesting([](const char* at) {
        if (std::string(at) == "answered") {
            std::this_thread::sleep_for(std::chrono::milliseconds(300)); // a slow registration
        }
    });
    // One requester negotiates all the services, because the requests below have to use the
    // association that stored the instance. Its Sops list later shows whether the C-GET sent the
    // instance back.
    ScriptedGetScu scu(STATUS_Success);
    AimAtListener(scu, "MODALITY", port);
    OFList<OFString> ts;
    ts.push_back(UID_LittleEndianExplicitTransferSyntax);
    for (const char* model : {UID_FINDStudyRootQueryRetrieveInformationModel, UID_GETStudyRootQueryRetrieveInformationModel,
                              UID_MOVEStudyRootQueryRetrieveInformationModel, UID_StorageCommitmentPushModelSOPClass}) {
        scu.addPresentationContext(model, ts);
    }
    // Stored by the requester and sent back to it by the C-GET.
    scu.addPresentationContext(kSecondaryCapture, ts, ASC_SC_ROLE_SCUSCP);
    ASSERT_TRUE(scu.initNetwork().good() && scu.negotiateAssociation().good());
    Found same;
    // Starts with a value that is not Success, so a status that was not filled in cannot pass the
    // check.
    Uint16 status = 0xFFFF;
    const OFCondition sent =
        scu.sendSTORERequest(scu.findPresentationContextID(kSecondaryCapture, "", ASC_SC_ROLE_SCUSCP),
                             dataOf(second).c_str(), nullptr, status);
    ASSERT_TRUE(sent.good()) << sent.text();
    ASSERT_EQ(status, STATUS_Success);
    // The keys naming the instance just stored, at the image level.
    const auto secondKeys = [&] {
        DcmDataset keys;
        keys.putAndInsertString(DCM_QueryRetrieveLevel, "IMAGE");
        keys.putAndInsertString(DCM_StudyInstanceUID, study.c_str());
        keys.putAndInsertString(DCM_SeriesInstanceUID, series.c_str());
        keys.putAndInsertString(DCM_SOPInstanceUID, second.c_str());
        return keys;
    };
    {
        DcmDataset keys = secondKeys();
        OFList<QRResponse*> responses;
        // Asks at the image level by SOP Instance UID, as the study already has the first instance
        // and would match without the second. The final response carries no data set, hence the
        // test for null.
        EXPECT_TRUE(scu.sendFINDRequest(scu.findPresentationContextID(UID_FINDStudyRootQueryRetrieveInformationModel, ""),
                                        &keys, &responses)
                        .good());
        for (auto* r : responses) {
            OFString sop;
            if (r->m_dataset && r->m_dataset->findAndGetOFString(DCM_SOPInstanceUID, sop).good() && sop == second.c_str()) {
                same.Find = true;
            }
            delete r;
        }
    }
    {
        DcmDataset keys = secondKeys();
        OFList<RetrieveResponse*> responses;
        scu.GetContext = scu.findPresentationContextID(UID_GETStudyRootQueryRetrieveInformationModel, "");
        EXPECT_TRUE(scu.sendCGETRequest(scu.GetContext, &keys, &responses).good());
        for (auto* r : responses) {
            delete r;
        }
        same.Get = std::find(scu.Sops.begin(), scu.Sops.end(), second) != scu.Sops.end();
        OFList<RetrieveResponse*> moves;
        EXPECT_TRUE(scu.sendMOVERequest(scu.findPresentationContextID(UID_MOVEStudyRootQueryRetrieveInformationModel, ""),
                                        "DEST", &keys, &moves)
                        .good());
        for (auto* r : moves) {
            delete r;
        }
        same.Move = fs::exists(moved / ("SC." + second));
    }
    {
        const auto args = commitmentOf(second, "1.2.826.0.1.3680043.10.6.92");
        DcmDataset request;
        request.putAndInsertString(DCM_TransactionUID, args.TransactionUid->c_str());
        DcmItem* item = nullptr;
        // -2 appends a new item to the sequence and creates the sequence if it is not there.
        ASSERT_TRUE(request.findOrCreateSequenceItem(DCM_ReferencedSOPSequence, item, -2).good());
        item->putAndInsertString(DCM_ReferencedSOPClassUID, kSecondaryCapture);
        item->putAndInsertString(DCM_ReferencedSOPInstanceUID, second.c_str());
        Uint16 actionStatus = 0xFFFF;
        // Action type 1 is the request for storage commitment. A status of 0 just means the
        // request was taken. Whether the instance is kept comes later in the report, so both are
        // checked, and a refused action does not wait for a report.
        EXPECT_TRUE(scu.sendACTIONRequest(scu.findPresentationContextID(UID_StorageCommitmentPushModelSOPClass, ""),
                                          UID_StorageCommitmentPushModelSOPInstance, 1, &request, actionStatus)
                        .good());
        same.Committed = actionStatus == 0 && committed(*args.TransactionUid, second, 2);
    }
    scu.releaseAssociation();
    EXPECT_TRUE(same.Find) << "C-FIND on the same association";
    EXPECT_TRUE(same.Get) << "C-GET on the same association";
    EXPECT_TRUE(same.Move) << "C-MOVE on the same association";
    EXPECT_TRUE(same.Committed) << "storage commitment on the same association";
}

// Three stored instances, followed through four outcomes: all delivered, one file missing, all
// refused and all answered with a warning. In each, the four counts of a response add up to the
// number of instances found.
TEST_F(DicomQueryRetrieveTest, GetCountsMissingFilesAndTheRequestersOwnStoreAnswers) {
    const std::string study = "1.2.826.0.1.3680043.10.8.6";
    StoreAll({Inst("1.2.826.0.1.3680043.10.7.61", study, "1.2.826.0.1.3680043.10.9.6", "PAT-6", "20240101", 1),
              Inst("1.2.826.0.1.3680043.10.7.62", study, "1.2.826.0.1.3680043.10.9.6", "PAT-6", "20240101", 2),
              Inst("1.2.826.0.1.3680043.10.7.63", study, "1.2.826.0.1.3680043.10.9.6", "PAT-6", "20240101", 3)});
    int stores = 0;
    EXPECT_THAT(ScriptedGet(port, 0x0000, study, stores),
                ElementsAre("ff00 r2 c1 f0 w0", "ff00 r1 c2 f0 w0", "ff00 r0 c3 f0 w0", "0000 r0 c3 f0 w0"));

    // A file named for sending that is gone by then (here one the cloud bridge made for a
    // study the hub does not hold): still one pending answer per instance, and the failure
    // counted.
    DicomConfigService::SetCloudQueryRetrieveMaterializationEnabled(true);
    // The setting has to be on as well as the hook in place. The hook names one instance whose
    // file is not there, so the retrieve finds it and fails when it comes to send it.
    TalWinRT::LocalDicomRetrieveService::SetCloudMaterialization([&](const auto&, const auto&, int) {
        TalWinRT::LocalDicomRetrieveInstance gone;
        gone.SopInstanceUid = "1.2.826.0.1.3680043.10.7.69";
        gone.StudyInstanceUid = "1.2.826.0.1.3680043.10.8.69";
        gone.FilePath = (scratch.Path() / "gone.dcm").string();
        gone.ResultSource = "corlane-cloud";
        gone.RetrieveAvailability = "cloud-materialized";
        return std::vector<TalWinRT::LocalDicomRetrieveInstance>{gone};
    });
    // The study list holds the stored study and the one from the hook, which makes four instances.
    // The first pending answer has r3 c1 and the fourth r0 c3 f1. Some were delivered and one was
    // not, so the final status is the warning b000. The requester saw three stores, as nothing is
    // sent for a missing file.
    EXPECT_THAT(ScriptedGet(port, 0x0000, study + "\\1.2.826.0.1.3680043.10.8.69", stores),
                ElementsAre("ff00 r3 c1 f0 w0", "ff00 r2 c2 f0 w0", "ff00 r1 c3 f0 w0", "ff00 r0 c3 f1 w0",
                            "b000 r0 c3 f1 w0"));
    EXPECT_EQ(stores, 3);
    EXPECT_THAT(LogMessages("DicomRetrieve"),
                Contains(HasSubstr("resolvedCount=4 completed=3 failures=1 warnings=0 detail=sopInstanceUid="
                                   "1.2.826.0.1.3680043.10.7.69 source=corlane-cloud availability=cloud-materialized "
                                   "status=missing-retrieve-file")));
    // Taken back before the next cases, which expect exactly the three retained instances.
    TalWinRT::LocalDicomRetrieveService::SetCloudMaterialization(nullptr);
    DicomConfigService::SetCloudQueryRetrieveMaterializationEnabled(false);

    // A requester that refuses or warns on its stores is believed, not counted as done;
    // when nothing at all was delivered the answer is a failure.
    EXPECT_THAT(ScriptedGet(port, 0xA700, study, stores),
                ElementsAre("ff00 r2 c0 f1 w0", "ff00 r1 c0 f2 w0", "ff00 r0 c0 f3 w0", "a702 r0 c0 f3 w0"));
    EXPECT_THAT(LogMessages("DicomRetrieve").back(),
                HasSubstr("completed=0 failures=3 warnings=0 detail=Failure [a702: Out of Resources - Unable to "
                          "perform sub-operations]"));
    EXPECT_THAT(LogMessages("DicomRetrieve"), Contains(HasSubstr("status=Failure [a700: Out of Resources]")));
    EXPECT_THAT(ScriptedGet(port, 0xB007, study, stores),
                ElementsAre("ff00 r2 c0 f0 w1", "ff00 r1 c0 f0 w2", "ff00 r0 c0 f0 w3", "b000 r0 c0 f0 w3"));

    // A requester that reads a C-GET response's data set gets, with a final Failure or
    // Warning, the instances that were not sent; a Success carries none.
    const std::string all = "1.2.826.0.1.3680043.10.7.61\\1.2.826.0.1.3680043.10.7.62\\1.2.826.0.1.3680043.10.7.63";
    EXPECT_EQ(PlainGetFinal(port, study, 0xA700), "a702 " + all);
    EXPECT_EQ(PlainGetFinal(port, study, 0x0000), "0000 none");
}

// Two instances and a DIMSE timeout of one second. The first store is held past that limit, so its
// answer arrives while the listener is waiting for the second one.
TEST_F(DicomQueryRetrieveTest, GetStoreLeftUnansweredPastTheTimeoutIsAFailureAndItsLateAnswerIsDropped) {
    const std::string study = "1.2.826.0.1.3680043.10.8.8";
    StoreAll({Inst("1.2.826.0.1.3680043.10.7.81", study, "1.2.826.0.1.3680043.10.9.8", "PAT-8", "20240101", 1),
              Inst("1.2.826.0.1.3680043.10.7.82", study, "1.2.826.0.1.3680043.10.9.8", "PAT-8", "20240101", 2)});
    // The limit is changed between stop and start, so the listener that serves the request runs
    // with it. The limits are copied first and one field is changed, which keeps the others as
    // they were. TearDown puts the defaults back.
    DicomReceiver::Instance().StopAsync();
    auto limits = DicomReceiver::ListenerLimits();
    limits.DimseTimeoutSeconds = 1;
    DicomReceiver::SetListenerLimits(limits);
    ASSERT_TRUE(DicomReceiver::Instance().Start().IsListening());
    Platform::Runtime::ThreadPool::Default()->WaitIdle();

    // The requester answers its first store only once the listener has given up on it;
    // that late answer reaches the listener while it awaits the second store's.
    const auto gaveUp = [&](ScriptedGetScu& scu) {
        if (scu.Stores != 1) {
            return;
        }
        for (int i = 0; i < 200000; ++i) {
            for (const auto& line : LogMessages("DicomRetrieve")) {
                if (line.find("status=store-response-timeout") != std::string::npos) {
                    return;
                }
            }
            std::this_thread::yield();
        }
        ADD_FAILURE() << "no store-response-timeout line";
    };
    int stores = 0;
    // The first store counts as failed and stays so, even though its answer said Success in the
    // end. The second is completed by its own answer. Taking the late one for it would have mixed
    // up the two, which is why the counts are checked step by step.
    EXPECT_THAT(ScriptedGet(port, 0x0000, study, stores, gaveUp),
                ElementsAre("ff00 r1 c0 f1 w0", "ff00 r0 c1 f1 w0", "b000 r0 c1 f1 w0"));
    EXPECT_EQ(stores, 2);
    // The listener still serves.
    EXPECT_EQ(Find("-k QueryRetrieveLevel=STUDY").ExitCode, 0);
}

TEST_F(DicomQueryRetrieveTest, MoveDeliversOnlyToARegisteredReachableDestination) {
    const std::string study = "1.2.826.0.1.3680043.10.8.7";
    StoreAll({Inst("1.2.826.0.1.3680043.10.7.71", study, "1.2.826.0.1.3680043.10.9.7", "PAT-7", "20240101", 1),
              Inst("1.2.826.0.1.3680043.10.7.72", study, "1.2.826.0.1.3680043.10.9.7", "PAT-7", "20240101", 2)});
    const auto move = [&](const std::string& destination) {
        return HubTest::Run(Bounded("movescu") + "-v -aet MOVER -aec STORESCP -aem " + destination +
                            " -S -k QueryRetrieveLevel=STUDY -k StudyInstanceUID=" + study + " " + Peer());
    };

    // A title that is not registered is refused before any sub-operation, and the log shows that
    // no endpoint could be given for it.
    const auto unknown = move("NOBODY");
    EXPECT_THAT(unknown.Output, HasSubstr("Received Final Move Response (Refused: MoveDestinationUnknown)"));
    EXPECT_THAT(LogMessages("DicomMove").back(), HasSubstr("stage=destination-rejected level=STUDY "));
    EXPECT_THAT(LogMessages("DicomMove").back(), HasSubstr("moveDestination=NOBODY destinationEndpoint=n/a"));

    // Registered, but nobody listens there.
    RegisterDestination("CLOSED", HubTest::FreeLoopbackPort());
    const auto closed = move("CLOSED");
    EXPECT_THAT(closed.Output, HasSubstr("Received Final Move Response (Refused: OutOfResourcesSubOperations)"));
    const auto lines = LogMessages("DicomMove");
    EXPECT_THAT(lines, Contains(AllOf(HasSubstr("stage=send-error "), HasSubstr("failures=2 warnings=0 "
                                                                                "detail=move-send-exception"))));
    EXPECT_THAT(lines, Contains(HasSubstr("status=move-send-exception")));

    const fs::path received = scratch.Path() / "dest" / "in";
    RegisterDestination("DEST", StartDestination("DEST", received));
    const auto delivered = move("DEST");
    EXPECT_EQ(delivered.ExitCode, 0) << delivered.Output;
    EXPECT_THAT(LogMessages("DicomMove").back(),
                HasSubstr("resolvedCount=2 completed=2 failures=0 warnings=0 detail=Success"));
    for (const auto* sop : {"1.2.826.0.1.3680043.10.7.71", "1.2.826.0.1.3680043.10.7.72"}) {
        // The received data set is compared with the retained file, as for the C-GET, so the
        // counts alone do not decide.
        const fs::path file = received / (std::string("SC.") + sop);
        ASSERT_TRUE(fs::exists(file)) << sop;
        EXPECT_EQ(DataSetDump(file), DataSetDump(RetainedPath(sop)));
    }
}

// A destination whose entry asks for TLS gets the instances over TLS, and only when its
// certificate is of its trust and was issued for the destination's host: one of the same
// authority for another name does not pass for it.
TEST_F(DicomQueryRetrieveTest, MoveOverTlsDeliversOnlyToACertificateIssuedForTheDestinationsHost) {
    // Both certificates come from the same authority and the destination entry trusts that
    // authority in both rounds. The one difference is the name each was issued for, so a refusal
    // in the second round can come from the host check alone.
    HubTest::PrivatePki pki;
    const std::string right = pki.Issue("dest", "DNS:localhost,IP:127.0.0.1");
    const std::string other = pki.Issue("other", "DNS:dest.elsewhere.example");
    const std::string study = "1.2.826.0.1.3680043.10.8.8";
    const std::string sop = "1.2.826.0.1.3680043.10.7.81";
    StoreAll({Inst(sop, study, "1.2.826.0.1.3680043.10.9.8", "PAT-8", "20240101", 1)});
    // Each round starts its own receiver with its own directory and registers it under the same
    // title, so the second entry has to take the place of the first. The file's presence and the
    // log have to agree on the result.
    for (const auto& [served, delivered] : {std::pair{right, true}, std::pair{other, false}}) {
        SCOPED_TRACE(served);
        const fs::path received = scratch.Path() / ("tls-" + served);
        HubTest::TlsStorescp destination(pki, served, received);
        ASSERT_TRUE(destination.running);
        TalWinRT::Entities::DicomRemoteApplicationEntity e;
        e.AETitle = "TLSDEST";
        e.Host = "127.0.0.1";
        e.Port = destination.port;
        e.AllowedServices = {"move-destination"};
        e.UseTls = true;
        e.TlsCaFile = pki.P("ca.pem");
        DicomConfigService::UpsertRegisteredDicomRemoteApplicationEntity(e);
        const auto move = HubTest::Run(Bounded("movescu") + "-v -aet MOVER -aec STORESCP -aem TLSDEST -S " +
                                       "-k QueryRetrieveLevel=STUDY -k StudyInstanceUID=" + study + " " + Peer());
        EXPECT_EQ(fs::exists(received / ("SC." + sop)), delivered) << move.Output;
        EXPECT_THAT(LogMessages("DicomMove").back(),
                    HasSubstr(delivered ? "completed=1 failures=0" : "failures=1")) << move.Output;
    }
}

TEST_F(DicomQueryRetrieveTest, GetSendsEveryMatchSeriesBySeriesWithCountsThatAddUp) {
    const std::string study = "1.2.826.0.1.3680043.10.8.10";
    std::vector<HubTest::Instance> all;
    // Built from two series of 130 and 90 instances, 220 in all. Within each series the instances
    // are stored from the highest number down and expected from 1 up, so the order cannot come
    // from arrival. It cannot be the text order of the UIDs either, as that puts 10 before 2.
    std::vector<std::string> expected;
    // Series number 1 comes first though its UID sorts last; more instances than any cap.
    for (const auto& [series, number, count] :
         {std::tuple{"1.2.826.0.1.3680043.10.9.102", "1", 130}, std::tuple{"1.2.826.0.1.3680043.10.9.101", "2", 90}}) {
        for (int n = count; n >= 1; --n) {
            auto inst = Inst(std::string(series) + "." + std::to_string(n), study, series, "PAT-10", "20240101", n);
            inst.SeriesNumber = number;
            all.push_back(inst);
        }
        for (int n = 1; n <= count; ++n) {
            expected.push_back(std::string(series) + "." + std::to_string(n));
        }
    }
    StoreAll(all);
    int stores = 0;
    std::vector<std::string> sops;
    const auto responses = ScriptedGet(port, 0x0000, study, stores, {}, ASC_SC_ROLE_SCP, &sops);
    EXPECT_EQ(sops, expected);
    // 220 pending answers, one per instance, and the final one. The first shows 219 remaining and
    // 1 completed, the last pending one 0 and 220, and the final Success repeats those counts.
    ASSERT_EQ(responses.size(), 221u);
    EXPECT_EQ(responses[0], "ff00 r219 c1 f0 w0");
    EXPECT_EQ(responses[219], "ff00 r0 c220 f0 w0");
    EXPECT_EQ(responses[220], "0000 r0 c220 f0 w0");
}

TEST_F(DicomQueryRetrieveTest, RetrieveKeysMustBeUidsNotPatternsAndListsNameEachInstance) {
    const std::string study = "1.2.826.0.1.3680043.10.8.11", other = "1.2.826.0.1.3680043.10.8.12";
    const std::string series = "1.2.826.0.1.3680043.10.9.11";
    StoreAll({Inst("1.2.826.0.1.3680043.10.7.111", study, series, "PAT-11", "20240101", 1),
              Inst("1.2.826.0.1.3680043.10.7.112", study, series, "PAT-11", "20240101", 2),
              Inst("1.2.826.0.1.3680043.10.7.113", study, series, "PAT-11", "20240101", 3),
              Inst("1.2.826.0.1.3680043.10.7.121", other, "1.2.826.0.1.3680043.10.9.12", "PAT-12", "20240101", 1)});
    int stores = 0;
    std::string detail;
    // The second pattern would match both stored studies, the ones ending in 11 and 12, if it were
    // read as a wildcard. The request is refused as a whole instead, with no store sent and an
    // error comment that names the key.
    for (const auto* key : {"*", "1.2.826.0.1.3680043.10.8.1?"}) {
        EXPECT_THAT(ScriptedGet(port, 0x0000, key, stores, {}, ASC_SC_ROLE_SCP, nullptr, nullptr, &detail),
                    ElementsAre("c000 r0 c0 f0 w0"))
            << key;
        EXPECT_EQ(stores, 0) << key;
        EXPECT_EQ(detail, "comment=Wildcards not allowed in unique key study-instance-uid failed=") << key;
    }
    EXPECT_THAT(LogMessages("DicomRetrieve").back(), HasSubstr("detail=wildcard-study-instance-uid"));

    // A list at the level retrieved: every UID named is sent, an unknown one is no failure.
    const fs::path out = scratch.Path() / "get-list";
    fs::create_directories(out);
    // The list is in the reverse of the stored order and ends with a UID the hub does not hold.
    // Two instances are resolved and the answer is Success, so an unknown UID is neither counted
    // as a failure nor as a match.
    const auto listed =
        HubTest::Run(Bounded("getscu") + "-aet GETTER -aec STORESCP -S -od '" + out.string() +
                     "' -k QueryRetrieveLevel=IMAGE -k StudyInstanceUID=" + study + " -k SeriesInstanceUID=" + series +
                     " -k 'SOPInstanceUID=1.2.826.0.1.3680043.10.7.113\\1.2.826.0.1.3680043.10.7.111"
                     "\\1.2.826.0.1.3680043.10.7.119' " +
                     Peer());
    EXPECT_EQ(listed.ExitCode, 0) << listed.Output;
    EXPECT_EQ(FilesUnder(out).size(), 2u) << listed.Output;
    EXPECT_THAT(LogMessages("DicomRetrieve").back(),
                HasSubstr("resolvedCount=2 completed=2 failures=0 warnings=0 detail=Success"));
    // Three instances of the first study and one of the second make the four completed.
    const auto studies = ScriptedGet(port, 0x0000, study + "\\" + other, stores);
    EXPECT_EQ(studies.back(), "0000 r0 c4 f0 w0");

    // C-FIND takes the same lists.
    const auto found = Find("-k QueryRetrieveLevel=STUDY -k 'StudyInstanceUID=" + other + "\\" + study +
                            "\\1.2.826.0.1.3680043.10.8.19'");
    EXPECT_THAT(All(found.Output, R"(\(0020,000d\) UI \[([0-9.]+)[^\]]*\])"), ElementsAre(study, other));

    // Nothing matched is a complete answer with nothing to send.
    EXPECT_THAT(ScriptedGet(port, 0x0000, "1.2.826.0.1.3680043.10.8.19", stores), ElementsAre("0000 r0 c0 f0 w0"));
}

TEST_F(DicomQueryRetrieveTest, RetrievesDecompressForARequesterThatTakesOnlyUncompressedAndGetNeedsTheStorageRole) {
    const std::string study = "1.2.826.0.1.3680043.10.8.13";
    // The pixel data is 4096 bytes long, the size checked again below. The plain file is kept as
    // the reference, while its RLE copy is the one sent to the hub.
    auto inst = Inst("1.2.826.0.1.3680043.10.7.131", study, "1.2.826.0.1.3680043.10.9.13", "PAT-13", "20240101", 1);
    inst.SopClass = kSecondaryCapture;
    inst.PixelBytes = 512 * 8;
    const fs::path plain = HubTest::WriteDicom(scratch.Path() / "plain.dcm", inst);
    const fs::path rle = scratch.Path() / "rle.dcm";
    ASSERT_EQ(HubTest::Run("dcmcrle '" + plain.string() + "' '" + rle.string() + "'").ExitCode, 0);
    // storescu has to be told to propose RLE, since the hub can only accept a syntax that is
    // offered. The assertion on the index then confirms that the compressed form is what was
    // retained. Without it the rest could pass with no decompression at all.
    const auto stored = HubTest::Run(Bounded("storescu") + "--propose-rle -aet MODALITY -aec STORESCP " + Peer() +
                                     " '" + rle.string() + "'");
    ASSERT_EQ(stored.ExitCode, 0) << stored.Output;
    Platform::Runtime::ThreadPool::Default()->WaitIdle();
    ASSERT_THAT(Sql("SELECT transfer_syntax_uid FROM dicom_instances;"), HasSubstr("1.2.840.10008.1.2.5"));

    // Offered only uncompressed syntaxes: the retained RLE instance arrives decompressed.
    const fs::path out = scratch.Path() / "get-plain";
    fs::create_directories(out);
    const auto got = HubTest::Run(Bounded("getscu") + "-aet GETTER -aec STORESCP -S -od '" + out.string() +
                                  "' -k QueryRetrieveLevel=STUDY -k StudyInstanceUID=" + study + " " + Peer());
    EXPECT_EQ(got.ExitCode, 0) << got.Output;
    const fs::path received = out / "SC.1.2.826.0.1.3680043.10.7.131";
    ASSERT_TRUE(fs::exists(received)) << got.Output;
    EXPECT_THAT(HubTest::Run("dcmdump -q '" + received.string() + "'").Output, Not(HasSubstr("1.2.840.10008.1.2.5")));
    // The same data set and pixels (the decoder writes them as OW, the source had OB).
    const auto withoutPixels = [](const fs::path& file) {
        const std::string dump = DataSetDump(file);
        return dump.substr(0, dump.find("(7fe0,0010)"));
    };
    EXPECT_EQ(withoutPixels(received), withoutPixels(plain));
    // Copies the bytes into a string, since the file object that owns them ends with the call.
    // Failure gives an empty string, and two failures would compare equal, so the size of the
    // reference is checked as well.
    const auto pixels = [](const fs::path& file) {
        DcmFileFormat f;
        EXPECT_TRUE(f.loadFile(file.c_str()).good()) << file;
        DcmElement* element = nullptr;
        Uint8* bytes = nullptr;
        if (f.getDataset()->findAndGetElement(DCM_PixelData, element).bad() || element->getUint8Array(bytes).bad() ||
            !bytes) {
            return std::string();
        }
        return std::string(reinterpret_cast<const char*>(bytes), element->getLength());
    };
    EXPECT_EQ(pixels(received), pixels(plain));
    EXPECT_EQ(pixels(plain).size(), 4096u);

    // A move destination that takes only uncompressed syntaxes (storescp's default) gets
    // it decompressed too.
    const fs::path moved = scratch.Path() / "dest" / "in";
    RegisterDestination("DEST", StartDestination("DEST", moved));
    const auto move = HubTest::Run(Bounded("movescu") +
                                   "-aet MOVER -aec STORESCP -aem DEST -S "
                                   "-k QueryRetrieveLevel=STUDY -k StudyInstanceUID=" +
                                   study + " " + Peer());
    EXPECT_EQ(move.ExitCode, 0) << move.Output;
    const fs::path arrived = moved / "SC.1.2.826.0.1.3680043.10.7.131";
    ASSERT_TRUE(fs::exists(arrived)) << move.Output;
    EXPECT_EQ(pixels(arrived), pixels(plain));
    EXPECT_THAT(HubTest::Run("dcmdump -q '" + arrived.string() + "'").Output, Not(HasSubstr("1.2.840.10008.1.2.5")));

    // A requester that never took the storage SCP role gets no C-STORE at all.
    int stores = 0;
    // The instance is found but there is no context on which it may be sent. It counts as one
    // failed sub-operation, and since nothing else was delivered the final status is a702.
    EXPECT_THAT(ScriptedGet(port, 0x0000, study, stores, {}, ASC_SC_ROLE_DEFAULT),
                ElementsAre("ff00 r0 c0 f1 w0", "a702 r0 c0 f1 w0"));
    EXPECT_EQ(stores, 0);
    EXPECT_THAT(LogMessages("DicomRetrieve"), Contains(HasSubstr("status=no-accepted-presentation-context")));
}

TEST_F(DicomQueryRetrieveTest, CancelStopsTheSubOperationsAndAnswersCancelWithTheCounts) {
    const std::string study = "1.2.826.0.1.3680043.10.8.14";
    const std::string series = "1.2.826.0.1.3680043.10.9.14";
    StoreAll({Inst("1.2.826.0.1.3680043.10.7.141", study, series, "PAT-14", "20240101", 1),
              Inst("1.2.826.0.1.3680043.10.7.142", study, series, "PAT-14", "20240101", 2),
              Inst("1.2.826.0.1.3680043.10.7.143", study, series, "PAT-14", "20240101", 3)});

    // C-GET: the cancel comes while the first store is being answered.
    int stores = 0;
    std::string detail;
    // The hook sends the cancel before it answers the store, so the listener has both in hand
    // after the first instance. That store still counts as completed, the other two stay in the
    // remaining count, and the final status is Cancel. A single store shows that the sending
    // stopped.
    EXPECT_THAT(ScriptedGet(
                    port, 0x0000, study, stores, [](ScriptedGetScu& scu) { scu.Cancel(); }, ASC_SC_ROLE_SCP, nullptr,
                    nullptr, &detail),
                ElementsAre("ff00 r2 c1 f0 w0", "fe00 r2 c1 f0 w0"));
    EXPECT_EQ(stores, 1);
    EXPECT_EQ(detail, "comment= failed=") << "DCMTK's requester reads no C-GET response data set";
    EXPECT_THAT(LogMessages("DicomRetrieve").back(),
                HasSubstr("stage=cancelled level=STUDY filters=StudyInstanceUID requestedKeys=QueryRetrieveLevel,"
                          "StudyInstanceUID resolvedCount=3 completed=1 failures=0 warnings=0 detail=Cancel"));

    // Gives a connected requester for one service. Each use negotiates an association of its own,
    // so what a cancelled request leaves behind cannot reach the next one.
    const auto requester = [&](const char* sopClass) {
        auto scu = std::make_unique<CancellingScu>();
        AimAtListener(*scu, "CANCELLER", port);
        OFList<OFString> ts;
        ts.push_back(UID_LittleEndianExplicitTransferSyntax);
        scu->addPresentationContext(sopClass, ts);
        EXPECT_TRUE(scu->initNetwork().good() && scu->negotiateAssociation().good());
        return scu;
    };
    // C-MOVE: the cancel is there before the sub-operations begin.
    const fs::path received = scratch.Path() / "dest" / "in";
    RegisterDestination("DEST", StartDestination("DEST", received));
    {
        auto scu = requester(UID_MOVEStudyRootQueryRetrieveInformationModel);
        DcmDataset id;
        id.putAndInsertString(DCM_QueryRetrieveLevel, "STUDY");
        id.putAndInsertString(DCM_StudyInstanceUID, study.c_str());
        // All three instances are still remaining and none is completed, failed or sent. The list
        // of the final response names instances that were not delivered, and the empty directory
        // confirms that nothing reached the destination.
        const auto responses = scu->Run(UID_MOVEStudyRootQueryRetrieveInformationModel, DIMSE_C_MOVE_RQ, id, "DEST");
        ASSERT_FALSE(responses.empty());
        EXPECT_THAT(responses.back(), HasSubstr("fe00 r3 c0 f0 w0 failedList=1.2.826.0.1.3680043.10.7.141\\"));
        EXPECT_EQ(FilesUnder(received).size(), 0u);
        scu->releaseAssociation();
    }
    // C-FIND: a cancel between responses ends the answer with Cancel.
    {
        auto scu = requester(UID_FINDStudyRootQueryRetrieveInformationModel);
        DcmDataset id;
        id.putAndInsertString(DCM_QueryRetrieveLevel, "IMAGE");
        id.putAndInsertString(DCM_StudyInstanceUID, study.c_str());
        id.putAndInsertString(DCM_SOPInstanceUID, "");
        // The query would match three instances, yet the final Cancel is the one response
        // expected, with no pending answer before it.
        EXPECT_THAT(scu->Run(UID_FINDStudyRootQueryRetrieveInformationModel, DIMSE_C_FIND_RQ, id), ElementsAre("fe00"));
        scu->releaseAssociation();
    }
    EXPECT_EQ(Find("-k QueryRetrieveLevel=STUDY").ExitCode, 0);
}

// Orthanc's own retrieve through the hub: it asks for a study by C-MOVE to itself and
// keeps every instance the hub sends.
TEST_F(DicomQueryRetrieveTest, OrthancMovesAWholeStudyToItself) {
    // Twelve instances spread over three series by the remainder of n divided by 3, so four in
    // each. A retrieve of the study has to collect them all.
    const std::string study = "1.2.826.0.1.3680043.10.8.15";
    std::vector<HubTest::Instance> all;
    for (int n = 1; n <= 12; ++n) {
        all.push_back(Inst("1.2.826.0.1.3680043.10.7.15." + std::to_string(n), study,
                           "1.2.826.0.1.3680043.10.9.15." + std::to_string(n % 3), "PAT-15", "20240101", n));
    }
    StoreAll(all);
    // The alias "hub" stands for the listener's title and port in Orthanc's configuration and is
    // the name used in the path of the REST call below.
    HubTest::OrthancPeer orthanc(scratch.Path() / "orthanc", "ORTHANC", {{"hub", {"STORESCP", port}}});
    // Orthanc is an outside program that need not be installed. The test is then skipped with its
    // log and does not count as failed.
    if (!orthanc.Running()) {
        GTEST_SKIP() << "Orthanc is not available: " << orthanc.Log();
    }
    // Orthanc is both the requester and the destination of the move. The hub must know it as a
    // destination under the same title that is sent as TargetAet.
    RegisterDestination("ORTHANC", orthanc.DicomPort());
    const std::string http = "http://127.0.0.1:" + std::to_string(orthanc.HttpPort());
    // The synchronous call returns when the move is over, so the statistics read next are final
    // and need no polling.
    const auto moved = HubTest::Run("curl -sS --max-time 120 -X POST " + http +
                                    "/modalities/hub/move -d '{\"Level\":\"Study\",\"Resources\":[{"
                                    "\"StudyInstanceUID\":\"" +
                                    study + "\"}],\"TargetAet\":\"ORTHANC\",\"Synchronous\":true}'");
    EXPECT_EQ(moved.ExitCode, 0) << moved.Output;
    const auto stats = HubTest::Run("curl -sS --max-time 60 " + http + "/statistics");
    EXPECT_THAT(stats.Output, HasSubstr("\"CountInstances\" : 12")) << stats.Output << orthanc.Log();
    // Checks the hub's own account as well: all twelve were found and sent in one move, with no
    // failure hidden behind the total Orthanc reports.
    EXPECT_THAT(LogMessages("DicomMove").back(),
                HasSubstr("resolvedCount=12 completed=12 failures=0 warnings=0 detail=Success"));
}

} // namespace
