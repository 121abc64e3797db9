/*
 * Pulls DICOM studies by C-GET through RemoteDicomQueryRetrieveService and checks four views of
 * each pull: the returned result, the rows in the index, the files on disk and the log. The
 * sending side is either an Orthanc peer or ScriptedGetPeer, which misbehaves on request. The
 * fixture resets process-wide settings around each of its tests, so a test first starts a peer,
 * then registers it under an AE title, and only then retrieves. The kill tests run the retrieve in
 * a second process started from this same binary, then reset the singletons and run the repair as
 * a new start would. The last two tests need no peer, because they check refused criteria, the
 * planning of presentation contexts and the naming of files.
 */
#include "dicomhub/DicomHubFixture.h"
#include "dicomhub/OrthancPeer.h"
#include "fakes/FakeCloud.h"

#include "appcore/App.h"
#include "cloud/api/ApiService.h"
#include "dicomhub/remote/RemoteDicomQueryRetrieveService.h"
#include "dicomhub/repository/LocalDicomIndexStore.h"
#include "dicomhub/repository/LocalDicomIntakeFiles.h"
#include "dicomhub/repository/LocalDicomRepositoryService.h"
#include "dicomhub/settings/DicomConfigService.h"
#include "platform/imaging/DicomCheckedRead.h"
#include "platform/security/Sha256.h"
#include "support/HostileDicom.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmnet/assoc.h>
#include <dcmtk/dcmnet/dimse.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <set>
#include <thread>

namespace fs = std::filesystem;
using TalWinRT::RemoteDicomQueryRetrieveService;
using TalWinRT::RemoteDicomRetrieveCriteria;
using TalWinRT::RemoteDicomRetrieveResult;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Json = TestKit::FakeCloud::Json;

namespace {

using Service = RemoteDicomQueryRetrieveService;

// Stands in for the capture pipeline's import of a retained copy.
class RecordingAcceptance : public TalWinRT::IRetainedDicomAcceptance {
public:
    void AcceptRetainedDicomIntoTalvaneAsync(const fs::path& file, const std::string& label) override {
        std::lock_guard l(mMutex);
        if (!fs::exists(file)) {
            throw std::runtime_error("no such file");
        }
        mCalls.push_back(file.filename().string() + " " + label);
    }
    // Returns a copy made under the lock, so a test can walk the list without holding the mutex
    // while another thread may still record.
    std::vector<std::string> Calls() {
        std::lock_guard l(mMutex);
        return mCalls;
    }

private:
    std::mutex mMutex;
    std::vector<std::string> mCalls;
};

// The root of the UIDs built here. It ends in a dot, so a suffix has to start with a digit, and
// the suffixes mirror the hierarchy: study R + "1", its series R + "1.1", that series' second
// instance R + "1.1.2".
const std::string R = "1.2.826.0.1.3680043.10.78.";

// A C-GET peer of the test's own for what real peers will not do: it sends the files
// given, requested or not, then a final response with the given status. Its thread has a
// large stack, so that DCMTK's recursive reader and writer can send a deeply nested object.
class ScriptedGetPeer {
public:
    // The acceptor is opened on the port before the thread starts, so the port can be registered
    // and connected to as soon as the constructor returns. Serve() then runs on its own thread,
    // because the test's thread is busy in RetrieveAsync as the other end of the association.
    ScriptedGetPeer(std::vector<fs::path> files, uint16_t finalStatus)
        : mFiles(std::move(files)), mFinalStatus(finalStatus), mPort(HubTest::FreeLoopbackPort()) {
        ASC_initializeNetwork(NET_ACCEPTOR, mPort, 30, &mNetwork);
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        // 512 << 20 is 536,870,912 bytes, or 512 MiB. std::thread has no way to ask for a stack
        // size, which is why the thread is made with pthreads.
        pthread_attr_setstacksize(&attr, size_t{512} << 20);
        EXPECT_EQ(pthread_create(&mThread, &attr, &ScriptedGetPeer::Run, this), 0);
        pthread_attr_destroy(&attr);
    }
    // The join comes before the network is dropped because Serve() uses it until its end. Serve()
    // waits for an association, so a test has to retrieve from a peer it has built before that
    // peer goes out of scope, or the join keeps waiting.
    ~ScriptedGetPeer() {
        pthread_join(mThread, nullptr);
        ASC_dropNetwork(&mNetwork);
    }
    int Port() const { return mPort; }
    // The status of each C-STORE sub-operation's answer, in order.
    std::vector<uint16_t> StoreStatuses() {
        std::lock_guard l(mMutex);
        return mStoreStatuses;
    }

private:
    // pthread_create takes a plain function pointer, so this static function receives the object
    // as its argument and passes control on to the member.
    static void* Run(void* self) {
        static_cast<ScriptedGetPeer*>(self)->Serve();
        return nullptr;
    }
    // Serves one association with one C-GET and then ends: accept the contexts, read the request,
    // send each file as a C-STORE sub-operation, send the final response, answer the release. A
    // second retrieve needs a new peer, which is why the tests build one for each pull.
    void Serve() {
        T_ASC_Association* assoc = nullptr;
        if (ASC_receiveAssociation(mNetwork, &assoc, ASC_DEFAULTMAXPDU, nullptr, nullptr, OFFalse, DUL_BLOCK, 60)
                .bad()) {
            ASC_destroyAssociation(&assoc);
            return;
        }
        const int count = ASC_countPresentationContexts(assoc->params);
        // Each proposed context is accepted with the first transfer syntax in its list and with
        // the role the requester proposed. The role matters: in a C-GET the requester has to act
        // as storage SCP on its own association, and without that agreement the peer could not
        // send C-STORE requests back over it.
        for (int i = 0; i < count; ++i) {
            T_ASC_PresentationContext pc;
            ASC_getPresentationContext(assoc->params, i, &pc);
            ASC_acceptPresentationContext(assoc->params, pc.presentationContextID, pc.proposedTransferSyntaxes[0],
                                          pc.proposedRole);
        }
        ASC_acknowledgeAssociation(assoc);
        T_DIMSE_Message msg{};
        T_ASC_PresentationContextID getContext = 0;
        DIMSE_receiveCommand(assoc, DIMSE_BLOCKING, 0, &getContext, &msg, nullptr);
        DcmDataset* identifier = nullptr;
        T_ASC_PresentationContextID dataContext = 0;
        // The identifier follows the command on the wire and has to be read off before anything
        // else is exchanged. DCMTK allocates the data set because the pointer passed in is null,
        // so it is deleted here; its content is ignored, since the files to send were fixed in the
        // constructor.
        DIMSE_receiveDataSetInMemory(assoc, DIMSE_BLOCKING, 0, &dataContext, &identifier, nullptr, nullptr);
        delete identifier;
        const T_DIMSE_C_GetRQ get = msg.msg.CGetRQ;
        uint16_t completed = 0;
        for (const auto& file : mFiles) {
            DcmFileFormat ff;
            ff.loadFile(file.c_str());
            OFString sopClass, sop;
            // Class and instance UID come from the data set itself, so the C-STORE command names
            // the object that is really sent, including one from a study that was not requested.
            ff.getDataset()->findAndGetOFString(DCM_SOPClassUID, sopClass);
            ff.getDataset()->findAndGetOFString(DCM_SOPInstanceUID, sop);
            T_DIMSE_C_StoreRQ store{};
            store.MessageID = assoc->nextMsgID++;
            OFStandard::strlcpy(store.AffectedSOPClassUID, sopClass.c_str(), sizeof store.AffectedSOPClassUID);
            OFStandard::strlcpy(store.AffectedSOPInstanceUID, sop.c_str(), sizeof store.AffectedSOPInstanceUID);
            store.DataSetType = DIMSE_DATASET_PRESENT;
            store.Priority = DIMSE_PRIORITY_MEDIUM;
            T_DIMSE_C_StoreRSP rsp{};
            DcmDataset* detail = nullptr;
            // Sends the object on the context accepted for its SOP class and blocks until the
            // requester has answered. The sub-operations therefore run strictly one after another,
            // and mStoreStatuses follows the order of mFiles.
            DIMSE_storeUser(assoc, ASC_findAcceptedPresentationContextID(assoc, sopClass.c_str()), &store, nullptr,
                            ff.getDataset(), nullptr, nullptr, DIMSE_BLOCKING, 0, &rsp, &detail);
            delete detail;
            // Only status 0x0000 counts as completed. With one wanted and one refused object the
            // total is 1, and the tests read that number back from the result as proof that the
            // refusal reached the peer. The cast undoes the promotion of uint16_t to int.
            completed = static_cast<uint16_t>(completed + (rsp.DimseStatus == 0 ? 1 : 0));
            {
                std::lock_guard l(mMutex);
                mStoreStatuses.push_back(rsp.DimseStatus);
            }
        }
        T_DIMSE_C_GetRSP final{};
        final.MessageIDBeingRespondedTo = get.MessageID;
        OFStandard::strlcpy(final.AffectedSOPClassUID, get.AffectedSOPClassUID, sizeof final.AffectedSOPClassUID);
        final.DimseStatus = mFinalStatus;
        final.DataSetType = DIMSE_DATASET_NULL;
        final.NumberOfCompletedSubOperations = completed;
        // The flags say which optional fields the response carries. Only the SOP class and the
        // completed count are marked, so the numbers of failed, warning and remaining
        // sub-operations are not sent to the requester.
        final.opts = O_GET_AFFECTEDSOPCLASSUID | O_GET_NUMBEROFCOMPLETEDSUBOPERATIONS;
        DIMSE_sendGetResponse(assoc, getContext, &get, &final, nullptr, nullptr);
        T_DIMSE_Message release{};
        T_ASC_PresentationContextID any = 0;
        // After the final response the requester is expected to release the association, and DCMTK
        // reports that as a condition from the next receive, not as a message. Only a release is
        // acknowledged; after an abort or a lost connection there is nobody to answer, and the
        // association is just dropped.
        if (DIMSE_receiveCommand(assoc, DIMSE_BLOCKING, 0, &any, &release, nullptr) == DUL_PEERREQUESTEDRELEASE) {
            ASC_acknowledgeRelease(assoc);
        }
        ASC_dropAssociation(assoc);
        ASC_destroyAssociation(&assoc);
    }

    std::vector<fs::path> mFiles;
    std::mutex mMutex;
    std::vector<uint16_t> mStoreStatuses;
    uint16_t mFinalStatus;
    int mPort;
    T_ASC_Network* mNetwork = nullptr;
    pthread_t mThread{};
};

// Gives each test a scratch folder, a fake cloud, a recording acceptance and, once StartOrthanc()
// has been called, a running Orthanc.
class RemoteDicomRetrieveTest : public HubTest::HubFixture {
protected:
    // The settings written here are static and so shared by the tests of the whole process. They
    // are set after the base fixture's own SetUp, and TearDown clears the token, location, folders
    // and acceptance before the base is torn down, so that the next test does not inherit them.
    void SetUp() override {
        HubFixture::SetUp();
        TalWinRT::DicomConfigService::ResetForTesting();
        TalWinRT::App::aDicomStoreTempFolder = std::nullopt;
        TalWinRT::App::aDicomStoreFolder = std::nullopt;
        cloud.SetAccessToken("hub-token");
        TalWinRT::App::aApiUrl = cloud.BaseUrl();
        TalWinRT::App::aApiToken = std::string("hub-token");
        TalWinRT::App::aLocationId = cloud.DefaultLocationId();
        TalWinRT::ApiService::Clear();
        Service::SetRetainedDicomAcceptance(acceptance);
    }
    void TearDown() override {
        // The service keeps the acceptance in a static place, so it is taken out here; otherwise a
        // later test could import into this test's recorder.
        Service::SetRetainedDicomAcceptance(nullptr);
        TalWinRT::ApiService::Clear();
        TalWinRT::App::aApiToken = std::nullopt;
        TalWinRT::App::aLocationId = std::nullopt;
        TalWinRT::App::aDicomStoreTempFolder = std::nullopt;
        TalWinRT::App::aDicomStoreFolder = std::nullopt;
        TalWinRT::DicomConfigService::ResetForTesting();
        HubFixture::TearDown();
    }
    // Starts Orthanc and fills it with the four instances most tests pull from. It returns void
    // because the fatal ASSERT_ macros leave the function with a plain return.
    void StartOrthanc() {
        orthanc = std::make_unique<HubTest::OrthancPeer>(scratch.Path() / "orthanc", "ORTHANC",
                                                         std::map<std::string, HubTest::OrthancPeer::Modality>{
                                                             {"hub", {"STORESCP", 104}}});
        ASSERT_TRUE(orthanc->Running()) << orthanc->Log();
        // Study 1: two series (2 + 1 images); study 2 of another patient.
        std::string files;
        // Numbers the files i0.dcm to i3.dcm, so that no instance overwrites another in the
        // scratch folder.
        int n = 0;
        for (const auto& [study, series, sop] : std::vector<std::tuple<std::string, std::string, std::string>>{
                 {R + "1", R + "1.1", R + "1.1.1"}, {R + "1", R + "1.1", R + "1.1.2"}, {R + "1", R + "1.2", R + "1.2.1"},
                 {R + "2", R + "2.1", R + "2.1.1"}}) {
            HubTest::Instance inst;
            inst.Study = study;
            inst.Series = series;
            inst.Sop = sop;
            // Study 1 belongs to DOE^JANE and study 2 to ROE^RICK. The auto policy test adds a
            // cloud patient with the first name and last name of study 1, so a change here has to
            // be made there too.
            inst.PatientName = study == R + "1" ? "DOE^JANE" : "ROE^RICK";
            // Store() gets one string in which each path is in single quotes with a blank before
            // it, as in " '/tmp/x/i0.dcm' '/tmp/x/i1.dcm'". Tests that store a single file build
            // the same form.
            files += " '" + HubTest::WriteDicom(scratch.Path() / ("i" + std::to_string(n++) + ".dcm"), inst).string() + "'";
        }
        ASSERT_TRUE(orthanc->Store(files));
    }
    // Needs StartOrthanc() first, as the port is read from the running peer. The policy is what
    // the tests vary: "manual" only retains what arrives, while "auto" also hands it to the
    // acceptance.
    void Register(const std::string& policy) {
        TalWinRT::Entities::DicomRemoteApplicationEntity e;
        e.AETitle = "ORTHANC";
        e.Host = "127.0.0.1";
        e.Port = orthanc->DicomPort();
        e.AllowedServices = {"remote-query", "remote-retrieve"};
        e.PreferredQueryModels = {"study-root"};
        e.RetrieveAcceptPolicy = policy;
        TalWinRT::DicomConfigService::UpsertRegisteredDicomRemoteApplicationEntity(e);
    }
    // The arguments choose the level of the pull: none for the whole of study 1, a series UID for
    // that series, both for a single instance. An instance without its series is refused by the
    // service, as RefusalsNeverOpenAnAssociation shows.
    RemoteDicomRetrieveResult Retrieve(std::optional<std::string> series = std::nullopt,
                                       std::optional<std::string> sop = std::nullopt) {
        RemoteDicomRetrieveCriteria c;
        c.SourceAETitle = "ORTHANC";
        c.StudyInstanceUid = R + "1";
        c.SeriesInstanceUid = std::move(series);
        c.SopInstanceUid = std::move(sop);
        return Service::Instance().RetrieveAsync(&c);
    }
    // Nothing half-registered: every row names a file holding its bytes, and nothing
    // waits in the repository's staging folder.
    void ExpectEveryRowNamesItsBytes() const {
        std::istringstream rows(Sql("SELECT sop_instance_uid, file_path, content_sha256 FROM dicom_instances;"));
        // Sql() gives one line for each row with '|' between the columns. For "1.2|/s/f.dcm|ab", a
        // is 3 and b is 12, so the path is the 8 characters from index 4 and the hash is what
        // follows index 12. With no rows the loop body does not run.
        for (std::string line; std::getline(rows, line);) {
            const auto a = line.find('|');
            const auto b = line.find('|', a + 1);
            const std::string path = line.substr(a + 1, b - a - 1);
            // This check is fatal because hashing a missing file would only add a confusing second
            // failure.
            ASSERT_TRUE(fs::exists(path)) << line.substr(0, a) << " names a missing file";
            EXPECT_EQ(Platform::Security::Sha256::HashFileHex(path), line.substr(b + 1)) << line.substr(0, a);
        }
        EXPECT_TRUE(FilesUnder(TalWinRT::LocalDicomRepositoryService::StagingFolderPath()).empty());
    }
    static std::vector<std::string> Sops(const RemoteDicomRetrieveResult& r) {
        std::vector<std::string> out;
        for (const auto& i : r.Instances) {
            // An instance without a UID becomes "?", so the list keeps its length and a missing
            // UID shows up in the comparison instead of shifting the others.
            out.push_back(i.SopInstanceUid.value_or("?"));
        }
        return out;
    }

    // Members are destroyed in reverse order, so orthanc goes before scratch, which holds
    // Orthanc's folder. Keep scratch declared first.
    TestKit::TempDir scratch{"talvane-remote-get"};
    TestKit::FakeCloud cloud;
    std::unique_ptr<HubTest::OrthancPeer> orthanc;
    std::shared_ptr<RecordingAcceptance> acceptance = std::make_shared<RecordingAcceptance>();
};

TEST_F(RemoteDicomRetrieveTest, AStudyIsRetainedThenSkippedAsDuplicatesAndLevelsNarrowIt) {
    StartOrthanc();
    Register("manual");
    const auto first = Retrieve();
    ASSERT_TRUE(first.Succeeded) << first.FailureDetail.value_or("") << " " << first.ResponseStatus.value_or("");
    EXPECT_EQ(first.ResponseStatus, "Success");
    EXPECT_THAT(Sops(first), ElementsAre(R + "1.1.1", R + "1.1.2", R + "1.2.1"));
    EXPECT_EQ(first.RegisteredInstanceCount, 3);
    EXPECT_EQ(first.CompletedSubOperations, 3);
    // Registered and accepted are separate counts: under the manual policy all three instances are
    // retained and indexed, yet none is handed to the acceptance, whose call list stays empty.
    EXPECT_EQ(first.AcceptedInstanceCount, 0) << "manual policy";
    EXPECT_TRUE(acceptance->Calls().empty());
    for (const auto& i : first.Instances) {
        ASSERT_TRUE(i.RetainedFilePath.has_value());
        EXPECT_TRUE(fs::exists(*i.RetainedFilePath));
        EXPECT_EQ(i.RetainedSourceKind, "remote-get");
    }
    EXPECT_EQ(Sql("SELECT count(*) FROM dicom_instances WHERE source_kind='remote-get';"), "3\n");
    // DISTINCT folds the three rows into one line, so the comparison holds only if all of them
    // were stored in the same syntax, Explicit VR Little Endian. The trailing newline belongs to
    // Sql()'s output.
    EXPECT_EQ(Sql("SELECT DISTINCT transfer_syntax_uid FROM dicom_instances;"), "1.2.840.10008.1.2.1\n");
    ExpectEveryRowNamesItsBytes();
    // The staging folder is named for the source and gone when the retrieve has ended.
    const fs::path staging = *first.StagingFolderPath;
    EXPECT_EQ(staging.parent_path(), StoreFolder() / "temp");
    EXPECT_THAT(staging.filename().string(), ::testing::MatchesRegex("remote-get-[0-9]{14}-ORTHANC( \\([0-9]+\\))?"));
    EXPECT_FALSE(fs::exists(staging));

    // The same pull again has nothing new to register. Finding all three instances already
    // retained is still a success, and each stays listed in the result with its reason.
    const auto again = Retrieve();
    EXPECT_TRUE(again.Succeeded);
    EXPECT_EQ(again.SkippedAlreadySavedInstanceCount, 3);
    EXPECT_EQ(again.RegisteredInstanceCount, 0);
    EXPECT_EQ(again.Instances[0].AcceptanceDetail, "already-saved-locally");
    EXPECT_TRUE(again.Instances[0].AlreadySavedLocally);

    // By now the whole study is retained, so these two pulls also show that Instances lists what
    // was received at the requested level and not merely what was newly registered.
    EXPECT_THAT(Sops(Retrieve(R + "1.1")), ElementsAre(R + "1.1.1", R + "1.1.2"));
    EXPECT_THAT(Sops(Retrieve(R + "1.2", R + "1.2.1")), ElementsAre(R + "1.2.1"));

    const auto lines = LogMessages("RemoteDicomScu");
    // The first two lines belong to the first retrieve. The later pulls in this test may log more,
    // hence a lower bound and not an exact count.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_THAT(lines[0], HasSubstr("stage=retrieve-start sourceAeTitle=ORTHANC"));
    EXPECT_THAT(lines[0], HasSubstr("retrieveKeys=studyInstanceUid=" + R + "1 receivedCount=0"));
    EXPECT_THAT(lines[0], HasSubstr("storageContextPlan=image-category-grouped expectedSopClasses=(none)"));
    EXPECT_THAT(lines[1], HasSubstr("stage=retrieve-complete"));
    EXPECT_THAT(lines[1], HasSubstr("receivedCount=3 registeredCount=3 detail=success"));
}

// An instance is retrieved whatever the bound on a peer's answers: an OCT volume alone is
// larger than any C-FIND answer or identifier, and refusing it would fail every pull of it.
TEST_F(RemoteDicomRetrieveTest, AnInstanceLargerThanAnyAnswerIsRetained) {
    StartOrthanc();
    HubTest::Instance volume;
    volume.Study = R + "3";
    volume.Series = R + "3.1";
    volume.Sop = R + "3.1.1";
    // One MiB above the limit for received data sets. The pixel data alone passes the limit,
    // whatever the other elements add.
    volume.PixelBytes = Platform::Imaging::kMaxReceivedDataSetBytes + (1 << 20);
    ASSERT_TRUE(orthanc->Store(" '" + HubTest::WriteDicom(scratch.Path() / "volume.dcm", volume).string() + "'"));
    Register("manual");
    RemoteDicomRetrieveCriteria c;
    c.SourceAETitle = "ORTHANC";
    c.StudyInstanceUid = volume.Study;
    const auto r = Service::Instance().RetrieveAsync(&c);
    ASSERT_TRUE(r.Succeeded) << r.FailureDetail.value_or("") << " " << r.ResponseStatus.value_or("");
    ASSERT_EQ(r.Instances.size(), 1u);
    EXPECT_TRUE(r.Instances[0].Registered) << r.Instances[0].FailureDetail.value_or("");
    // Study 3 is separate from the studies StartOrthanc() stores, and only it is pulled, so its
    // instance has to be the only row.
    EXPECT_EQ(Sql("SELECT sop_instance_uid FROM dicom_instances;"), volume.Sop + "\n");
    ExpectEveryRowNamesItsBytes();
}

// A large instance is received into a file and read from there: the pull holds about the
// instance's size on disk, not in memory (kept whole and parsed into a second copy, it took
// two to three times its size).
TEST_F(RemoteDicomRetrieveTest, ALargeInstanceIsHeldOnDiskNotInMemory) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer keeps freed memory resident for its own checks";
#endif
    StartOrthanc();
    HubTest::Instance volume;
    volume.Study = R + "3";
    volume.Series = R + "3.1";
    volume.Sop = R + "3.1.1";
    // 160 MiB is large enough that even one complete copy in memory stands out clearly from the
    // ordinary growth of the process during a pull.
    volume.PixelBytes = size_t{160} << 20;
    const fs::path file = HubTest::WriteDicom(scratch.Path() / "volume.dcm", volume);
    ASSERT_TRUE(orthanc->Store(" '" + file.string() + "'"));
    fs::remove(file);
    Register("manual");
    // Reads one number from the kernel's status text. For "VmHWM:   52340 kB" and the field
    // "VmHWM:", stol skips the blanks, stops at the unit and gives 52340. A missing field gives
    // -1, which the check on the first reading catches. The L is needed, as both returns must
    // deduce the same type.
    const auto kib = [](const char* field) {
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
        }
        return -1L;
    };
    // The peak starts again from what is resident now.
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = kib("VmHWM:");
    ASSERT_GT(before, 0);
    RemoteDicomRetrieveCriteria c;
    c.SourceAETitle = "ORTHANC";
    c.StudyInstanceUid = volume.Study;
    const auto r = Service::Instance().RetrieveAsync(&c);
    // Taken directly after the retrieve, so that the checks and queries that follow do not add to
    // the measured peak.
    const long grown = kib("VmHWM:") - before;
    ASSERT_TRUE(r.Succeeded) << r.FailureDetail.value_or("") << " " << r.ResponseStatus.value_or("");
    ASSERT_EQ(r.Instances.size(), 1u);
    EXPECT_TRUE(r.Instances[0].Registered) << r.Instances[0].FailureDetail.value_or("");
    // Both sides are in KiB. 160 MiB >> 10 is 163,840 KiB, and an eighth of that is 20,480 KiB, or
    // 20 MiB. A single copy of the instance held in memory would exceed the bound eight times
    // over.
    EXPECT_LT(grown, static_cast<long>(volume.PixelBytes >> 10) / 8) << "the peak grew by " << (grown >> 10) << " MiB";
    ExpectEveryRowNamesItsBytes();
}

TEST_F(RemoteDicomRetrieveTest, AutoPolicyAcceptsOnceAndSkipsWhatTheCloudAlreadyHas) {
    StartOrthanc();
    Register("auto");
    // The cloud already holds one of the instances for this patient.
    const std::string patient = cloud.AddPatient(Json{{"lastname", "DOE"}, {"firstname", "JANE"}, {"emrid", "PAT-1"}})["id"];
    // Tag (0008,0018) is the SOP Instance UID, and through it the service recognises an image the
    // cloud already has. This visible image carries the UID of study 1's second instance.
    const auto present = cloud.AddImage(Json{{"PatientId", patient}, {"FileType", "DCM"}, {"IsHidden", false},
                                             {"HdImgUrl", "https://blob.example/hd/present.dcm"}});
    cloud.SetDicomTags(present["Id"], Json::array({Json{{"tagid", "(0008,0018)"}, {"value", R + "1.1.2"}}}));
    // A hidden image with another instance's UID does not count.
    const auto hidden = cloud.AddImage(Json{{"PatientId", patient}, {"FileType", "DCM"}, {"IsHidden", true}});
    cloud.SetDicomTags(hidden["Id"], Json::array({Json{{"tagid", "(0008,0018)"}, {"value", R + "1.1.1"}}}));

    auto result = Retrieve();
    ASSERT_TRUE(result.Succeeded) << result.FailureDetail.value_or("");
    // Three instances arrive and two are accepted: R + "1.1.2" is left out because the cloud has
    // it, while R + "1.1.1" is imported, since the only image with its UID is hidden.
    EXPECT_EQ(result.AcceptedInstanceCount, 2) << HubTest::ReadFile(SupportLog());
    ASSERT_EQ(result.Instances.size(), 3u);
    EXPECT_EQ(result.Instances[0].AcceptanceDetail, "accepted-into-talvane");
    EXPECT_EQ(result.Instances[1].AcceptanceDetail, "already-present-in-talvane");
    EXPECT_TRUE(result.Instances[1].AlreadyPresentInTalvane);
    EXPECT_EQ(result.Instances[1].AppImageId, present["Id"]);
    // The id of the cloud image found is written to the index row as well as to the result, so the
    // link outlives this retrieve.
    EXPECT_EQ(Sql("SELECT app_image_id FROM dicom_instances WHERE sop_instance_uid='" + R + "1.1.2';"),
              std::string(present["Id"]) + "\n");
    const auto calls = acceptance->Calls();
    ASSERT_EQ(calls.size(), 2u);
    // The leading blank is the separator RecordingAcceptance puts between file name and label. The
    // label itself is built from the source's AE title.
    EXPECT_THAT(calls[0], HasSubstr(" auto-cget-ORTHANC"));

    // Accepting the same result again imports nothing more.
    EXPECT_EQ(Service::Instance().AcceptRetrievedInstancesAsync(result, "ORTHANC", "manual-config-page"), 0);
    EXPECT_EQ(result.AcceptedInstanceCount, 2);
    EXPECT_EQ(acceptance->Calls().size(), 2u);

    // A retained copy removed after registration fails its import.
    RemoteDicomRetrieveResult fresh = Retrieve();
    // The flag is cleared so that the instance is tried again and not passed over as accepted.
    // With its file gone the recorder throws, and the service turns that into a false return and a
    // detail text instead of letting the exception out.
    fresh.Instances[2].AcceptedIntoTalvane = false;
    fs::remove(*fresh.Instances[2].RetainedFilePath);
    EXPECT_FALSE(Service::Instance().AcceptRetrievedInstanceAsync(fresh.Instances[2], "ORTHANC", "retained-restore"));
    EXPECT_EQ(fresh.Instances[2].AcceptanceDetail, "accept-exception");
    EXPECT_TRUE(fresh.Instances[2].AcceptanceAttempted);
}

TEST_F(RemoteDicomRetrieveTest, ObjectsOutsideTheRequestAreRefusedAndAWarningFinalFailsTheRetrieve) {
    const auto make = [&](const std::string& study, const std::string& sop) {
        HubTest::Instance inst;
        inst.Study = study;
        inst.Series = study + ".1";
        inst.Sop = sop;
        return HubTest::WriteDicom(scratch.Path() / (sop + ".dcm"), inst);
    };
    const auto wanted = make(R + "5", R + "5.1.1");
    const auto stranger = make(R + "6", R + "6.1.1");
    // Each ScriptedGetPeer listens on a port of its own, so the entry for SCRIPTED is written
    // again for every new peer; without that the next retrieve would still go to the port of the
    // one before.
    const auto registerPeer = [](int port) {
        TalWinRT::Entities::DicomRemoteApplicationEntity e;
        e.AETitle = "SCRIPTED";
        e.Host = "127.0.0.1";
        e.Port = port;
        e.AllowedServices = {"remote-retrieve"};
        e.PreferredQueryModels = {"study-root"};
        TalWinRT::DicomConfigService::UpsertRegisteredDicomRemoteApplicationEntity(e);
    };
    RemoteDicomRetrieveCriteria criteria;
    criteria.SourceAETitle = "SCRIPTED";
    criteria.StudyInstanceUid = R + "5";
    {
        // The request names study R + "5" only, and the peer sends an object of study R + "6" as
        // well. The wanted one is kept, the other is refused, and that one refusal is enough to
        // make the whole retrieve fail.
        ScriptedGetPeer peer({wanted, stranger}, 0x0000);
        registerPeer(peer.Port());
        const auto r = Service::Instance().RetrieveAsync(&criteria);
        EXPECT_FALSE(r.Succeeded);
        EXPECT_EQ(r.FailureDetail, "unrequested-instance");
        ASSERT_EQ(r.Instances.size(), 2u);
        EXPECT_TRUE(r.Instances[0].Registered);
        EXPECT_FALSE(r.Instances[1].Registered);
        EXPECT_EQ(r.Instances[1].FailureDetail, "unrequested-instance");
        EXPECT_EQ(r.CompletedSubOperations, 1) << "the peer saw the refusal";
        EXPECT_FALSE(fs::exists(*r.StagingFolderPath)) << "a failed retrieve leaves no staging folder either";
    }
    // Nothing of the other study was kept.
    EXPECT_EQ(Sql("SELECT count(*) FROM dicom_instances WHERE study_instance_uid='" + R + "6';"), "0\n");

    // Every object stored but a warning final: the remote's answer fails the retrieve.
    ScriptedGetPeer warning({wanted}, 0xB000);
    registerPeer(warning.Port());
    const auto r = Service::Instance().RetrieveAsync(&criteria);
    EXPECT_FALSE(r.Succeeded);
    EXPECT_EQ(r.FailureDetail, "retrieve-response-failed");
    EXPECT_EQ(r.ResponseStatus, "Warning [b000: Sub-operations Complete - One or more Failures]");
    EXPECT_EQ(r.SkippedAlreadySavedInstanceCount, 1);
    EXPECT_FALSE(fs::exists(*r.StagingFolderPath));

    // Other bytes under a SOP Instance UID already retained: quarantined, and it names the failure.
    HubTest::Instance changed;
    changed.Study = R + "5";
    changed.Series = R + "5.1";
    changed.Sop = R + "5.1.1";
    changed.Comment = "changed";
    ScriptedGetPeer conflict({HubTest::WriteDicom(scratch.Path() / "changed.dcm", changed)}, 0x0000);
    registerPeer(conflict.Port());
    const auto c = Service::Instance().RetrieveAsync(&criteria);
    EXPECT_EQ(c.FailureDetail, "retained-conflict-quarantined");
    ASSERT_EQ(c.Instances.size(), 1u);
    EXPECT_TRUE(c.Instances[0].AlreadySavedLocally);
    EXPECT_TRUE(c.Instances[0].FailureArtifactPath.has_value());
    EXPECT_TRUE(fs::exists(*c.Instances[0].FailureArtifactPath)) << "kept in the quarantine";
    EXPECT_FALSE(fs::exists(*c.StagingFolderPath));
}

// A C-GET sub-operation of 8,000 nested sequences would overflow the stack of DCMTK's
// recursive parser in our requester: it is refused unparsed and counted failed, nothing of
// it is kept, and the next object on the association is still retained.
TEST_F(RemoteDicomRetrieveTest, ADeeplyNestedSubOperationIsRefusedAndTheNextIsRetained) {
    // The request names the nested object's own study, so that the object cannot be turned away as
    // unrequested before its depth matters.
    const std::string study = "1.2.826.0.1.3680043.10.99.2"; // the nested object's
    const auto nested = TestKit::HostileDicom::WriteNestedSequences(scratch.Path() / "nested.dcm", 8000);
    HubTest::Instance next;
    next.Study = study;
    next.Series = study + ".7";
    next.Sop = study + ".7.1";
    const auto plain = HubTest::WriteDicom(scratch.Path() / "next.dcm", next);
    // The nested object goes first, so the second one can only arrive if the refusal left the
    // association usable.
    ScriptedGetPeer peer({nested, plain}, 0x0000);
    TalWinRT::Entities::DicomRemoteApplicationEntity e;
    e.AETitle = "SCRIPTED";
    e.Host = "127.0.0.1";
    e.Port = peer.Port();
    e.AllowedServices = {"remote-retrieve"};
    e.PreferredQueryModels = {"study-root"};
    TalWinRT::DicomConfigService::UpsertRegisteredDicomRemoteApplicationEntity(e);
    RemoteDicomRetrieveCriteria criteria;
    criteria.SourceAETitle = "SCRIPTED";
    criteria.StudyInstanceUid = study;

    const auto r = Service::Instance().RetrieveAsync(&criteria);
    EXPECT_FALSE(r.Succeeded);
    ASSERT_EQ(r.Instances.size(), 2u);
    EXPECT_FALSE(r.Instances[0].Registered);
    EXPECT_EQ(r.Instances[0].FailureDetail, "retrieved-instance-refused");
    // The refused instance is still reported by its UID, which the peer also sends in the C-STORE
    // command, apart from the data set.
    EXPECT_EQ(r.Instances[0].SopInstanceUid, "1.2.826.0.1.3680043.10.99.1");
    EXPECT_TRUE(r.Instances[1].Registered);
    EXPECT_EQ(r.CompletedSubOperations, 1) << "the peer saw the refusal";
    const auto lines = LogMessages(Service::LogCategory);
    // The message has to begin with the stage and the UID, which is what find() == 0 checks, while
    // the reason may stand anywhere after it. The depth limit of 32 is part of the expected text,
    // so changing the limit means changing this line.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
        return l.find("stage=retrieve-instance-refused sopInstanceUid=1.2.826.0.1.3680043.10.99.1 detail=") == 0 &&
               l.find("sequences nested deeper than 32 levels") != std::string::npos;
    }));
    EXPECT_EQ(Sql("SELECT sop_instance_uid FROM dicom_instances;"), next.Sop + "\n");
    ExpectEveryRowNamesItsBytes();
}

TEST_F(RemoteDicomRetrieveTest, AnInstanceSentTwiceInOneRetrieveIsRetainedOnce) {
    const auto make = [&](const std::string& study, int n) {
        HubTest::Instance inst;
        inst.Study = study;
        inst.Series = study + ".1";
        inst.Sop = study + ".1." + std::to_string(n);
        return HubTest::WriteDicom(scratch.Path() / (inst.Sop + ".dcm"), inst);
    };
    struct Case {
        const char* What;
        int Before; // other instances between the two copies
        int After;  // and after the second one
    };
    // Registrations are grouped by 64, a full group committing while the next fills.
    const Case cases[] = {
        {"both in one group", 0, 0},
        {"the first one's group committing when the second arrives", 63, 1},
    };
    int n = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.What);
        // Each case has its own study, R + "8.1" and then R + "8.2", so rows left by the first do
        // not count in the second.
        const std::string study = R + "8." + std::to_string(++n);
        std::vector<fs::path> files{make(study, 0)};
        for (int i = 1; i <= k.Before; ++i) {
            files.push_back(make(study, i));
        }
        files.push_back(files.front());
        for (int i = 1; i <= k.After; ++i) {
            // Numbers from 1001 on stay clear of 0 and of 1 to Before, so the first file remains
            // the only one sent twice.
            files.push_back(make(study, 1000 + i));
        }
        ScriptedGetPeer peer(files, 0x0000);
        TalWinRT::Entities::DicomRemoteApplicationEntity e;
        e.AETitle = "SCRIPTED";
        e.Host = "127.0.0.1";
        e.Port = peer.Port();
        e.AllowedServices = {"remote-retrieve"};
        TalWinRT::DicomConfigService::UpsertRegisteredDicomRemoteApplicationEntity(e);
        RemoteDicomRetrieveCriteria criteria;
        criteria.SourceAETitle = "SCRIPTED";
        criteria.StudyInstanceUid = study;
        const auto r = Service::Instance().RetrieveAsync(&criteria);
        EXPECT_TRUE(r.Succeeded) << r.FailureDetail.value_or("");
        EXPECT_EQ(r.RegisteredInstanceCount, 1 + k.Before + k.After);
        EXPECT_EQ(r.SkippedAlreadySavedInstanceCount, 1) << "the second copy is judged against the first one's row";
        EXPECT_EQ(Sql("SELECT count(*) FROM dicom_instances WHERE study_instance_uid='" + study + "';"),
                  std::to_string(1 + k.Before + k.After) + "\n");
        // The skipped copy is in this list too, and it has to name a retained file just as the
        // registered ones do.
        for (const auto& i : r.Instances) {
            EXPECT_TRUE(i.RetainedFilePath && fs::exists(*i.RetainedFilePath)) << i.SopInstanceUid.value_or("?");
        }
        ExpectEveryRowNamesItsBytes();
    }
}

// ------------------------------------------------------------------ a full disk


TEST_F(RemoteDicomRetrieveTest, AFullDiskFailsTheRetrieveAndLeavesNothingHalfRegistered) {
    // Mounting needs root, and even root may be denied it, so both cases skip the test instead of
    // failing it.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "a small file system for the store needs a tmpfs mount, which needs root";
    }
    // Declared before the peers, so it is destroyed after them and stays in place until their
    // threads have been joined.
    HubTest::SmallStoreFileSystem small(StoreFolder(), "8m");
    if (!small.Error().empty()) {
        GTEST_SKIP() << "cannot mount a small tmpfs for the store: " << small.Error();
    }
    const auto make = [&](const std::string& sop, size_t pixelBytes) {
        HubTest::Instance inst;
        inst.Study = R + "9";
        inst.Series = R + "9.1";
        inst.Sop = sop;
        inst.PixelBytes = pixelBytes;
        return HubTest::WriteDicom(scratch.Path() / (sop + ".dcm"), inst);
    };
    const auto registerPeer = [](int port) {
        TalWinRT::Entities::DicomRemoteApplicationEntity e;
        e.AETitle = "SCRIPTED";
        e.Host = "127.0.0.1";
        e.Port = port;
        e.AllowedServices = {"remote-retrieve"};
        TalWinRT::DicomConfigService::UpsertRegisteredDicomRemoteApplicationEntity(e);
    };
    RemoteDicomRetrieveCriteria criteria;
    criteria.SourceAETitle = "SCRIPTED";
    criteria.StudyInstanceUid = R + "9";
    {
        // A small first pull creates the index and its first row while the 8 MiB file system still
        // has room. Without it, the second pull could fail on creating the index and not on
        // writing the instance.
        ScriptedGetPeer first({make(R + "9.1.1", 16)}, 0x0000);
        registerPeer(first.Port());
        ASSERT_TRUE(Service::Instance().RetrieveAsync(&criteria).Succeeded) << "the index is made while there is room";
    }
    // Both files are written to the scratch folder and not to the small file system, so making
    // them does not use up the space being measured out.
    const auto big = make(R + "9.1.2", 1024 * 1024);
    const auto after = make(R + "9.1.3", 16);
    // Half a MiB is left: too little for the instance with 1 MiB of pixel data, enough for the one
    // with 16 bytes and its row.
    small.LeaveFree(512 * 1024);

    // The large instance's retained form cannot be written; the small one after it can.
    ScriptedGetPeer peer({big, after}, 0x0000);
    registerPeer(peer.Port());
    const auto r = Service::Instance().RetrieveAsync(&criteria);
    EXPECT_FALSE(r.Succeeded);
    EXPECT_EQ(r.FailureDetail, "retrieved-instance-capture-failed");
    ASSERT_EQ(r.Instances.size(), 2u);
    EXPECT_FALSE(r.Instances[0].Registered);
    EXPECT_EQ(r.Instances[0].FailureDetail, "retrieved-instance-capture-failed");
    EXPECT_TRUE(r.Instances[1].Registered);
    // The failure has to reach the remote in the answer to that sub-operation, since a remote told
    // of success would take the instance as delivered. The next object is still retained, so one
    // failed write does not end the association.
    EXPECT_EQ(r.CompletedSubOperations, 1) << "the remote was told the large one failed";
    // Out of Resources: nothing wrong with the instance, no room to keep it.
    EXPECT_EQ(peer.StoreStatuses(), (std::vector<uint16_t>{0xA700, 0x0000}));
    EXPECT_EQ(Sql("SELECT sop_instance_uid FROM dicom_instances ORDER BY 1;"), R + "9.1.1\n" + R + "9.1.3\n");
    ExpectEveryRowNamesItsBytes();
}

// ------------------------------------------------------------------ kill -9 during a retrieve

// The intake's file operations that kill the process as the nth received instance's file is
// closed, received whole and not yet parsed.
class KillAtReceivedClose : public TalWinRT::LocalDicomIntakeFiles {
public:
    explicit KillAtReceivedClose(int nth) : mNth(nth) {}
    int Open(const char* path, int flags, mode_t mode) override {
        const int fd = LocalDicomIntakeFiles::Open(path, flags, mode);
        // Picks out the files created for a reception: opened with O_CREAT and O_EXCL and named
        // ".partial". Descriptors of other files are not remembered, so closing them does not
        // count.
        if (fd >= 0 && (flags & O_CREAT) && (flags & O_EXCL) && fs::path(path).extension() == ".partial") {
            mReceiving.insert(fd);
        }
        return fd;
    }
    int Close(int fd) override {
        // erase() returns 0 for a descriptor that is not tracked, and the && then leaves mSeen
        // alone, so only receptions are counted. Erasing also matters because the kernel gives
        // closed numbers out again. SIGKILL cannot be caught, so no destructor or cleanup runs and
        // the disk stays as it is at this moment.
        if (mReceiving.erase(fd) != 0 && ++mSeen == mNth) {
            ::kill(::getpid(), SIGKILL);
        }
        return LocalDicomIntakeFiles::Close(fd);
    }

private:
    int mNth;
    int mSeen = 0;
    std::set<int> mReceiving;
};

// The retrieving process of the kill test: started by that test with Orthanc's port, it
// kills itself at the named point of a registration ("received": as a received instance's
// file is closed).
TEST(RemoteRetrieveChild, RetrievesUntilKilled) {
    const char* port = std::getenv("TALVANE_TEST_RETRIEVE_PORT");
    const char* point = std::getenv("TALVANE_TEST_RETRIEVE_KILL_AT");
    const char* nth = std::getenv("TALVANE_TEST_RETRIEVE_KILL_NTH");
    if (!port || !point || !nth) {
        GTEST_SKIP() << "runs only as the retrieving process of the kill -9 test";
    }
    TalWinRT::Entities::DicomRemoteApplicationEntity e;
    e.AETitle = "ORTHANC";
    e.Host = "127.0.0.1";
    e.Port = std::atoi(port);
    e.AllowedServices = {"remote-query", "remote-retrieve"};
    e.PreferredQueryModels = {"study-root"};
    TalWinRT::DicomConfigService::UpsertRegisteredDicomRemoteApplicationEntity(e);
    // These are static so that the lambda below can use them without a capture, and so that the
    // object passed to Install() lives as long as the process.
    static const std::string at = point;
    static const int limit = std::atoi(nth);
    static int seen = 0;
    static KillAtReceivedClose killAtReceived(limit);
    // The point "received" lies in the file operations and needs the replaced Close(); the other
    // points are names the repository passes to the fault hook below.
    if (at == "received") {
        TalWinRT::LocalDicomIntakeFiles::Install(&killAtReceived);
    }
    TalWinRT::LocalDicomRepositoryService::SetFaultPointForTesting([](const char* p) {
        // Only passages of the named point are counted. With "staged" and 2, the first passage
        // raises seen to 1 and goes on, and the second one kills.
        if (at == p && ++seen == limit) {
            ::kill(::getpid(), SIGKILL);
        }
    });
    RemoteDicomRetrieveCriteria c;
    c.SourceAETitle = "ORTHANC";
    c.StudyInstanceUid = R + "1";
    // The result is not looked at, because the process should not live to see it. If the retrieve
    // does return, the process exits normally instead of by a signal, and RetrieveKilledAt()
    // reports false to the parent.
    Service::Instance().RetrieveAsync(&c);
    ADD_FAILURE() << "the retrieve ended before the kill";
}

// A retrieving process of study 1 from Orthanc (RemoteRetrieveChild), killed at the nth
// passage of the named point; whether it was killed there.
bool RetrieveKilledAt(const HubTest::OrthancPeer& orthanc, const char* point, const char* nth) {
    const std::string portText = std::to_string(orthanc.DicomPort());
    const pid_t child = ::fork();
    if (child < 0) return false;
    // The child replaces itself with a fresh run of this same binary, filtered to the one test. A
    // bare fork would go on with the parent's singletons and with only the forking thread. If
    // execl fails, _exit leaves at once without the parent's exit handlers, and 127 is not a death
    // by signal.
    if (child == 0) {
        ::setenv("TALVANE_TEST_RETRIEVE_PORT", portText.c_str(), 1);
        ::setenv("TALVANE_TEST_RETRIEVE_KILL_AT", point, 1);
        ::setenv("TALVANE_TEST_RETRIEVE_KILL_NTH", nth, 1);
        ::execl("/proc/self/exe", "dicomhub_tests", "--gtest_filter=RemoteRetrieveChild.RetrievesUntilKilled", nullptr);
        ::_exit(127);
    }
    int status = 0;
    // All three conditions are needed: the right child was collected, it ended by a signal, and
    // the signal was SIGKILL. A crash in the child thus does not pass for the planned kill.
    return ::waitpid(child, &status, 0) == child && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

TEST_F(RemoteDicomRetrieveTest, AKillDuringARetrieveLosesNothingReportedAndLeavesNothingHalfRegistered) {
    StartOrthanc();
    Register("manual");
    // Series R + "1.2" holds one instance, R + "1.2.1". It is retained and reported before any
    // kill, and so has to survive both cases.
    const auto reported = Retrieve(R + "1.2");
    ASSERT_TRUE(reported.Succeeded);
    struct Case {
        const char* Point; // where the retrieving process is killed
        const char* Nth;   // at its nth passage
        int32_t HeldAfter; // instances of the study the next retrieve finds retained
    };
    // The study has three instances. Killed at "staged", the group has no rows, so only R +
    // "1.2.1" is held: the next pull skips 1 and registers 2. Killed at "group-indexed", the rows
    // of the other two are committed and the repair makes them good, so it skips 3 and registers
    // 0.
    const Case cases[] = {
        {"staged", "2", 1},        // the group's staged forms written, no row yet
        {"group-indexed", "1", 3}, // the group's rows committed, not yet filed
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.Point);
        ASSERT_TRUE(RetrieveKilledAt(*orthanc, k.Point, k.Nth)) << "the retrieve was not killed mid-way";

        // The next start.
        TalWinRT::LocalDicomIndexStore::ResetInstance();
        TalWinRT::LocalDicomRepositoryService::ResetInstance();
        TalWinRT::LocalDicomRepositoryService::Instance()->RepairInterruptedRegistrationsAsync();
        ExpectEveryRowNamesItsBytes();
        EXPECT_EQ(Sql("SELECT count(*) FROM dicom_instances WHERE sop_instance_uid='" + R + "1.2.1';"), "1\n")
            << "reported as retrieved before the kill";

        const auto again = Retrieve();
        ASSERT_TRUE(again.Succeeded) << again.FailureDetail.value_or("");
        EXPECT_EQ(again.SkippedAlreadySavedInstanceCount, k.HeldAfter);
        EXPECT_EQ(again.RegisteredInstanceCount, 3 - k.HeldAfter);
        ExpectEveryRowNamesItsBytes();

        // The next case pulls the first series again.
        for (const auto& i : again.Instances) {
            if (i.SopInstanceUid != R + "1.2.1") {
                fs::remove(*i.RetainedFilePath);
                Sql("DELETE FROM dicom_instances WHERE sop_instance_uid='" + *i.SopInstanceUid + "';");
            }
        }
    }
}

// A retrieve that ends once an instance is received, before or while it is parsed (a crash
// in the parser, a kill -9), has staged nothing: the next start removes the reception
// unread, so no received instance can end the program at a start, and the remote still
// holds it.
TEST_F(RemoteDicomRetrieveTest, AnEndBeforeAReceivedInstanceIsParsedLeavesNothingForTheNextStartToRead) {
    StartOrthanc();
    Register("manual");
    const fs::path staging = TalWinRT::LocalDicomRepositoryService::StagingFolderPath();
    const fs::path receiving = TalWinRT::LocalDicomRepositoryService::ReceiveFolderPath();
    ASSERT_TRUE(RetrieveKilledAt(*orthanc, "received", "1")) << "no instance was received";
    // Staged files are what a restart picks up again, so a file must not be there before its
    // instance has been parsed.
    EXPECT_TRUE(FilesUnder(staging).empty()) << "a received instance was staged before it was parsed";
    // The kill comes before the descriptor is closed, but the bytes already written belong to the
    // file, so one reception remains on disk.
    EXPECT_EQ(FilesUnder(receiving).size(), 1u);

    // The next start.
    TalWinRT::LocalDicomIndexStore::ResetInstance();
    TalWinRT::LocalDicomRepositoryService::ResetInstance();
    TalWinRT::LocalDicomRepositoryService::Instance()->RepairInterruptedRegistrationsAsync();
    EXPECT_TRUE(FilesUnder(receiving).empty());
    EXPECT_TRUE(FilesUnder(staging).empty());
    // The leftover was deleted and not moved: neither staging nor quarantine has gained a file.
    EXPECT_TRUE(FilesUnder(StoreFolder() / "quarantine").empty());
    // The study is pulled whole afterwards.
    const auto again = Retrieve();
    ASSERT_TRUE(again.Succeeded) << again.FailureDetail.value_or("");
    // All three instances count as new, so nothing of the killed reception was taken for a
    // retained copy.
    EXPECT_EQ(again.RegisteredInstanceCount, 3);
    ExpectEveryRowNamesItsBytes();
}

TEST_F(RemoteDicomRetrieveTest, RefusalsNeverOpenAnAssociation) {
    struct Case {
        std::optional<std::string> Ae, Study, Series, Sop;
        const char* Detail;
    };
    // Each row stops at a different check. A study UID of one blank counts as missing, an instance
    // UID needs its series, and NOBODY is unknown because this test registers no peer at all.
    const Case cases[] = {
        {std::nullopt, R + "1", std::nullopt, std::nullopt, "missing-source-ae-title"},
        {"ORTHANC", " ", std::nullopt, std::nullopt, "missing-study-instance-uid"},
        {"ORTHANC", R + "1", std::nullopt, R + "1.1.1", "missing-series-instance-uid"},
        {"NOBODY", R + "1", std::nullopt, std::nullopt, "source-resolution-failed"},
    };
    for (const auto& c : cases) {
        RemoteDicomRetrieveCriteria criteria;
        criteria.SourceAETitle = c.Ae;
        criteria.StudyInstanceUid = c.Study;
        criteria.SeriesInstanceUid = c.Series;
        criteria.SopInstanceUid = c.Sop;
        const auto r = Service::Instance().RetrieveAsync(&criteria);
        EXPECT_FALSE(r.Attempted) << c.Detail;
        EXPECT_EQ(r.FailureDetail, c.Detail);
        // No staging folder is named, so a refusal comes before anything is created on disk.
        EXPECT_EQ(r.StagingFolderPath, std::nullopt);
    }
    // Four refusals give one log line: incomplete criteria return without logging in this
    // category, and only the source that could not be resolved is written.
    ASSERT_EQ(LogMessages("RemoteDicomScu").size(), 1u);
    EXPECT_THAT(LogMessages("RemoteDicomScu")[0], HasSubstr("stage=retrieve-rejected sourceAeTitle=NOBODY"));
}

TEST(RemoteDicomRetrievePlan, ContextsFollowTheExpectedClasses) {
    const std::string op = "1.2.840.10008.5.1.4.1.1.77.1.5.1";
    const std::string sc = "1.2.840.10008.5.1.4.1.1.7";
    const std::string oct = "1.2.840.10008.5.1.4.1.1.77.1.5.4";
    const std::string pdf = "1.2.840.10008.5.1.4.1.1.104.1";
    struct Case {
        std::vector<std::string> Expected;
        size_t Contexts;
        size_t SyntaxesEach;
        const char* Plan;
    };
    // Asked of the service and not written as a number, so the fallback cases below stay right
    // when storage classes are added to the list.
    const size_t category = Service::BuildImageCategoryRetrieveStorePresentationContexts().size();
    // The first row cleans up to three classes, since the padded copy and the blank entry drop
    // out: 3 x 40 transfer syntaxes are 120 contexts with one syntax each. Four classes would need
    // 160, more than the 128 contexts a DICOM association can propose, so each gets one context
    // with all 40. Strings that are not UIDs leave no class, and the image category contexts are
    // used.
    const Case cases[] = {
        {{op, " " + op + " ", "", sc, oct}, 120, 1, "expected-sop-class-single-transfer-syntax"},
        {{op, sc, oct, pdf}, 4, 40, "expected-sop-class-grouped"},
        {{"not a uid", "1..2"}, category, 40, "expected-sop-class-single-transfer-syntax"},
        {{}, category, 40, "image-category-grouped"},
    };
    for (const auto& c : cases) {
        RemoteDicomRetrieveCriteria criteria;
        criteria.ExpectedSopClassUids = c.Expected;
        const auto contexts = Service::BuildRetrieveStorePresentationContexts(criteria);
        EXPECT_EQ(contexts.size(), c.Contexts) << c.Plan;
        for (const auto& ctx : contexts) {
            // The SCP role has to be proposed in every context, because in a C-GET the requester
            // is the one that receives the C-STORE requests.
            EXPECT_TRUE(ctx.ProposeScpRole);
            EXPECT_EQ(ctx.TransferSyntaxes.size(), c.SyntaxesEach);
        }
        EXPECT_THAT(Service::BuildRetrieveStorePresentationContextPlanSummary(criteria, &contexts),
                    HasSubstr(std::string("storageContextPlan=") + c.Plan));
    }
    EXPECT_GT(category, 57u) << "the image classes and the supplemental storage classes";

    // Outer blanks are trimmed and characters unfit for a file name become '-', while dots stay. A
    // text with nothing usable left becomes "item", so the result is not empty, and "../../etc"
    // turns into the single name "..-..-etc" with no separator in it.
    EXPECT_EQ(Service::SanitizePathToken(std::string(" MY AE ")), "MY-AE");
    EXPECT_EQ(Service::SanitizePathToken(std::string("***")), "item");
    EXPECT_EQ(Service::SanitizePathToken(std::string("../../etc")), "..-..-etc");
    EXPECT_EQ(Service::BuildStagingFileName(std::string("1.2/3")), "1.2-3.dcm");
    TestKit::TempDir folder{"talvane-stage"};
    std::ofstream(folder.Path() / "1.2.dcm") << "x";
    std::ofstream(folder.Path() / "1.2-1.dcm") << "x";
    // The counter goes before the extension and starts at 1. As 1.2.dcm and 1.2-1.dcm both exist,
    // the first free name is 1.2-2.dcm.
    EXPECT_EQ(Service::GetUniqueStageFilePath(folder.Path(), "1.2.dcm"), folder.Path() / "1.2-2.dcm");
}

} // namespace
