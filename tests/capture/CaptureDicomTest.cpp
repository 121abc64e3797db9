#include "CapturePipelineFixture.h"

#include "dicomhub/DicomHubFixture.h"
#include "dicomhub/repository/LocalDicomIndexStore.h"
#include "dicomhub/repository/LocalDicomRepositoryService.h"

using namespace CaptureTestKit;
using TalWinRT::LocalDicomRepositoryService;

namespace {

class CaptureDicom : public CapturePipelineTest {
protected:
    void SetUp() override {
        CapturePipelineTest::SetUp();
        TalWinRT::LocalDicomIndexStore::ResetInstance();
        LocalDicomRepositoryService::ResetInstance();
        CaptureMgr::ReloadWorkingDicomSets();
    }
    void TearDown() override {
        CapturePipelineTest::TearDown();
        CaptureMgr::ReloadWorkingDicomSets();
    }
    void Retain(const fs::path& file) {
        ASSERT_TRUE(LocalDicomRepositoryService::Instance()->TryRegisterCachedDicomAsync(
            file, std::string("w.dcm"), Platform::Runtime::Guid::NewGuid(), std::string("dicom-c-store")));
    }
    TestKit::TempDir mScratch{"talvane-capture-dicom"};
};

TEST_F(CaptureDicom, KeysIgnoreCaseAndOutliveTheProcess) {
    EXPECT_EQ(CaptureMgr::BuildWorkingDicomKeysForValue("C:\\work\\1.2.3.dcm"),
              (std::vector<std::string>{"1.2.3.dcm", "1.2.3"}));
    EXPECT_EQ(CaptureMgr::BuildWorkingDicomKeysForValue("/work/1.2.3.DCM"), (std::vector<std::string>{"1.2.3.DCM", "1.2.3"}));
    EXPECT_EQ(CaptureMgr::BuildWorkingDicomKeysForValue("1.2.3"), (std::vector<std::string>{"1.2.3"}));
    EXPECT_TRUE(CaptureMgr::BuildWorkingDicomKeysForValue("  ").empty());

    CaptureMgr::TrackCStoreReceivedWorkingDicom("1.2.3.dcm", "1.2.3");
    CaptureMgr::ReloadWorkingDicomSets(); // a restart
    EXPECT_TRUE(CaptureMgr::IsCStoreReceivedWorkingDicom(StorageFile(Working() / "1.2.3.DCM"), ""));
    EXPECT_TRUE(CaptureMgr::IsCStoreReceivedWorkingDicom(std::nullopt, "1.2.3"));
    CaptureMgr::RemoveCStoreReceivedWorkingDicom("1.2.3", "");
    CaptureMgr::ReloadWorkingDicomSets();
    EXPECT_TRUE(CaptureMgr::IsCStoreReceivedWorkingDicom(std::nullopt, "1.2.3.dcm"));
    CaptureMgr::RemoveCStoreReceivedWorkingDicom("1.2.3.dcm", "");
    EXPECT_FALSE(CaptureMgr::IsCStoreReceivedWorkingDicom(StorageFile(Working() / "1.2.3.dcm"), "1.2.3"));
}

TEST_F(CaptureDicom, AHandInStartsAPassAndLogsItsTriggerLines) {
    Put(Working() / "1.2.3.dcm");
    std::string failure = "stale";
    EXPECT_TRUE(CaptureMgr::TryQueueWorkingFolderProcessFromDicomReceive("1.2.3.dcm", "1.2.3", "9.8", "MODALITY",
                                                                         failure));
    EXPECT_EQ(failure, "");
    ASSERT_TRUE(WaitUntil([&] { return CaptureMgr::BackgroundRunsInFlight() == 0 && HandedFiles().size() == 1; }));
    EXPECT_TRUE(CaptureMgr::IsCStoreReceivedWorkingDicom(std::nullopt, "1.2.3.dcm"));
    EXPECT_TRUE(CaptureMgr::TryQueueWorkingFolderProcessFromDicomReceive("", " ", "", "", failure));
    ASSERT_TRUE(WaitUntil([] { return CaptureMgr::BackgroundRunsInFlight() == 0; }));
    const std::string log = SupportLog();
    EXPECT_NE(log.find("stage=working-folder-trigger-started requestorAe=MODALITY sopInstanceUid=1.2.3 "
                       "studyInstanceUid=9.8 workingFile=1.2.3.dcm detail=running-existing-working-folder-processor"),
              std::string::npos);
    EXPECT_NE(log.find("stage=working-folder-trigger-completed requestorAe=MODALITY"), std::string::npos);
    EXPECT_NE(log.find("stage=working-folder-trigger-completed requestorAe=(unknown) sopInstanceUid=(unknown) "
                       "studyInstanceUid=(unknown) workingFile=(unknown) detail=existing-working-folder-processor-returned"),
              std::string::npos);
    EXPECT_EQ(CaptureMgr::BuildDicomWorkingFolderTriggerDiagnosticMessage("s", "", "", "", "", " "),
              "stage=s requestorAe=(unknown) sopInstanceUid=(unknown) studyInstanceUid=(unknown) "
              "workingFile=(unknown) detail=(none)");
}

TEST_F(CaptureDicom, ThePreflightDropsDuplicatesConflictsAndInvalidFilesWhateverTheirName) {
    HubTest::Instance inst;
    const auto retained = HubTest::WriteDicom(mScratch.Path() / "retained.dcm", inst);
    Retain(retained);
    auto other = inst;
    other.Comment = "other bytes";
    auto noSeries = inst;
    noSeries.Sop = "1.2.826.0.1.3680043.10.1.99";
    noSeries.Series.clear();
    auto fresh = inst;
    fresh.Sop = "1.2.826.0.1.3680043.10.1.2";
    struct Case {
        std::string name;
        HubTest::Instance instance;
        bool stops;
        std::string outcome, action, status;
    };
    const std::vector<Case> cases = {
        {"REMOTEGET_x.dcm", inst, true, "retained-duplicate-skipped", "skip-talvane-import-and-delete-working-copy",
         "Duplicate DICOM skipped"},
        {"conflict.dcm", other, true, "retained-conflict-quarantined",
         "preserve-existing-retained-copy-quarantine-incoming-and-delete-working-copy", "DICOM conflict quarantined"},
        {"invalid.dcm", noSeries, true, "retained-invalid-quarantined", "quarantine-incoming-and-delete-working-copy",
         "Invalid DICOM quarantined"},
        {"new.dcm", fresh, false, "", "", ""},
    };
    for (const auto& c : cases) {
        const auto file = HubTest::WriteDicom(Working() / c.name, c.instance);
        mTower.clear();
        EXPECT_EQ(CaptureMgr::TryStopAlreadyRetainedDicomAsync(StorageFile(file), c.name), c.stops) << c.name;
        EXPECT_EQ(fs::exists(file), !c.stops) << c.name;
        if (!c.stops) continue;
        EXPECT_EQ(Tower(), (std::vector<std::string>{"-" + c.status})) << c.name;
        const std::string log = SupportLog();
        // An invalid file yields no index record, and so perhaps no UID.
        const std::string uid = c.outcome == "retained-invalid-quarantined" ? "" : c.instance.Sop;
        EXPECT_NE(log.find("stage=post-store-preflight outcome=" + c.outcome + " sopInstanceUid=" + uid),
                  std::string::npos)
            << c.name;
        EXPECT_NE(log.find("workingFile=" + file.string() + " originalFile=" + c.name + " action=" + c.action),
                  std::string::npos)
            << c.name;
        if (c.name == "conflict.dcm") {
            const size_t at = log.find("outcome=retained-conflict-quarantined");
            const std::string line = log.substr(at, log.find('\n', at) - at);
            for (const char* token : {"existingHash=(none)", "incomingHash=(none)", "existingFile=(none)",
                                      "quarantineFile=(none)"})
                EXPECT_EQ(line.find(token), std::string::npos) << token << " in " << line;
        }
    }
    EXPECT_EQ(CaptureMgr::DescribeReceivePreflightAction(std::string("RETAINED-CONFLICT-QUARANTINED ")),
              "preserve-existing-retained-copy-quarantine-incoming-and-delete-working-copy");
    EXPECT_EQ(CaptureMgr::DescribeReceivePreflightAction(std::nullopt), "delete-working-copy");
    EXPECT_FALSE(CaptureMgr::TryStopAlreadyRetainedDicomAsync(std::nullopt, "x"));
}

TEST_F(CaptureDicom, AcceptedCopiesAreNamedImportedOnceUnderTheMarkAndNotPreflighted) {
    struct Case {
        std::string value, expected;
    };
    for (const auto& c : std::vector<Case>{{"  ", "item"},
                                           {" . .. ", "item"},
                                           {std::string(100, 'n'), std::string(80, 'n')},
                                           {"query:AE/ONE", "query-AE-ONE"},
                                           {"-a\tb.", "a-b"}})
        EXPECT_EQ(CaptureMgr::SanitizeAcceptedDicomFileNameToken(c.value), c.expected) << c.value;
    EXPECT_EQ(CaptureMgr::BuildAcceptedDicomWorkingFileName(std::nullopt, "x"), "REMOTEGET_x_20250106100000000_dicom.dcm");

    HubTest::Instance inst;
    const auto retained = HubTest::WriteDicom(mScratch.Path() / "retained.dcm", inst);
    Retain(retained);
    std::vector<bool> markHeld, exempt;
    auto routes = CaptureMgr::ProcessorRoutes{};
    routes.Dicom = [&](const StorageFile& f) {
        markHeld.push_back(CaptureMgr::IsWorkerWorking());
        // A pass started meanwhile turns away.
        CaptureMgr::ProcessWorkingFolder();
        exempt.push_back(!CaptureMgr::TryStopAlreadyRetainedDicomAsync(f, f.Name()));
    };
    CaptureMgr::SetProcessorRoutes(routes);
    CaptureMgr::AcceptRetainedDicomIntoTalvaneAsync(StorageFile(retained), " ");
    CaptureMgr::AcceptRetainedDicomIntoTalvaneAsync(StorageFile(retained), "move-PACS");
    CaptureMgr::AcceptRetainedDicomIntoTalvaneAsync(StorageFile(retained), "move-PACS"); // same millisecond
    EXPECT_EQ(Names(Working()), (std::vector<std::string>{"REMOTEGET_move-PACS_20250106100000000_retained (2).dcm",
                                                          "REMOTEGET_move-PACS_20250106100000000_retained.dcm",
                                                          "REMOTEGET_remote-get_20250106100000000_retained.dcm"}));
    EXPECT_EQ(markHeld, (std::vector<bool>{true, true, true}));
    EXPECT_EQ(exempt, (std::vector<bool>{true, true, true}));
    EXPECT_FALSE(CaptureMgr::IsWorkerWorking());
    EXPECT_NE(SupportLog().find("stage=accept-start source=remote-get retainedFile=" + retained.string() +
                                " workingCopy=" + (Working() / "REMOTEGET_remote-get_20250106100000000_retained.dcm").string()),
              std::string::npos);
    // Once imported, the name is no longer exempt: a later file under it is checked.
    EXPECT_TRUE(CaptureMgr::TryStopAlreadyRetainedDicomAsync(
        StorageFile(Working() / "REMOTEGET_remote-get_20250106100000000_retained.dcm"), "x"));
    EXPECT_THROW(CaptureMgr::AcceptRetainedDicomIntoTalvaneAsync(std::nullopt, "x"), std::invalid_argument);
}

} // namespace
