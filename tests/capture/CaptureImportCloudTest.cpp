#include "storage/UploadTestSupport.h"

#include "capture/CaptureMgr.h"
#include "cloud/api/ApiService.h"
#include "appcore/AppFolders.h"
#include "platform/storage/ApplicationData.h"
#include "platform/storage/FileModes.h"
#include "platform/xaml/HeadlessFileOpenPicker.h"
#include "platform/xaml/HeadlessCameraCaptureUI.h"
#include "capture/CaptureMgrImportStore.h"
#include "platform/imaging/BitmapDecoder.h"
#include "platform/imaging/BitmapImage.h"
#include "platform/imaging/ImagingFixtures.h"
#include "platform/net/NetworkInformation.h"
#include "platform/runtime/ThreadPool.h"
#include "platform/storage/StorageName.h"
#include "storage/ImgLoadMgr.h"
#include "support/ForkedChild.h"
#include "support/PrivateTree.h"
#include "support/SourceTree.h"

#include <atomic>
#include <iostream>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace UploadTest;
using TalWinRT::CaptureMgr;
using TestKit::CloudFault;

namespace {

// The import against the fake cloud and its blob store, with the real image store.
class CaptureImportCloud : public UploadFixture {
protected:
    void SetUp() override {
        UploadFixture::SetUp();
        fs::create_directories(inboxRoot / "cirrus");
        App::aAppFolder = TestKit::SourceDir() / "resources";
        App::aAutoSave = true;
        App::aCreateLocalThumbnails = true;
        const std::string modality = cloud.AddModality(nlohmann::ordered_json{{"name", "OCT"}})["id"];
        cloud.AddDevice(nlohmann::ordered_json{{"name", "Cirrus"}, {"modalityid", modality}, {"modalityname", "OCT"}});
        OffUi([&] {
            store->LoadModalitiesAsync(App::aLocationId.Get());
            store->LoadDevicesAsync(App::aLocationId.Get(), false);
            store->LoadAllPatientsAsync(App::aLocationId.Get());
        });
        CaptureMgr::PipelineServices s = CaptureMgr::DefaultPipelineServices();
        s.LogoutIfUnauthenticated = [] { return false; };
        s.GetWatchFolder = [this]() -> std::optional<Platform::Storage::StorageFolder> {
            return Platform::Storage::StorageFolder(inboxRoot);
        };
        s.RunLater = [](std::chrono::milliseconds, std::function<void()>) {};
        s.ShowDialog = [](const std::string&, const std::string&) {};
        CaptureMgr::SetPipelineServices(s);
        CaptureMgr::SetImportStore(nullptr);
        CaptureMgr::RegisterImportProcessors();
        jpeg = Jpeg(640, 480);
    }
    void TearDown() override {
        OffUi([] {
            CaptureMgr::StopWatchingFolderAsync();
            WaitFor([] { return CaptureMgr::BackgroundRunsInFlight() == 0; });
        });
        CaptureMgr::SetProcessorRoutes({});
        CaptureMgr::SetImportRoutes({});
        CaptureMgr::SetPipelineServices(CaptureMgr::DefaultPipelineServices());
        CaptureMgr::ClearWorkerWorking();
        CaptureMgr::ClearWorkingFolderOrigins();
        CaptureMgr::ResetIntakeMemory();
        CaptureMgr::mWatchFolder = std::nullopt;
        App::aAppFolder = std::nullopt;
        App::aAutoSave = true;
        UploadFixture::TearDown();
    }

    // No working pass runs in this process until the test starts one: the watch the last pass
    // left on "working" is dropped, so a file the test writes there wakes nothing, and what it
    // or the road posted has run. A forked child standing for an earlier process must meet
    // the folder and the processing mark as that process left them; a pass of this process
    // meanwhile would take the child's file, write its own mark over the child's count, or
    // hold the pool the fork waits for while it waits for the test's thread.
    void StopWorkingPasses() {
        CaptureMgr::StopWatchingFolderAsync();
        // The pool drains on a thread of its own: a pass on it may wait for the UI thread,
        // which is this one, so this one runs the UI's work meanwhile.
        std::atomic<bool> idle{false};
        std::thread drain([&] {
            Platform::Runtime::ThreadPool::Default()->WaitIdle();
            idle = true;
        });
        WaitFor([&] {
            rt.RunUntilIdle();
            return idle.load();
        });
        drain.join();
    }

    static std::string Jpeg(int w, int h) {
        TestKit::TempDir dir;
        ImagingFixtures::SaveWithQt(ImagingFixtures::Quadrants(w, h), dir.Path() / "q.jpg", "jpg");
        return TestKit::ReadFile(dir.Path() / "q.jpg");
    }
    template <class Pred>
    static bool WaitFor(Pred pred) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!pred()) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
    // The id of the one image whose HD file is in "imginbox".
    std::string ImageId() const {
        for (const auto& e : fs::directory_iterator(inbox)) {
            const std::string n = e.path().filename().string();
            if (n.rfind("HD_", 0) == 0) return n.substr(3, 36);
        }
        return "";
    }
    std::vector<std::string> SupportStages() {
        std::vector<std::string> out;
        for (const auto& l : SupportLog()) {
            if (l.message.rfind("stage=fallback-", 0) == 0) out.push_back(l.message.substr(6, l.message.find(' ') - 6));
        }
        return out;
    }
    bool StatusShown(const std::string& text) {
        const auto texts = StatusTexts();
        return std::find(texts.begin(), texts.end(), text) != texts.end();
    }
    bool InCloud(const std::string& id, bool assigned) {
        for (const auto& i : assigned ? cloud.Images() : cloud.UnsavedImages()) {
            if (i.value("Id", i.value("id", "")) == id) return true;
        }
        return false;
    }

    // The image store's record files, in "unsaved" and "uploading".
    size_t RecordFiles() const {
        size_t n = 0;
        for (const auto* folder : {&unsaved, &uploading})
            for (const auto& e : fs::directory_iterator(*folder)) n += e.path().extension() == ".SER" ? 1 : 0;
        return n;
    }
    // Every folder of the road emptied.
    void EmptyRoad() const {
        for (const fs::path& folder : {inbox, unsaved, uploading, root / "working", inboxRoot / "cirrus"})
            for (const auto& e : fs::directory_iterator(folder)) fs::remove_all(e.path());
    }
    // What only this process's run knew is forgotten, as by a new process.
    static void ForgetThisProcess() {
        CaptureMgr::ResetIntakeMemory();
        CaptureMgr::ClearWorkerWorking();
        CaptureMgr::ClearWorkingFolderOrigins();
        CaptureMgr::ReloadWorkingDicomSets();
    }
    // The next start: nothing of the ended process is remembered but what is on disk, and a
    // new image store has the cloud's lists.
    void StartAfresh() {
        ForgetThisProcess();
        store = TalWinRT::StorageMgr::InstallFreshInstance();
        OffUi([&] {
            store->LoadModalitiesAsync(App::aLocationId.Get());
            store->LoadDevicesAsync(App::aLocationId.Get(), false);
            store->LoadAllPatientsAsync(App::aLocationId.Get());
        });
    }

    fs::path inboxRoot = dataRoot.Path() / "inbox";
    std::string jpeg;
};

TEST_F(CaptureImportCloud, EveryAutoSavePathEndsWithItsDiagnosticStatusAndStore) {
    const std::string full = "DOE_JANE_Q_4711_19800517_F_MAC_20210517103215_OD_-cirrus-_.jpg";
    struct Case {
        std::string name, file;
        bool autosave;
        std::function<void()> arrange;
        std::optional<std::string> stage; // none: no autosave diagnostic
        std::string status;
        bool assigned;
        std::string errorDesc; // an error-log entry expected, "" for none
    };
    const std::vector<Case> cases = {
        {"autosaved", full, true, [] {}, {}, "Image autosaved to JANE DOE", true, ""},
        {"names missing", "DOE_-cirrus-_.jpg", true, [] {}, "fallback-insufficient-info", "Insufficient info for Autosave",
         false, "Failed to extract firstname from filename: DOE_-CIRRUS-_"},
        {"no such device", "LEE_KIM_0_E5_OD_1700000000000_-extracted-_.jpg", true,
         // The cloud files the new device under another name: still none of that name.
         [this] {
             cloud.InjectFault("POST", "/Device",
                               CloudFault::WithStatus(200, R"({"id":"5b0f3c1e-0000-4000-8000-000000000001","name":"Other"})", 1));
         },
         "fallback-insufficient-info", "No 'HFA' device", false, "No 'HFA' device"},
        {"autosave refused", "ROE_ANN_Q_77_19800517_F_MAC_20210517103215_OS_-cirrus-_.jpg", true,
         [this] { cloud.InjectFault("POST", "/Patient", CloudFault::WithStatus(500, "{}", 1)); },
         "fallback-autosave-failed", "AutoSave: Failed to create patient", false, "AutoSave: Failed to create patient"},
        {"no metadata", "plain.jpg", true, [] {}, "fallback-no-metadata", "", false, ""},
        {"autosave off", full, false, [] {}, {}, "", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& e : fs::directory_iterator(inbox)) fs::remove(e.path());
        fs::remove(DiagnosticsFile("support.log"));
        errors->Clear();
        App::aAutoSave = c.autosave;
        c.arrange();
        const fs::path file = root / "working" / c.file;
        WriteFile(file, jpeg);
        CaptureMgr::TrackWorkingFileOrigin(StorageFile(file), c.file, (inboxRoot / "elsewhere").string());
        OffUi([&] { CaptureMgr::HandleNewImgFileAsync(StorageFile(file), std::nullopt); });
        cloud.ClearFaults();
        const std::string id = ImageId();
        ASSERT_FALSE(id.empty());
        EXPECT_EQ(SupportStages(), c.stage ? std::vector<std::string>{*c.stage} : std::vector<std::string>{});
        EXPECT_TRUE(StatusShown(c.status)) << c.status;
        EXPECT_TRUE(InCloud(id, c.assigned));
        if (!c.errorDesc.empty()) {
            EXPECT_TRUE(Logged(c.errorDesc)) << c.errorDesc;
        }
        if (c.stage == "fallback-autosave-failed") {
            const auto entry = LoggedEntry(c.errorDesc);
            ASSERT_TRUE(entry);
            EXPECT_EQ(entry->Exception.rfind("File could not be autosaved: " + c.file + " detail=stage=patient-create-exception", 0),
                      0u)
                << entry->Exception;
        }
        EXPECT_EQ(CaptureMgr::WorkingFolderOriginCount(), 0u) << "the end step ran";
    }
}

TEST_F(CaptureImportCloud, ADeviceFileDroppedInTheInboxEndsAsItsPatientsImageInTheCloud) {
    const std::string name = "DOE_JANE_Q_4711_19800517_F_MAC_20210517103215_OD.jpg";
    std::string id;
    OffUi([&] {
        CaptureMgr::WatchFolder(true);
        WriteFile(inboxRoot / "cirrus" / name, jpeg);
        EXPECT_TRUE(WaitFor([&] {
            id = ImageId();
            return !id.empty() && InCloud(id, true);
        }));
    });
    ASSERT_FALSE(id.empty());
    nlohmann::ordered_json record;
    for (const auto& i : cloud.Images())
        if (i.value("Id", "") == id) record = i;
    std::string patientId;
    for (const auto& p : cloud.Patients())
        if (p.value("lastname", "") == "DOE" && p.value("firstname", "") == "JANE") patientId = p.value("id", "");
    ASSERT_FALSE(patientId.empty());
    EXPECT_EQ(record.value("PatientId", ""), patientId);
    EXPECT_EQ(record.value("Eye", ""), "OD");
    EXPECT_EQ(blobs.Blob("/images/" + id + ".jpg"), jpeg) << "the captured file, byte for byte";
    EXPECT_FALSE(blobs.Blob("/images/" + id + ".png")) << "a JPEG has no PNG version to send";
    const auto thumb = blobs.Blob("/images/" + id + "_thumb.png");
    ASSERT_TRUE(thumb);
    const auto decoded = Platform::Imaging::BitmapDecoder::CreateFromBytes(std::vector<uint8_t>(thumb->begin(), thumb->end()));
    EXPECT_EQ(decoded.PixelWidth(), 320u) << "the 160-pixel thumbnail of a 640 x 480 image";
    EXPECT_TRUE(fs::is_empty(inboxRoot / "cirrus"));
    EXPECT_TRUE(fs::is_empty(root / "working"));
}

// A gallery opened again lists the saved image from the cloud: with the addresses of its
// stored blobs, and, for a thumbnail the cloud is still to make, none, when the capture's own
// copy is shown.
TEST_F(CaptureImportCloud, ASavedImageListedAgainShowsItsThumbnailAndFullImage) {
    for (const bool local : {true, false}) {
        SCOPED_TRACE(local ? "thumbnails made here" : "thumbnails made by the cloud");
        App::aCreateLocalThumbnails = local;
        for (const auto& e : fs::directory_iterator(inbox)) fs::remove(e.path());
        const fs::path file = root / "working" / "DOE_JANE_Q_4711_19800517_F_MAC_20210517103215_OD_-cirrus-_.jpg";
        WriteFile(file, jpeg);
        OffUi([&] { CaptureMgr::HandleNewImgFileAsync(StorageFile(file), std::nullopt); });
        const std::string id = ImageId();
        ASSERT_TRUE(InCloud(id, true));
        std::string patientId;
        for (const auto& i : cloud.Images())
            if (i.value("Id", "") == id) patientId = i.value("PatientId", "");
        std::shared_ptr<Img> listed;
        OffUi([&] {
            for (const auto& i : TalWinRT::ApiService::Instance()->LoadImgsAsync(Guid::ParseOrEmpty(patientId)))
                if (i->Id.ToString() == id) listed = i;
        });
        ASSERT_TRUE(listed);
        EXPECT_EQ(listed->HdImgUrl, blobs.ReadUrl("/images/" + id + ".jpg"));
        EXPECT_EQ(listed->ThumbnailUrl.value_or("").empty(), !local) << listed->ThumbnailUrl.value_or("");
        TalWinRT::ImgLoadMgr().LoadBitmapWithDecryptionAndCacheingAsync(*listed, true);
        TalWinRT::ImgLoadMgr().LoadBitmapWithDecryptionAndCacheingAsync(*listed, false);
        ASSERT_TRUE(listed->ThumbnailBitmap());
        EXPECT_EQ(listed->ThumbnailBitmap()->PixelWidth(), 160u);
        ASSERT_TRUE(listed->HdBitmap());
        EXPECT_EQ(listed->HdBitmap()->PixelWidth(), 1024u);
    }
}

// A one-page PDF of 144 x 72 points.
std::string OnePagePdf() {
    return "%PDF-1.1\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
           "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 144 72]>>endobj\ntrailer<</Root 1 0 R>>\n%%EOF\n";
}

TEST_F(CaptureImportCloud, WithThumbnailsOffAPdfGoesUpWithARenderedPngAndNoEmptyBody) {
    // The capture leaves the rendition and the thumbnail as empty files: the upload makes
    // the rendition, and the cloud is asked for the thumbnail.
    App::aCreateLocalThumbnails = false;
    const std::string name = "DOE_JANE_Q_4711_19800517_F_MAC_20210517103215_OD_-cirrus-_.pdf";
    const fs::path file = root / "working" / name;
    WriteFile(file, OnePagePdf());
    OffUi([&] { CaptureMgr::HandleNewImgFileAsync(StorageFile(file), std::nullopt); });
    const std::string id = ImageId();
    ASSERT_FALSE(id.empty());
    EXPECT_TRUE(InCloud(id, true));
    EXPECT_EQ(blobs.Blob("/images/" + id + ".pdf"), OnePagePdf());
    const auto png = blobs.Blob("/images/" + id + ".png");
    ASSERT_TRUE(png);
    const auto decoded = Platform::Imaging::BitmapDecoder::CreateFromBytes(std::vector<uint8_t>(png->begin(), png->end()));
    EXPECT_GT(decoded.PixelWidth(), 0u);
    EXPECT_FALSE(blobs.Blob("/images/" + id + "_thumb.png"));
    for (const auto& r : blobs.Requests()) {
        if (r.Method == "PUT") { EXPECT_FALSE(r.Body.empty()) << r.Path; }
    }
    EXPECT_EQ(cloud.RequestsTo("PUT", "/Image/thumbnails").size(), 1u);
}

TEST_F(CaptureImportCloud, WithThumbnailsOffDicomWithoutPixelsGoesUpWithThePlaceholderAsItsRendition) {
    TestKit::TempDir fixtures("talvane-capture-dicom");
    const fs::path dir = fixtures.Path();
    ImagingFixtures::RunTool({"/usr/bin/python3", (TestKit::SourceDir() / "tests/fixtures/make_dicom_fixtures.py").string(),
                              dir.string()});
    WriteFile(dir / "report.pdf", OnePagePdf());
    ImagingFixtures::RunTool({"pdf2dcm", (dir / "report.pdf").string(), (dir / "pdf.dcm").string()});
    const std::string placeholder = TestKit::ReadFile(*App::aAppFolder.Get() / "Assets/PlaceholderImage.png");
    App::aCreateLocalThumbnails = false;
    // Unassigned, as with autosave off: an image object without pixels is refused by the
    // autosave's reader, and reaches the upload only so (or as a received C-STORE object).
    App::aAutoSave = false;
    for (const char* fixture : {"pdf.dcm", "no-pixels.dcm"}) {
        SCOPED_TRACE(fixture);
        for (const auto& e : fs::directory_iterator(inbox)) fs::remove(e.path());
        const fs::path file = root / "working" / (std::string("scan_-cirrus-_") + fixture);
        fs::copy_file(dir / fixture, file);
        OffUi([&] { CaptureMgr::HandleNewImgFileAsync(StorageFile(file), std::nullopt); });
        const std::string id = ImageId();
        ASSERT_FALSE(id.empty());
        EXPECT_TRUE(InCloud(id, false));
        EXPECT_FALSE(fs::exists(unsaved / (id + ".SER")));
        EXPECT_FALSE(fs::exists(uploading / (id + ".SER")));
        EXPECT_TRUE(blobs.Blob("/images/" + id + ".dcm") == TestKit::ReadFile(dir / fixture)) << "the object as it came";
        EXPECT_TRUE(blobs.Blob("/images/" + id + ".png") == placeholder) << "the placeholder as its rendition";
    }
}

// The user presses Refresh, from another thread, while a file is at any step of the road:
// of the inbox pass's copies, of the working pass the inbox pass runs, or of a working pass
// of its own over a file already in "working" (as a start finds one). Or the watcher is
// stopped and started again there (a sign-out and a sign-in). Neither takes a claim from
// the pass that runs: the file gives one image, with one cloud record.
TEST_F(CaptureImportCloud, ARefreshOrARestartAtAnyStepOfEitherPassMakesNoSecondImage) {
    struct Case {
        const char* step;
        bool fromInbox; // else put in "working" and taken by the start's working pass
    };
    const std::vector<Case> cases = {
        {"intake-flushed", true},   {"intake-journalled", true}, {"intake-copied", true},
        {"import-flushed", true},   {"imginbox-copied", true},   {"record-written", true},
        {"working-deleted", true},  {"import-flushed", false},   {"imginbox-copied", false},
        {"record-written", false},  {"working-deleted", false},
    };
    const std::string name = "DOE_JANE_Q_4711_19800517_F_MAC_20210517103215_OD";
    const auto hdFiles = [&] {
        size_t n = 0;
        for (const auto& e : fs::directory_iterator(inbox)) n += e.path().filename().string().rfind("HD_", 0) == 0;
        return n;
    };
    const std::vector<std::pair<const char*, std::function<void()>>> presses = {
        {"refresh", [] { CaptureMgr::RefreshWatchProcess(); }},
        {"stop and start",
         [] {
             CaptureMgr::StopWatchingFolderAsync();
             CaptureMgr::WatchFolder(true);
         }},
    };
    for (const auto& [pressName, press] : presses) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(pressName) + " at " + c.step +
                         (c.fromInbox ? ", from the inbox" : ", from the working folder"));
            EmptyRoad();
            const size_t cloudBefore = cloud.Images().size();
            const auto images = [&] { return cloud.Images().size() - cloudBefore; };
            std::atomic<bool> pressed{false};
            // The pass goes on once what the refresh started has run (the inbox's pass is a
            // background run itself; the start's working pass is not).
            const int ownRuns = c.fromInbox ? 1 : 0;
            CaptureMgr::RoadStepHookForTesting = [&pressed, &press, ownRuns, step = std::string(c.step)](const char* at) {
                if (step != at || pressed.exchange(true)) return;
                std::thread(press).join();
                EXPECT_TRUE(WaitFor([ownRuns] { return CaptureMgr::BackgroundRunsInFlight() <= ownRuns; }));
            };
            OffUi([&] {
                if (c.fromInbox) WriteFile(inboxRoot / "cirrus" / (name + ".jpg"), jpeg);
                else WriteFile(root / "working" / (name + "_-cirrus-_.jpg"), jpeg);
                CaptureMgr::WatchFolder(true);
                EXPECT_TRUE(WaitFor([&] {
                    return pressed.load() && CaptureMgr::BackgroundRunsInFlight() == 0 && !CaptureMgr::IsWorkerWorking() &&
                           !CaptureMgr::isWatcherWorking.load() && fs::is_empty(inboxRoot / "cirrus") &&
                           fs::is_empty(root / "working") && TalWinRT::StorageMgr::SyncIdle() && RecordFiles() == 0 &&
                           images() >= 1;
                }));
                CaptureMgr::StopWatchingFolderAsync();
                WaitFor([] { return CaptureMgr::BackgroundRunsInFlight() == 0; });
            });
            CaptureMgr::RoadStepHookForTesting = nullptr;
            EXPECT_EQ(images(), 1u);
            EXPECT_EQ(hdFiles(), 1u);
            for (const auto& e : fs::directory_iterator(root / "working")) ADD_FAILURE() << "left in working: " << e.path();
        }
    }
}

// A refresh pressed while the start's recovery runs waits for its end, then runs. A pass
// beside the recovery would import the working file of an import that a process cut short,
// before the recovery had settled that import's journal, which then brings the first copy
// back as an image of its own: two of one file.
TEST_F(CaptureImportCloud, ARefreshDuringTheRecoveryWaitsForItsEnd) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer cannot follow a forked child that starts threads of its own";
#endif
    const std::string name = "DOE_JANE_Q_4711_19800517_F_MAC_20210517103215_OD.jpg";
    const auto startFrom = [&] {
        EmptyRoad();
        WriteFile(inboxRoot / "cirrus" / name, jpeg);
    };
    startFrom();
    // A process that ended with the copy in "imginbox" and no record yet.
    const auto child = TestKit::ForkedChild::RunOnceMoreAfterAllocatorHang(
        [](const TestKit::ForkedChild::Point&) {
            CaptureMgr::RoadStepHookForTesting = [](const char* at) {
                if (std::string(at) == "imginbox-copied") ::_exit(42);
            };
            App::aRetryUploads = false;
            CaptureMgr::WatchFolder(false);
            CaptureMgr::PreProcessWatchFolder();
        },
        startFrom);
    ASSERT_TRUE(child.ExitedWith(42)) << child.Describe();

    // The next start.
    App::aRetryUploads = false;
    StartAfresh();
    const size_t cloudBefore = cloud.Images().size();
    const auto images = [&] { return cloud.Images().size() - cloudBefore; };
    std::thread refresh;
    std::atomic<bool> refreshed{false};
    CaptureMgr::RoadStepHookForTesting = [&](const char* at) {
        if (std::string(at) != "recovery-begun" || refresh.joinable()) return;
        refresh = std::thread([&] {
            CaptureMgr::RefreshWatchProcess();
            refreshed = true;
        });
        EXPECT_TRUE(WaitFor([&] { return refreshed.load() || CaptureMgr::RoadRecoveryWaiters() > 0; }));
        EXPECT_FALSE(refreshed.load()) << "the refresh ran beside the recovery";
    };
    OffUi([&] {
        CaptureMgr::WatchFolder(true);
        EXPECT_TRUE(WaitFor([&] {
            return refreshed.load() && CaptureMgr::BackgroundRunsInFlight() == 0 && !CaptureMgr::IsWorkerWorking() &&
                   fs::is_empty(root / "working") && TalWinRT::StorageMgr::SyncIdle() && images() + RecordFiles() >= 1;
        }));
        CaptureMgr::StopWatchingFolderAsync();
        WaitFor([] { return CaptureMgr::BackgroundRunsInFlight() == 0; });
    });
    CaptureMgr::RoadStepHookForTesting = nullptr;
    ASSERT_TRUE(refresh.joinable());
    refresh.join();
    EXPECT_EQ(images() + RecordFiles(), 1u) << "cloud: " << images() << " records: " << RecordFiles();
    EXPECT_EQ(images(), 1u);
}

TEST_F(CaptureImportCloud, AnUnsavedFolderThatTakesNoRecordKeepsTheIncomingFileForALaterPass) {
    const std::string name = "DOE_JANE_Q_4711_19800517_F_MAC_20210517103215_OD_-cirrus-_.jpg";
    const fs::path file = root / "working" / name;
    WriteFile(file, jpeg);
    // A file where the folder should be: every write into it fails, for root as for anyone.
    fs::rename(unsaved, root / "unsaved-away");
    WriteFile(unsaved, "not a folder");

    OffUi([&] { CaptureMgr::HandleNewImgFileAsync(StorageFile(file), std::nullopt); });

    EXPECT_EQ(TestKit::ReadFile(file), jpeg) << "the incoming file stays where the pass finds it";
    EXPECT_TRUE(ImageId().empty()) << "no second, unlisted form of the image";
    EXPECT_TRUE(cloud.Images().empty());
    size_t entries = 0;
    for (const auto& e : Errors()) entries += e.Desc.rfind("SerializeUnsavedImgAsync: ", 0) == 0 ? 1 : 0;
    EXPECT_EQ(entries, 1u);
    EXPECT_TRUE(StatusShown("Image not saved: the unsaved images folder cannot be written"));
    for (const auto& e : fs::directory_iterator(root / "working")) {
        EXPECT_EQ(e.path().extension(), ".jpg") << "no journal left: " << e.path();
    }

    // Once the folder takes records again, the next pass after the pause imports the file once.
    fs::remove(unsaved);
    fs::rename(root / "unsaved-away", unsaved);
    OffUi([&] { CaptureMgr::ProcessWorkingFolder(); });
    EXPECT_TRUE(ImageId().empty()) << "not taken again before the pause has passed";
    rt.AdvanceBy(CaptureMgr::IntakeRetryPause);
    OffUi([&] { CaptureMgr::ProcessWorkingFolder(); });
    const std::string id = ImageId();
    ASSERT_FALSE(id.empty());
    EXPECT_TRUE(InCloud(id, true));
    EXPECT_EQ(cloud.Images().size(), 1u);
    EXPECT_FALSE(fs::exists(file));
}

// A camera photo and a picked file wait outside the working folder, where no pass looks: an
// import the disk refuses moves them into it, the status says they are tried again, and once
// the folder takes records the next pass stores each once. One that an earlier run left
// behind is taken in at the next start.
TEST_F(CaptureImportCloud, APhotoOrPickedFileWhoseImportTheDiskRefusedIsKeptForTheNextPassAndStoredOnce) {
    auto picker = std::make_shared<Platform::Xaml::HeadlessFileOpenPicker>();
    auto camera = std::make_shared<Platform::Xaml::HeadlessCameraCaptureUI>();
    Platform::Xaml::IFileOpenPicker::SetInstance(picker);
    Platform::Xaml::ICameraCaptureUI::SetInstance(camera);
    TestKit::TempDir user("talvane-user-files");
    WriteFile(user.Path() / "shot.jpg", jpeg);
    WriteFile(user.Path() / "picked.jpg", jpeg);
    camera->ScriptPhoto(user.Path() / "shot.jpg");
    picker->ScriptFile(user.Path() / "picked.jpg");
    const fs::path temp = Platform::Storage::ApplicationData::TemporaryFolderPath();
    const auto inCloud = [&] { return cloud.Images().size() + cloud.UnsavedImages().size(); };
    const auto workingFiles = [&] {
        size_t n = 0;
        for (const auto& e : fs::directory_iterator(root / "working")) n += e.path().extension() == ".jpg";
        return n;
    };
    fs::rename(unsaved, root / "unsaved-away");
    WriteFile(unsaved, "not a folder");

    OffUi([&] {
        CaptureMgr::GetPhotoFromCameraAsync();
        CaptureMgr::GetPhotoFromFileAsync();
    });
    EXPECT_EQ(inCloud(), 0u);
    EXPECT_EQ(workingFiles(), 2u) << "both wait where the pass takes them";
    EXPECT_TRUE(!fs::exists(temp) || fs::is_empty(temp)) << "nothing is left where no pass looks";
    EXPECT_TRUE(StatusShown("Image not saved: the unsaved images folder cannot be written"));
    EXPECT_TRUE(fs::exists(user.Path() / "picked.jpg")) << "the user's own file is never touched";

    fs::remove(unsaved);
    fs::rename(root / "unsaved-away", unsaved);
    rt.AdvanceBy(CaptureMgr::IntakeRetryPause);
    OffUi([&] { CaptureMgr::ProcessWorkingFolder(); });
    EXPECT_EQ(inCloud(), 2u);
    EXPECT_EQ(workingFiles(), 0u);

    // A photo an earlier run left in the temporary folder, and a picked copy: taken in at the
    // next start, once each; this run's own are left alone.
    fs::create_directories(temp / "pick-0001");
    WriteFile(temp / "CCapture-left.jpg", jpeg);
    WriteFile(temp / "pick-0001" / "left.jpg", jpeg);
    WriteFile(temp / "CCapture-now.jpg", jpeg);
    const auto past = fs::last_write_time(temp / "CCapture-now.jpg") - std::chrono::hours(24);
    fs::last_write_time(temp / "CCapture-left.jpg", past);
    fs::last_write_time(temp / "pick-0001" / "left.jpg", past);
    ForgetThisProcess();
    OffUi([&] {
        CaptureMgr::RecoverInterruptedRoadAsync();
        CaptureMgr::ProcessWorkingFolder();
    });
    EXPECT_EQ(inCloud(), 4u);
    EXPECT_FALSE(fs::exists(temp / "CCapture-left.jpg"));
    EXPECT_FALSE(fs::exists(temp / "pick-0001"));
    EXPECT_TRUE(fs::exists(temp / "CCapture-now.jpg"));
    Platform::Xaml::IFileOpenPicker::SetInstance(nullptr);
    Platform::Xaml::ICameraCaptureUI::SetInstance(nullptr);
}

// The first write a full disk refuses is the copy into "imginbox": the working file is kept
// as it is, out of no list, and taken again once the pause has passed.
TEST_F(CaptureImportCloud, AFullDiskAtTheCopyIntoTheImageFolderKeepsTheWorkingFileForALaterPass) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer cannot follow a forked child that starts threads of its own";
#endif
    const std::string name = "DOE_JANE_Q_4711_19800517_F_MAC_20210517103215_OD_-cirrus-_.jpg";
    const fs::path file = root / "working" / name;
    const auto restore = [&] {
        for (const auto& e : fs::directory_iterator(inbox)) fs::remove_all(e.path());
        for (const auto& e : fs::directory_iterator(root / "working")) fs::remove_all(e.path());
        WriteFile(file, jpeg);
    };
    restore();
    // The file-size limit stands for the full disk: in a child, so that no other file of the
    // test meets it.
    const auto child = TestKit::ForkedChild::RunOnceMoreAfterAllocatorHang(
        [&](const TestKit::ForkedChild::Point&) {
            int taken = 0;
            CaptureMgr::ProcessorRoutes routes;
            routes.Img = [&taken](const StorageFile& f, const CaptureMgr::Metadata& m) {
                ++taken;
                CaptureMgr::ProcessNewImgAsync(f, m);
            };
            CaptureMgr::SetProcessorRoutes(routes);
            ::signal(SIGXFSZ, SIG_IGN);
            rlimit was{};
            ::getrlimit(RLIMIT_FSIZE, &was);
            rlimit full = was;
            full.rlim_cur = jpeg.size() / 2;
            ::setrlimit(RLIMIT_FSIZE, &full);
            CaptureMgr::ProcessWorkingFolder();
            ::setrlimit(RLIMIT_FSIZE, &was);
            if (taken != 1) ::_exit(10);
            if (!fs::exists(file) || TestKit::ReadFile(file) != jpeg) ::_exit(11);
            for (const auto& e : fs::directory_iterator(root / "working"))
                if (e.path() != file) ::_exit(12); // no ".err", no journal
            if (!fs::is_empty(inbox)) ::_exit(13); // no partial copy
            CaptureMgr::ProcessWorkingFolder();
            if (taken != 1) ::_exit(14); // not before the pause
            // After the pause the file is taken again, and its import goes as far as its record
            // (the child has no threads of the pool to go further).
            rt.AdvanceBy(CaptureMgr::IntakeRetryPause);
            CaptureMgr::RoadStepHookForTesting = [](const char* at) {
                if (std::string(at) == "record-written") ::_exit(42);
            };
            CaptureMgr::ProcessWorkingFolder();
            ::_exit(15);
        },
        restore);
    ASSERT_TRUE(child.ExitedWith(42)) << child.Describe();
    // The next start finishes the step: one image, with its record and its whole copy.
    CaptureMgr::ResetIntakeMemory();
    CaptureMgr::RecoverInterruptedRoadAsync();
    const std::string id = ImageId();
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(TestKit::ReadFile(inbox / ("HD_" + id + ".JPG")), jpeg);
    EXPECT_TRUE(fs::exists(unsaved / (id + ".SER")));
    EXPECT_TRUE(fs::is_empty(root / "working"));
}

// A file whose import ends the process past the road's first journaled step is imported
// again from its source at the next start; once it has ended the process twice in a row it
// is set aside at the start after, and the next file is imported.
TEST_F(CaptureImportCloud, AFileWhoseImportEndedTheProcessTwiceInARowIsSetAsideAtTheNextStart) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer cannot follow a forked child that starts threads of its own";
#endif
    const std::string name = "DOE_JANE_Q_4711_19800517_F_MAC_20210517103215_OD_-cirrus-_.jpg";
    const fs::path working = root / "working", file = working / name;
    const std::string poison = jpeg + "poison";
    WriteFile(file, poison);
    // Each start of a child recovers what the last left and then meets the file again, whose
    // import ends the process once its copy is in "imginbox", as a crash decoding it there would.
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE("start " + std::to_string(start));
        const auto child = TestKit::ForkedChild::Run([](const TestKit::ForkedChild::Point&) {
            CaptureMgr::ResetIntakeMemory();
            CaptureMgr::RecoverInterruptedRoadAsync();
            CaptureMgr::RoadStepHookForTesting = [](const char* at) {
                if (std::string(at) == "imginbox-copied") ::abort();
            };
            CaptureMgr::ProcessWorkingFolder();
            ::_exit(3); // never reached: the import ends the process
        });
        ASSERT_EQ(child.end, TestKit::ForkedChild::End::Exited) << child.Describe();
        ASSERT_TRUE(WIFSIGNALED(child.status)) << "the file was not imported again: " << child.Describe();
        ASSERT_TRUE(fs::exists(file));
        EXPECT_EQ(RecordFiles(), 0u);
    }

    // The next start.
    const std::string next = "DOE_JANE_Q_4711_19800517_F_MAC_20210517103216_OS_-cirrus-_.jpg";
    WriteFile(working / next, jpeg);
    CaptureMgr::ResetIntakeMemory();
    CaptureMgr::RecoverInterruptedRoadAsync();
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(working)) left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"CRASHED_" + name + ".err", next}));
    EXPECT_EQ(TestKit::ReadFile(working / ("CRASHED_" + name + ".err")), poison);
    CaptureMgr::ProcessWorkingFolder();
    EXPECT_FALSE(fs::exists(working / next));
    ASSERT_EQ(RecordFiles() + cloud.Images().size() + cloud.UnsavedImages().size(), 1u);

    size_t lines = 0;
    for (const auto& l : SupportLog()) {
        if (l.message.find("stage=working-file-ended-process") == std::string::npos) continue;
        ++lines;
        // The line's own text names no file (the folder context the support log adds to
        // every line is its own matter).
        EXPECT_NE(l.message.find("detail=A working file whose processing ended the program was set aside. type=.jpg "
                                 "bytes=" + std::to_string(poison.size()) + " setAsideAs=CRASHED_*.err "),
                  std::string::npos)
            << l.message;
    }
    EXPECT_EQ(lines, 1u);
    EXPECT_TRUE(LoggedEntry("ProcessWorkingFolder: import failed, file set aside " + name));
}

// A kill -9 inside the image processor, before the road's first journaled step, is not the
// file's fault: once, the next start processes the file and its image reaches its patient in
// the cloud; twice in a row, the start after sets it aside and the next file is imported.
TEST_F(CaptureImportCloud, AKillInsideAProcessorOnceIsProcessedAgainAndTwiceInARowSetsTheFileAside) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer cannot follow a forked child that starts threads of its own";
#endif
    const fs::path working = root / "working";
    for (const int kills : {1, 2}) {
        SCOPED_TRACE(std::to_string(kills) + " kills");
        // The last start's pass watches "working"; the children stand for earlier processes.
        StopWorkingPasses();
        for (const auto& e : fs::directory_iterator(working)) fs::remove(e.path());
        fs::remove(DiagnosticsFile("support.log"));
        errors->Clear();
        const std::string name = "DOE_JANE_Q_4711_19800517_F_MAC_2021051710321" + std::to_string(kills) + "_OD_-cirrus-_.jpg";
        const fs::path file = working / name;
        WriteFile(file, jpeg);
        const size_t imagesBefore = cloud.Images().size();
        for (int start = 0; start < kills; ++start) {
            const auto child = TestKit::ForkedChild::Run([](const TestKit::ForkedChild::Point&) {
                CaptureMgr::ResetIntakeMemory();
                CaptureMgr::ResetRoadRecovery();
                CaptureMgr::RecoverInterruptedRoadAsync();
                // The one file of the pass is met by the image processor, which is killed.
                CaptureMgr::ProcessorRoutes routes;
                routes.Img = [](const CaptureMgr::StorageFile&, const CaptureMgr::Metadata&) { ::kill(::getpid(), SIGKILL); };
                CaptureMgr::SetProcessorRoutes(routes);
                CaptureMgr::ProcessWorkingFolder();
                ::_exit(3); // never reached: the processor is killed
            });
            ASSERT_EQ(child.end, TestKit::ForkedChild::End::Exited) << child.Describe();
            ASSERT_TRUE(WIFSIGNALED(child.status) && WTERMSIG(child.status) == SIGKILL)
                << "the file was not processed again: " << child.Describe();
            ASSERT_TRUE(fs::exists(file));
        }

        // The next start, with the processors as they are.
        CaptureMgr::ResetIntakeMemory();
        CaptureMgr::ResetRoadRecovery();
        CaptureMgr::RecoverInterruptedRoadAsync();
        OffUi([] { CaptureMgr::ProcessWorkingFolder(); });
        size_t setAsideLines = 0;
        for (const auto& l : SupportLog()) setAsideLines += l.message.find("stage=working-file-ended-process") != std::string::npos;
        if (kills == 1) {
            EXPECT_TRUE(fs::is_empty(working));
            std::string id;
            EXPECT_TRUE(WaitFor([&] {
                id = ImageId();
                return !id.empty() && InCloud(id, true);
            }));
            EXPECT_EQ(cloud.Images().size(), imagesBefore + 1);
            std::string patientId;
            for (const auto& p : cloud.Patients())
                if (p.value("lastname", "") == "DOE" && p.value("firstname", "") == "JANE") patientId = p.value("id", "");
            ASSERT_FALSE(patientId.empty());
            for (const auto& i : cloud.Images()) {
                if (i.value("Id", "") == id) {
                    EXPECT_EQ(i.value("PatientId", ""), patientId);
                }
            }
            EXPECT_EQ(setAsideLines, 0u);
            for (const auto& e : fs::directory_iterator(inbox)) fs::remove(e.path());
            continue;
        }
        std::vector<std::string> left;
        for (const auto& e : fs::directory_iterator(working)) left.push_back(e.path().filename().string());
        EXPECT_EQ(left, (std::vector<std::string>{"CRASHED_" + name + ".err"}));
        EXPECT_EQ(TestKit::ReadFile(working / ("CRASHED_" + name + ".err")), jpeg);
        EXPECT_EQ(cloud.Images().size(), imagesBefore);
        EXPECT_EQ(setAsideLines, 1u);
        EXPECT_TRUE(LoggedEntry("ProcessWorkingFolder: import failed, file set aside " + name));
    }
}

// A working file whose delete failed after its record was written keeps its journal; once
// the image is stored and its record gone, the next start deletes the file rather than
// importing it a second time.
TEST_F(CaptureImportCloud, AWorkingFileThatWouldNotGoIsNotImportedAgainOnceItsImageIsStored) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer cannot follow a forked child that starts threads of its own";
#endif
    const fs::path file = root / "working" / "DOE_JANE_Q_4711_19800517_F_MAC_20210517103215_OD_-cirrus-_.jpg";
    const fs::path away = root / "kept-aside.jpg";
    const auto restore = [&] {
        for (const fs::path& folder : {inbox, unsaved, root / "working"})
            for (const auto& e : fs::directory_iterator(folder)) fs::remove_all(e.path());
        fs::remove(away);
        WriteFile(file, jpeg);
    };
    restore();
    const auto child = TestKit::ForkedChild::RunOnceMoreAfterAllocatorHang(
        [&](const TestKit::ForkedChild::Point&) {
            CaptureMgr::RoadStepHookForTesting = [&](const char* at) {
                // A folder in the file's place is what the delete meets: it fails.
                if (std::string(at) == "record-written") {
                    fs::rename(file, away);
                    fs::create_directories(file / "busy");
                }
                if (std::string(at) == "working-deleted") ::_exit(42);
            };
            CaptureMgr::HandleNewImgFileAsync(StorageFile(file), std::nullopt);
        },
        restore);
    ASSERT_TRUE(child.ExitedWith(42)) << child.Describe();
    fs::remove_all(file);
    fs::rename(away, file); // the file as it was imported, its size and time unchanged
    const std::string id = ImageId();
    ASSERT_FALSE(id.empty());
    // Meanwhile the image was stored: its record is gone, the cloud has it.
    ASSERT_TRUE(fs::remove(unsaved / (id + ".SER")));
    cloud.AddImage({{"Id", id}, {"PatientId", PatientId().ToString()}});
    const size_t stored = cloud.Images().size() + cloud.UnsavedImages().size();

    CaptureMgr::ResetIntakeMemory();
    OffUi([&] {
        CaptureMgr::WatchFolder(true);
        EXPECT_TRUE(WaitFor([&] { return CaptureMgr::BackgroundRunsInFlight() == 0 && !CaptureMgr::IsWorkerWorking(); }));
        CaptureMgr::StopWatchingFolderAsync();
        WaitFor([] { return CaptureMgr::BackgroundRunsInFlight() == 0; });
    });
    EXPECT_TRUE(fs::is_empty(root / "working"));
    EXPECT_TRUE(fs::is_empty(unsaved)) << "not imported a second time";
    EXPECT_EQ(cloud.Images().size() + cloud.UnsavedImages().size(), stored);
}

// A record write cut short by a stop leaves its temporary file, and so does a copy into
// "working" cut short (the listener's, where "working" is another file system): the next
// start removes them before it reads the folder; a write of this process under way keeps its
// own.
TEST_F(CaptureImportCloud, TheNextStartRemovesTheTemporaryFilesOfCutShortRecordWrites) {
    for (const fs::path& folder : {unsaved, root / "working"}) {
        SCOPED_TRACE(folder.string());
        const fs::path earlier = folder / ".talvane-tmp-0001.tmp";
        const fs::path current = folder / ".talvane-tmp-0002.tmp";
        WriteFile(earlier, "<Img>half a rec");
        WriteFile(current, "<Img>being writ");
        fs::last_write_time(earlier, fs::last_write_time(earlier) - std::chrono::hours(24 * 365 * 30));
        CaptureMgr::ResetIntakeMemory();
        CaptureMgr::ResetRoadRecovery();
        CaptureMgr::RecoverInterruptedRoadAsync();
        EXPECT_FALSE(fs::exists(earlier));
        EXPECT_TRUE(fs::exists(current));
        fs::remove(current);
    }
}

// Every step of the road at which the process can end, and what the next start makes of
// it, with "retry uploads" off and on: the image ends exactly once, in the cloud or among the
// unsaved images.
TEST_F(CaptureImportCloud, AProcessEndingAtAnyStepOfTheRoadLosesNoImageAndMakesNoTwin) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer cannot follow a forked child that starts threads of its own; "
                    "the plain and AddressSanitizer passes run this test";
#endif
    const std::string name = "DOE_JANE_Q_4711_19800517_F_MAC_20210517103215_OD.jpg";
    using Network = Platform::Net::NetworkConnectivityLevel;
    struct Case {
        const char* label;
        // The step at which a child process doing the road ends as a power cut would stop
        // it; none: the state is arranged in this process.
        const char* step;
        std::function<void()> arrange;
        // What happens to the files while no process runs.
        std::function<void()> meanwhile = {};
        // Left among the unsaved images, with the patient's fields of the file's name.
        bool named = false;
        // What happens once the next start has begun; and whether the image then ends in
        // the cloud.
        std::function<void()> started = {};
        bool inCloud = false;
    };
    const auto dropWorkingFiles = [&] {
        for (const auto& e : fs::directory_iterator(root / "working"))
            if (e.path().extension() == ".jpg") fs::remove(e.path());
    };
    // An image whose upload had its files on their way and not yet its record.
    const auto leftUploading = [&](bool withCloudRecord) {
        auto img = std::make_shared<Img>();
        img->PatientId = PatientId();
        img->FileType = "JPG";
        img->HdImgUrl = (inbox / ("HD_" + img->Id.ToString() + ".JPG")).string();
        img->ThumbnailUrl = (inbox / ("THUMBNAIL_" + img->Id.ToString() + ".PNG")).string();
        WriteFile(*img->HdImgUrl, jpeg);
        WriteFile(*img->ThumbnailUrl, jpeg);
        WriteFile(uploading / (img->Id.ToString() + ".SER"), img->ToDataContractXml());
        if (withCloudRecord) cloud.AddImage({{"Id", img->Id.ToString()}, {"PatientId", PatientId().ToString()}});
        return img;
    };
    const auto newTransferService = [&] {
        Platform::Transfer::BackgroundTransferService::Options options;
        options.JournalFile = dataRoot.Path() / Platform::Transfer::BackgroundTransferService::kJournalFileName;
        options.Http.IdleTimeout = std::chrono::seconds(30);
        Platform::Transfer::BackgroundTransferService::Install(options);
    };
    const std::vector<Case> cases = {
        {"after the inbox copy", "intake-copied", {}},
        // The copy into imginbox and its journal are whole on disk but under names of
        // their own: the source is imported again and the half-placed copy goes.
        {"after the copy's bytes, before its names", "import-flushed", {}},
        {"after the move into imginbox, before the record", "imginbox-copied", {}},
        // The copy in "imginbox" is then the only one: it is brought back with a record.
        {"after the move into imginbox, the source then lost", "imginbox-copied", {}, dropWorkingFiles, true},
        {"after the record, before the working copy's delete", "record-written", {}, {}, true},
        {"after the working copy's delete", "working-deleted", {}, {}, true},
        // The transfers were under way when the process ended; the next process resumes
        // them (while the network is away at first) and records the image once they end.
        {"during the upload", nullptr,
         [&] {
             const auto img = leftUploading(false);
             blobs.AddFault({TestKit::BlobFaultKind::NoAnswer, "PUT", img->Id.ToString(), 2});
             StartTransfer(*img->HdImgUrl, false);
             StartTransfer(*img->ThumbnailUrl, false);
             ASSERT_TRUE(blobs.WaitForHeld(2));
             Platform::Transfer::BackgroundTransferService::Shutdown();
             blobs.ReleaseHeld();
             blobs.ClearFaults();
             Platform::Net::NetworkInformation::SetConnectivityOverride(Network::None);
             newTransferService();
         },
         {}, false,
         [] {
             Platform::Net::NetworkInformation::SetConnectivityOverride(std::nullopt);
             Platform::Transfer::BackgroundTransferService::Current()->NetworkStatusChanged();
         },
         true},
        // The upload sent the files and the record; the process ended before the record
        // file went.
        {"between the cloud record and the record file's delete", nullptr, [&] { leftUploading(true); }},
    };
    for (const bool retry : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.label) + (retry ? ", retrying uploads" : ", not retrying uploads"));
            // Every case starts from empty folders and, when a child does the road, the device's
            // file in the inbox; a child run once more starts from there again.
            const auto startFrom = [&] {
                for (const auto* folder : {&inbox, &unsaved, &uploading})
                    for (const auto& e : fs::directory_iterator(*folder)) fs::remove_all(e.path());
                for (const fs::path& folder : {root / "working", inboxRoot / "cirrus"})
                    for (const auto& e : fs::directory_iterator(folder)) fs::remove_all(e.path());
                if (c.step) WriteFile(inboxRoot / "cirrus" / name, jpeg);
            };
            startFrom();
            const size_t cloudBefore = cloud.Images().size();

            if (c.step) {
                const std::string step = c.step;
                const auto child = TestKit::ForkedChild::RunOnceMoreAfterAllocatorHang(
                    [step](const TestKit::ForkedChild::Point&) {
                        CaptureMgr::RoadStepHookForTesting = [step](const char* at) {
                            if (step == at) ::_exit(42);
                        };
                        App::aRetryUploads = false;
                        CaptureMgr::WatchFolder(false);
                        CaptureMgr::PreProcessWatchFolder();
                    },
                    startFrom);
                ASSERT_TRUE(child.ExitedWith(42)) << "the road never reached " << step << ": " << child.Describe();
            } else {
                c.arrange();
            }
            if (c.meanwhile) c.meanwhile();

            // The next start: nothing of the ended process is remembered but what is on disk.
            App::aRetryUploads = retry;
            StartAfresh();
                    const auto images = [&] { return cloud.Images().size() - cloudBefore; };
            OffUi([&] {
                CaptureMgr::WatchFolder(true);
                if (c.started) c.started();
                EXPECT_TRUE(WaitFor([&] {
                    return CaptureMgr::BackgroundRunsInFlight() == 0 && !CaptureMgr::IsWorkerWorking() &&
                           fs::is_empty(inboxRoot / "cirrus") && TalWinRT::StorageMgr::SyncIdle() &&
                           (c.inCloud ? images() == 1 && RecordFiles() == 0 : images() + RecordFiles() >= 1);
                }));
                CaptureMgr::StopWatchingFolderAsync();
                WaitFor([] { return CaptureMgr::BackgroundRunsInFlight() == 0; });
            });
            EXPECT_EQ(images() + RecordFiles(), 1u) << "cloud: " << images() << " records: " << RecordFiles();
            if (c.named) {
                ASSERT_EQ(RecordFiles(), 1u);
                const auto ser = *fs::directory_iterator(unsaved);
                const auto img = Img::FromDataContractXml(TestKit::ReadFile(ser.path()));
                EXPECT_EQ(img.PatientLastName, "DOE");
                EXPECT_EQ(img.PatientFirstName, "JANE");
                EXPECT_NE(img.PatientDob, 0);
            }
            if (c.meanwhile) {
                ASSERT_EQ(RecordFiles(), 1u);
                const auto ser = *fs::directory_iterator(unsaved);
                const auto img = Img::FromDataContractXml(TestKit::ReadFile(ser.path()));
                ASSERT_TRUE(img.HdImgUrl);
                EXPECT_EQ(TestKit::ReadFile(*img.HdImgUrl), jpeg);
                EXPECT_EQ(img.FileType, "JPG");
                bool logged = false;
                for (const auto& l : SupportLog()) {
                    if (l.message.find("stage=interrupted-import-recovered") == std::string::npos) continue;
                    logged = true;
                    EXPECT_EQ(l.message.find("DOE"), std::string::npos) << "no patient data: " << l.message;
                }
                EXPECT_TRUE(logged);
            }
            for (const auto& e : fs::directory_iterator(root / "working")) ADD_FAILURE() << "left in working: " << e.path();
            for (const auto& e : fs::directory_iterator(inbox)) {
                EXPECT_FALSE(Platform::Storage::StorageName::IsTempName(e.path().filename().string()))
                    << "left: " << e.path();
            }
            OffUi([&] { EXPECT_EQ(store->CountUnsavedFiles(), static_cast<int32_t>(RecordFiles())); });
        }
    }
}

// Device files taken in by processes that are killed again and again, at a step of the road
// or at any moment, each start taking on from what the last left: every file ends as one
// image, none is lost and none is doubled. Every other start is killed only once it has a
// file as far as its upload, which a child process cannot send, so that no file's import
// ends the process twice in a row (a file that did so would go aside, by design). The seeds
// and the number of files can be given in TALVANE_ROAD_KILL_SEEDS ("1,2,3") and
// TALVANE_ROAD_KILL_FILES for a longer run.
TEST_F(CaptureImportCloud, FilesTakenInUnderRandomKillsAndRestartsEachGiveOneImage) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer cannot follow a forked child that starts threads of its own";
#endif
    std::vector<unsigned> seeds{1};
    if (const char* given = std::getenv("TALVANE_ROAD_KILL_SEEDS")) {
        seeds.clear();
        std::stringstream in(given);
        for (std::string part; std::getline(in, part, ',');) seeds.push_back(static_cast<unsigned>(std::stoul(part)));
    }
    const int files = std::getenv("TALVANE_ROAD_KILL_FILES") ? std::stoi(std::getenv("TALVANE_ROAD_KILL_FILES")) : 12;
    const fs::path working = root / "working", device = inboxRoot / "cirrus";
    const auto roadLeft = [&] {
        if (!fs::is_empty(device)) return true;
        for (const auto& e : fs::directory_iterator(working))
            if (e.path().extension() == ".jpg") return true;
        return false;
    };
    for (const unsigned seed : seeds) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        EmptyRoad();
        // Each file its own bytes (a tail after the picture's end), so that an image tells
        // which file it came from whatever name it was given.
        std::map<std::string, int> found;
        for (int i = 0; i < files; ++i) {
            char time[7];
            std::snprintf(time, sizeof time, "%02d%02d%02d", 10 + i / 3600, i / 60 % 60, i % 60);
            const std::string bytes = jpeg + "file " + std::to_string(seed) + "/" + std::to_string(i);
            WriteFile(device / ("DOE_JANE_Q_4711_19800517_F_MAC_20210517" + std::string(time) + "_OD.jpg"), bytes);
            found[bytes] = 0;
        }
        std::mt19937 rng(seed);
        int starts = 0, killed = 0;
        for (; roadLeft() && starts < 6 * files + 20; ++starts) {
            const bool kill = starts % 2 == 0;
            const bool atStep = rng() % 2 == 0;
            const int step = 1 + static_cast<int>(rng() % 6);
            const auto delay = std::chrono::microseconds(rng() % 4000);
            const auto child = TestKit::ForkedChild::Run([&](const TestKit::ForkedChild::Point&) {
                ForgetThisProcess();
                App::aRetryUploads = false;
                auto s = std::make_shared<CaptureMgr::ImportStore>(*CaptureMgr::DefaultImportStore());
                s->AutoSave = [](const std::shared_ptr<Img>&, const std::string&) -> TalWinRT::StorageMgr::AutoSaveAttemptResult {
                    ::kill(::getpid(), SIGKILL);
                    std::abort();
                };
                CaptureMgr::SetImportStore(s);
                if (kill && atStep) {
                    CaptureMgr::RoadStepHookForTesting = [step, reached = 0](const char* at) mutable {
                        if (std::string(at) != "recovery-begun" && ++reached == step) ::kill(::getpid(), SIGKILL);
                    };
                } else if (kill) {
                    std::thread([delay] {
                        std::this_thread::sleep_for(delay);
                        ::kill(::getpid(), SIGKILL);
                    }).detach();
                }
                CaptureMgr::WatchFolder(false);
                for (int pass = 0; pass < 50 && roadLeft(); ++pass) CaptureMgr::PreProcessWatchFolder();
                ::_exit(roadLeft() ? 3 : 0);
            });
            ASSERT_EQ(child.end, TestKit::ForkedChild::End::Exited) << child.Describe();
            if (WIFSIGNALED(child.status)) ++killed;
            else ASSERT_TRUE(child.ExitedWith(0)) << child.Describe();
        }
        EXPECT_FALSE(roadLeft()) << "the road made no progress in " << starts << " starts";

        // The last start, with the network and the pool: what was left for upload goes.
        App::aRetryUploads = true;
        StartAfresh();
        OffUi([&] {
            CaptureMgr::WatchFolder(true);
            EXPECT_TRUE(WaitFor([&] {
                return CaptureMgr::BackgroundRunsInFlight() == 0 && !CaptureMgr::IsWorkerWorking() && !roadLeft() &&
                       TalWinRT::StorageMgr::SyncIdle();
            }));
            CaptureMgr::StopWatchingFolderAsync();
            WaitFor([] { return CaptureMgr::BackgroundRunsInFlight() == 0; });
        });
        std::set<std::string> inCloud;
        size_t unknown = 0;
        for (const auto& i : cloud.Images()) {
            const std::string id = i.value("Id", i.value("id", ""));
            const auto blob = blobs.Blob("/images/" + id + ".jpg");
            if (!blob || !found.count(*blob)) continue;
            inCloud.insert(id);
            ++found[*blob];
        }
        for (const auto* folder : {&unsaved, &uploading}) {
            for (const auto& e : fs::directory_iterator(*folder)) {
                if (e.path().extension() != ".SER") continue;
                const auto img = Img::FromDataContractXml(TestKit::ReadFile(e.path()));
                if (inCloud.count(img.Id.ToString())) continue;
                const auto it = img.HdImgUrl && fs::exists(*img.HdImgUrl) ? found.find(TestKit::ReadFile(*img.HdImgUrl))
                                                                            : found.end();
                if (it == found.end()) ++unknown;
                else ++it->second;
            }
        }
        int lost = 0, doubled = 0;
        for (const auto& [bytes, n] : found) {
            lost += n == 0;
            doubled += n > 1;
        }
        std::vector<std::string> left;
        for (const auto& e : fs::directory_iterator(working)) left.push_back(e.path().filename().string());
        std::cout << "seed " << seed << ": " << files << " files, " << starts << " starts, " << killed << " killed, "
                  << inCloud.size() << " in the cloud, " << lost << " lost, " << doubled << " doubled, " << unknown
                  << " records of no file, " << left.size() << " left in working\n";
        EXPECT_EQ(lost, 0);
        EXPECT_EQ(doubled, 0);
        EXPECT_EQ(unknown, 0u);
        EXPECT_TRUE(left.empty()) << left.front();
    }
}

} // namespace

namespace {

// Under a wide umask of the desktop session, with the process's own set as the program
// does at start, nothing the capture road leaves in the data folder is open to other
// users: the tree as the launch makes it, a device file, a DICOM object (kept in the
// retained repository too), a picked file and a camera photo, each through the real import
// to the fake cloud.
TEST_F(CaptureImportCloud, TheCaptureRoadLeavesNothingInTheDataFolderThatOthersCanRead) {
    TestKit::TempDir fixtures("talvane-capture-modes");
    ImagingFixtures::RunTool({"/usr/bin/python3", (TestKit::SourceDir() / "tests/fixtures/make_dicom_fixtures.py").string(),
                              fixtures.Path().string()});
    const mode_t before = ::umask(022);
    Platform::Storage::FileModes::RestrictProcessUmask();
    // The fixture keeps its tree beside the local data folder: here the data folder is the
    // fixture's whole root, as the launch would find it.
    const std::string local = Platform::Storage::ApplicationData::LocalFolderPath().string();
    ::setenv("TALVANE_DATA_DIR", dataRoot.Path().c_str(), 1);
    (void)TalWinRT::AppFolders::CreateFolderTree(dataRoot.Path());
    auto picker = std::make_shared<Platform::Xaml::HeadlessFileOpenPicker>();
    auto camera = std::make_shared<Platform::Xaml::HeadlessCameraCaptureUI>();
    Platform::Xaml::IFileOpenPicker::SetInstance(picker);
    Platform::Xaml::ICameraCaptureUI::SetInstance(camera);
    TestKit::TempDir user("talvane-user-files");
    WriteFile(user.Path() / "DOE_JANE_Q_4711_19800517_F_MAC_20210517103216_OS_-cirrus-_.jpg", jpeg);
    ::chmod((user.Path() / "DOE_JANE_Q_4711_19800517_F_MAC_20210517103216_OS_-cirrus-_.jpg").c_str(), 0644);
    picker->ScriptFile(user.Path() / "DOE_JANE_Q_4711_19800517_F_MAC_20210517103216_OS_-cirrus-_.jpg");
    WriteFile(user.Path() / "shot.jpg", jpeg);
    ::chmod((user.Path() / "shot.jpg").c_str(), 0644);
    camera->ScriptPhoto(user.Path() / "shot.jpg");
    const auto images = [&] {
        size_t n = 0;
        for (const auto& e : fs::directory_iterator(inbox)) n += e.path().filename().string().rfind("HD_", 0) == 0;
        return n;
    };
    OffUi([&] {
        CaptureMgr::WatchFolder(true);
        WriteFile(inboxRoot / "cirrus" / "DOE_JANE_Q_4711_19800517_F_MAC_20210517103215_OD.jpg", jpeg);
        EXPECT_TRUE(WaitFor([&] { return images() >= 1; }));
        fs::copy_file(fixtures.Path() / "gray16s.dcm", inboxRoot / "cirrus" / "DOE_JANE_-cirrus-_.dcm");
        EXPECT_TRUE(WaitFor([&] { return images() >= 2; }));
        CaptureMgr::StopWatchingFolderAsync();
        WaitFor([] { return CaptureMgr::BackgroundRunsInFlight() == 0; });
        CaptureMgr::GetPhotoFromFileAsync();
        CaptureMgr::GetPhotoFromCameraAsync();
        WaitFor([] { return CaptureMgr::BackgroundRunsInFlight() == 0; });
    });
    Platform::Storage::FileModes::RestoreSessionUmaskForTests();
    ::umask(before);
    ::setenv("TALVANE_DATA_DIR", local.c_str(), 1);
    Platform::Xaml::IFileOpenPicker::SetInstance(nullptr);
    Platform::Xaml::ICameraCaptureUI::SetInstance(nullptr);
    EXPECT_GE(images(), 4u) << "a device file, a DICOM object, a picked file and a photo";

    // The inbox is the devices' folder and "config" the desktop's, not ours.
    const auto modes = TestKit::WalkForOpenModes(dataRoot.Path(), {inboxRoot, dataRoot.Path() / "config"});
    for (const auto& open : modes.Open) ADD_FAILURE() << open;
    EXPECT_GE(modes.Files, 8) << "copies, renditions and records at least";
}

} // namespace
