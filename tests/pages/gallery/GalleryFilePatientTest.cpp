#include "GalleryActFixture.h"

#include "capture/CaptureMgr.h"
#include "capture/CaptureMgrImportStore.h"
#include "cloud/settings/ConfigService.h"
#include "dicomhub/DicomHubFixture.h"
#include "dicomhub/network/DicomReceiver.h"
#include "dicomhub/repository/LocalDicomIndexStore.h"
#include "dicomhub/repository/LocalDicomRepositoryService.h"
#include "dicomhub/settings/DicomConfigService.h"
#include "fakes/FakeBlobStore.h"
#include "pages/manageimgs/ManageImgsPage.h"
#include "pages/saveimgs/SaveImgsPage.h"
#include "platform/imaging/ImagingFixtures.h"
#include "platform/runtime/ThreadPool.h"
#include "platform/storage/FutureAccessList.h"
#include "platform/storage/StorageFolder.h"
#include "platform/xaml/ListViewBase.h"
#include "platform/xaml/Panel.h"
#include "platform/xaml/TextBlock.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <thread>

namespace GalleryActTest {
namespace {

namespace fs = std::filesystem;
using namespace Platform::Xaml;
using Answer = HeadlessDialogService::Answer;
using TestKit::CloudFault;

// A device file of John Smith: names, EMR id and birth date in its name, from the OCT.
constexpr const char* kSmithsFile = "SMITH_JOHN_Q_4711_19800517_F_MAC_20210517103215_OD_-cirrus-_.jpg";
constexpr const char* kSmithNamed = "JOHN SMITH (born 05/17/1980, EMR id 4711)";

class RecordingPrintUI : public HeadlessPrintUI {
public:
    int runs = 0;
    bool Run(PrintTask& task, QPrinter& printer) override {
        ++runs;
        return HeadlessPrintUI::Run(task, printer);
    }
};

// The gallery of Jane Doe open with one saved image while a device file of another patient
// comes by the capture road, with the real image store behind it.
class GalleryFilePatientTest : public GalleryActFixture {
protected:
    void SetUp() override {
        GalleryActFixture::SetUp();
        App::aWorkingFolder = folders.Working;
        App::aCreateLocalThumbnails = true;
        App::aShowShotOverlay = false;
        // The save page itself: its question is asked there.
        Frame::RegisterPageType<SaveImgsPage>(PageTypes::SaveImgsPage);
        Frame::RegisterPageType<ManageImgsPage>(PageTypes::ManageImgsPage);
        const Json fundus = cloud.AddModality({{"name", "FUNDUS"}});
        topcon = cloud.AddDevice({{"name", "Topcon"}, {"modalityid", fundus["id"]}, {"modalityname", "FUNDUS"}});
        TalWinRT::CaptureMgr::SetImportStore(nullptr);
        ui = std::make_shared<RecordingPrintUI>();
        ui->OutputPdf = output / "printout.pdf";
        PrintManager::SetPrintUI(ui);
        Platform::Storage::FutureAccessList::Instance().AddOrReplace(ConfigService::kExportRootToken,
                                                                     Platform::Storage::StorageFolder(exportRoot.Path()));
        TestKit::TempDir dir;
        ImagingFixtures::SaveWithQt(ImagingFixtures::Quadrants(320, 240), dir.Path() / "q.jpg", "jpg");
        jpeg = TestKit::ReadFile(dir.Path() / "q.jpg");
    }
    void TearDown() override {
        PrintManager::SetPrintUI(nullptr);
        TalWinRT::CaptureMgr::ClearWorkingFolderOrigins();
        App::aAutoSave = true;
        App::aWorkingFolder = std::nullopt;
        GalleryActFixture::TearDown();
    }

    // The device file through the new-image handling, as the working pass hands it on; the
    // unsaved image it put into the gallery.
    std::shared_ptr<Img> Capture(const std::string& name) {
        const fs::path file = folders.Working / name;
        std::ofstream(file, std::ios::binary) << jpeg;
        OffUi([&] { TalWinRT::CaptureMgr::HandleNewImgFileAsync(TalWinRT::CaptureMgr::StorageFile(file), std::nullopt); });
        Settle();
        for (const auto& img : page->mImgs->Snapshot()) {
            if (img->IsDirty) return img;
        }
        return nullptr;
    }

    // The image's cell in the strip.
    Panel* StripCell(const std::shared_ptr<Img>& img) {
        auto& strip = *page->GalleryThumbnailGridView;
        for (size_t g = 0; g < strip.ItemCount(); ++g) {
            auto* group = strip.ContainerFromIndex(g);
            auto* panel = group ? dynamic_cast<Panel*>(group->Content().get()) : nullptr;
            auto* list = panel && panel->ChildCount() > 1 ? dynamic_cast<ListViewBase*>(panel->ChildAt(1).get()) : nullptr;
            auto* item = list ? list->ContainerFromItem(std::any(img)) : nullptr;
            if (auto* cell = item ? dynamic_cast<Panel*>(item->Content().get()) : nullptr) return cell;
        }
        return nullptr;
    }
    bool StripMarked(const std::shared_ptr<Img>& img) {
        auto* cell = StripCell(img);
        return cell && GalleryGridPage::FindChildControl<Grid>(cell, "OtherPatientMark") != nullptr;
    }
    std::string ViewerMark(const std::shared_ptr<Img>& img) {
        page->GalleryGridView->ScrollIntoView(std::any(img));
        Settle();
        auto* viewer = page->GetViewerScrollViewer(img);
        if (!viewer) return "(no viewer)";
        auto* text = GalleryGridPage::FindChildControl<TextBlock>(viewer->Parent(), "txtOtherPatient");
        return text ? text->Text() : "(no mark)";
    }
    // The question of the last action: one asked, naming both patients.
    void ExpectAsked(size_t before, const std::string& action, const std::string& preposition = "under") {
        ASSERT_EQ(dialogs->Shown().size(), before + 1) << action;
        const auto asked = dialogs->Shown().back();
        EXPECT_EQ(asked.Title, "Images Of Another Patient");
        EXPECT_NE(asked.Content.find("1 image names " + std::string(kSmithNamed) + ", not Jane Doe. " + action + " it " +
                                     preposition + " Jane Doe anyway?"),
                  std::string::npos)
            << asked.Content;
    }
    // The same question of an object whose patient is named without the date of birth the
    // device file gives.
    void ExpectAskedOfSmith(size_t before, const std::string& action, const std::string& preposition = "under") {
        ASSERT_EQ(dialogs->Shown().size(), before + 1) << action;
        const auto asked = dialogs->Shown().back();
        EXPECT_EQ(asked.Title, "Images Of Another Patient");
        EXPECT_NE(asked.Content.find("1 image names JOHN SMITH"), std::string::npos) << asked.Content;
        EXPECT_NE(asked.Content.find(", not Jane Doe. " + action + " it " + preposition + " Jane Doe anyway?"),
                  std::string::npos)
            << asked.Content;
        ASSERT_TRUE(asked.DefaultCommandIndex && asked.CancelCommandIndex);
        EXPECT_EQ(asked.Commands.at(*asked.DefaultCommandIndex).Label, "No");
        EXPECT_EQ(asked.Commands.at(*asked.CancelCommandIndex).Label, "No");
    }
    // The next case of a table: the gallery left, the folders emptied and a fresh store.
    void StartCase(std::initializer_list<fs::path> emptied) {
        if (page) {
            frame->Navigate(PageTypes::SelectPatientPage);
            rt.RunUntilIdle();
            page.reset();
        }
        for (const auto& folder : emptied) {
            for (const auto& e : fs::directory_iterator(folder)) fs::remove_all(e.path());
        }
        store = StorageMgr::InstallFreshInstance();
        StorageMgr::RegisterWithLowerLayers();
    }
    std::vector<std::string> Exported() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(exportRoot.Path())) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    TestKit::TempDir output{"talvane-printout"};
    TestKit::TempDir exportRoot{"talvane-file-patient-export"};
    std::shared_ptr<RecordingPrintUI> ui;
    std::string jpeg;
    Json topcon;
};

// Without autosave, or with it on and the file's device not among the practice's, the image
// stays unsaved in the open gallery: it keeps the patient its file names, so the strip and its
// viewer say whose it is, Print, Print all and Export ask before they put it under the open
// patient ("No" leaves it out), and after a restart it is marked still.
TEST_F(GalleryFilePatientTest, AnImageWhoseFileNamesAnotherPatientIsMarkedAndAskedForOnEveryRoad) {
    const struct {
        const char* name;
        bool autosave;
        std::function<void()> arrange;
    } cases[] = {
        {"autosave off", false, [] {}},
        // The cloud files the device the import asks for under another name: none of that name.
        {"autosave on, the device not bound", true,
         [this] {
             cloud.InjectFault("POST", "/Device",
                               CloudFault::WithStatus(200, R"({"id":"5b0f3c1e-0000-4000-8000-000000000001","name":"Other"})", 1));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StartCase({folders.Unsaved, folders.ImgInbox, exportRoot.Path()});
        const auto saved = AddSavedImgWithCachedHd(1772600767000).first;
        Open();
        OpenAndSelect({ImgById(saved)});
        App::aAutoSave = c.autosave;
        c.arrange();

        const auto img = Capture(kSmithsFile);
        cloud.ClearFaults();
        ASSERT_NE(img, nullptr);
        EXPECT_TRUE(img->PatientId.IsEmpty());
        EXPECT_EQ(img->FilePatientLastName, std::optional<std::string>("SMITH"));
        EXPECT_TRUE(StripMarked(img));
        EXPECT_EQ(ViewerMark(img), "Other patient: " + std::string(kSmithNamed));
        Grab(std::string("gallery-file-patient-") + (c.autosave ? "unbound" : "autosave-off") + ".png");

        OpenAndSelect({ImgById(saved), img});
        size_t before = dialogs->Shown().size();
        dialogs->Script(Answer::Click("No"));
        Run(page->ImageActionsPrintAllMenuChoice_Click());
        ExpectAsked(before, "Print");
        EXPECT_EQ(store->PrintImgs()->Snapshot(), (std::vector<std::shared_ptr<Img>>{ImgById(saved)}));

        const int runs = ui->runs;
        before = dialogs->Shown().size();
        dialogs->Script(Answer::Click("No"));
        page->mSelectedImg = img;
        Run(page->ImageActionsPrintMenuChoice_Click());
        ExpectAsked(before, "Print");
        EXPECT_EQ(ui->runs, runs);

        before = dialogs->Shown().size();
        dialogs->Script(Answer::Click("No"));
        page->ImageExportCompleteFlyout->Hide();
        Run(page->ImageActionsExport_Click());
        ExpectAsked(before, "Export");
        const auto exported = Exported();
        ASSERT_EQ(exported.size(), 1u);
        EXPECT_EQ(exported[0].find("other"), std::string::npos) << exported[0];

        // Save: the gallery hands the unsaved image to the save page, which asks before it
        // files it under Jane Doe; "No" saves nothing.
        page->SaveImgs({img});
        Settle();
        auto save = std::dynamic_pointer_cast<SaveImgsPage>(frame->Content());
        ASSERT_NE(save, nullptr);
        rt.Ui().RunUntil([&] { return !save->HasWorkRunning(); });
        rt.RunUntilIdle();
        before = dialogs->Shown().size();
        dialogs->Script(Answer::Click("No"));
        rt.RunToCompletion(save->btnSaveImgs_Click());
        rt.RunUntilIdle();
        ExpectAsked(before, "Save", "to");
        EXPECT_TRUE(img->PatientId.IsEmpty());
        EXPECT_TRUE(img->IsDirty);
        for (const auto& stored : cloud.Images()) EXPECT_NE(stored.value("Id", ""), img->Id.ToString());

        // A restart: a fresh store reads the unsaved record back from disk.
        const Guid id = img->Id;
        frame->Navigate(PageTypes::SelectPatientPage);
        rt.RunUntilIdle();
        page.reset();
        store = StorageMgr::InstallFreshInstance();
        StorageMgr::RegisterWithLowerLayers();
        // The gallery says it found unsaved images.
        dialogs->Script(Answer::Click("OK"));
        Open();
        std::shared_ptr<Img> back;
        for (const auto& i : page->mImgs->Snapshot()) {
            if (i->Id == id) back = i;
        }
        ASSERT_NE(back, nullptr);
        OpenAndSelect({back});
        EXPECT_TRUE(StripMarked(back));
        EXPECT_EQ(ViewerMark(back), "Other patient: " + std::string(kSmithNamed));

        // Transfer, from the page of the images waiting on this workstation: the tile says
        // whose the image is, and moving it to Jane Doe asks; "No" moves nothing.
        ParamsDTO unsavedMode;
        unsavedMode.ModeSwitch(false);
        frame->Navigate(PageTypes::ManageImgsPage, std::any(unsavedMode));
        page.reset();
        auto manage = std::dynamic_pointer_cast<ManageImgsPage>(frame->Content());
        ASSERT_NE(manage, nullptr);
        const auto settleManage = [&] {
            for (int round = 0; round < 3; ++round) {
                for (int i = 0; i < 3; ++i) QApplication::processEvents();
                rt.Ui().RunUntil([&] { return !manage->HasWorkRunning(); });
                rt.RunUntilIdle();
            }
        };
        settleManage();
        ASSERT_EQ(manage->SliceGridView->ItemCount(), 1u);
        auto* whose = ManageImgsPage::FindChildControl<TextBlock>(manage->SliceGridView->ContainerFromIndex(0), "txtImgPatient");
        ASSERT_NE(whose, nullptr);
        EXPECT_NE(whose->Text().find("JOHN SMITH"), std::string::npos) << whose->Text();
        auto jane = std::make_shared<Patient>();
        jane->Id(PatientId());
        jane->Firstname = std::string("Jane");
        jane->Lastname = std::string("Doe");
        manage->mPatients = std::make_shared<ManageImgsPage::PatientCollection>(std::vector<std::shared_ptr<Patient>>{jane});
        manage->ShowPatients(manage->mPatients->Snapshot());
        manage->listViewResults->SelectedIndex(0);
        const auto waiting = manage->mTransferImgs->Snapshot();
        ASSERT_EQ(waiting.size(), 1u);
        waiting[0]->DeviceId = *Guid::TryParse(topcon["id"].get<std::string>()); // as chosen on its tile
        manage->SliceGridView->PerformItemClick(0);
        before = dialogs->Shown().size();
        dialogs->Script(Answer::Click("No"));
        rt.RunToCompletion(manage->btnTransferImgs_Click());
        settleManage();
        ExpectAsked(before, "Save", "to");
        EXPECT_TRUE(waiting[0]->PatientId.IsEmpty());
        for (const auto& stored : cloud.Images()) EXPECT_NE(stored.value("Id", ""), id.ToString());
    }
}

// A modality sends John Smith's study to the listener while Jane Doe's gallery is open: the
// road adds the image to the gallery and then saves it unassigned, as it does every received
// object. Saved or not, the image is John Smith's and not filed under Jane Doe: the strip marks
// it still, and Print all, Export, Save and Transfer each ask before they put it under her.
class GalleryReceivedPatientTest : public GalleryFilePatientTest {
protected:
    void SetUp() override {
        GalleryFilePatientTest::SetUp();
        // The device the received object is saved under while no device of the practice
        // matches it: the first that takes unassigned images.
        const Json oct = cloud.AddModality({{"name", "OCT"}});
        cloud.AddDevice({{"name", "Cirrus"}, {"modalityid", oct["id"]}, {"modalityname", "OCT"}});
        cloud.SetBlobStore(&blobs);
        TalWinRT::LocalDicomIndexStore::ResetInstance();
        TalWinRT::LocalDicomRepositoryService::ResetInstance();
        TalWinRT::CaptureMgr::ReloadWorkingDicomSets();
        TalWinRT::DicomReceiver::ResetInstance();
        TalWinRT::DicomConfigService::ResetForTesting();
        ConfigService::ResetState();
        fs::create_directories(scratch.Path() / "inbox");
        Platform::Storage::FutureAccessList::Instance().AddOrReplace(ConfigService::kInboxRootToken,
                                                                     Platform::Storage::StorageFolder(scratch.Path() / "inbox"));
        port = HubTest::FreeLoopbackPort();
        Platform::Storage::ApplicationData::LocalSettings().Insert(TalWinRT::DicomConfigService::DICOM_PORT_TOKEN,
                                                                   Platform::Storage::ApplicationDataContainer::Value(port));
        // The road as the application registers it at start-up.
        TalWinRT::CaptureMgr::RegisterImportProcessors();
        TalWinRT::CaptureMgr::RegisterDicomReceivePipeline();
        ASSERT_TRUE(TalWinRT::DicomReceiver::Instance().Start().IsListening());
        Platform::Runtime::ThreadPool::Default()->WaitIdle();
    }
    void TearDown() override {
        TalWinRT::DicomReceiver::ResetInstance();
        Platform::Runtime::ThreadPool::Default()->WaitIdle();
        TalWinRT::DicomReceiver::SetCapturePipeline(nullptr);
        TalWinRT::CaptureMgr::SetProcessorRoutes({});
        TalWinRT::CaptureMgr::SetImportRoutes({});
        TalWinRT::DicomConfigService::ResetForTesting();
        ConfigService::ResetState();
        TalWinRT::CaptureMgr::ReloadWorkingDicomSets();
        GalleryFilePatientTest::TearDown();
        cloud.SetBlobStore(nullptr);
    }

    // John Smith's object over a real association; the image it became in the gallery once
    // the road's save of it ended.
    std::shared_ptr<Img> Receive(const std::string& sop) {
        HubTest::Instance smith;
        smith.Sop = sop;
        smith.PatientName = "SMITH^JOHN";
        smith.PatientId = "4711";
        smith.Attributes = {{"PatientBirthDate", "19800517"}};
        const auto file = HubTest::WriteDicom(scratch.Path() / (sop + ".dcm"), smith);
        const auto sent = HubTest::Run("timeout -k 1 120 storescu -to 60 -ta 60 -td 60 -aet OCTSCAN -aec STORESCP 127.0.0.1 " +
                                       std::to_string(port) + " '" + file.string() + "'");
        EXPECT_EQ(sent.ExitCode, 0) << sent.Output;
        std::shared_ptr<Img> img;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // The road runs on the pool and hands the gallery its image on the UI thread.
        while (std::chrono::steady_clock::now() < until) {
            rt.RunUntilIdle();
            for (const auto& i : page->mImgs->Snapshot()) {
                if (i->FilePatientLastName == std::optional<std::string>("SMITH")) img = i;
            }
            // The road's last step is to forget the received file.
            if (img && TalWinRT::CaptureMgr::BackgroundRunsInFlight() == 0 &&
                !TalWinRT::CaptureMgr::IsCStoreReceivedWorkingDicom(std::nullopt, sop)) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        Settle();
        return img;
    }

    TestKit::TempDir scratch{"talvane-received-patient"};
    TestKit::FakeBlobStore blobs;
    int port = 0;
};

TEST_F(GalleryReceivedPatientTest, AReceivedObjectOfAnotherPatientIsAskedForAfterTheRoadSavedIt) {
    const struct {
        const char* name;
        bool autosave;
        const char* sop;
    } cases[] = {
        {"autosave off", false, "1.2.826.0.1.3680043.10.1.501"},
        {"autosave on, no device of the practice matched", true, "1.2.826.0.1.3680043.10.1.502"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StartCase({exportRoot.Path()});
        const auto saved = AddSavedImgWithCachedHd(1772600767000).first;
        Open();
        App::aAutoSave = c.autosave;
        // The device the object names is none of the practice's.
        if (c.autosave) {
            cloud.InjectFault("POST", "/Device",
                              CloudFault::WithStatus(200, R"({"id":"5b0f3c1e-0000-4000-8000-000000000002","name":"Other"})", 1));
        }
        const auto img = Receive(c.sop);
        cloud.ClearFaults();
        ASSERT_NE(img, nullptr);
        // The road's save stored it unassigned: saved, and filed under nobody.
        ASSERT_FALSE(img->IsDirty);
        EXPECT_TRUE(img->PatientId.IsEmpty());
        bool stored = false;
        for (const auto& s : cloud.UnsavedImages()) stored = stored || s.dump().find(img->Id.ToString()) != std::string::npos;
        EXPECT_TRUE(stored);
        OpenAndSelect({ImgById(saved), img});
        // The strip's cells made again after the save still mark it, as its viewer does.
        page->UpdateSelectedThumbnails();
        Settle();
        EXPECT_TRUE(StripMarked(img));
        EXPECT_EQ(ViewerMark(img).rfind("Other patient: JOHN SMITH", 0), 0u) << ViewerMark(img);

        // Enter and Escape each answer No.
        size_t before = dialogs->Shown().size();
        dialogs->Script(Answer::PressEnter());
        Run(page->ImageActionsPrintAllMenuChoice_Click());
        ExpectAskedOfSmith(before, "Print");
        EXPECT_EQ(store->PrintImgs()->Snapshot(), (std::vector<std::shared_ptr<Img>>{ImgById(saved)}));

        before = dialogs->Shown().size();
        dialogs->Script(Answer::PressEscape());
        page->ImageExportCompleteFlyout->Hide();
        Run(page->ImageActionsExport_Click());
        ExpectAskedOfSmith(before, "Export");
        EXPECT_EQ(Exported().size(), 1u);

        // Save: the image is saved already, unassigned; Save says so and files nothing.
        before = dialogs->Shown().size();
        dialogs->Script(Answer::Click("OK"));
        page->SaveImgs({img});
        Settle();
        ASSERT_EQ(dialogs->Shown().size(), before + 1);
        EXPECT_EQ(dialogs->Shown().back().Title, "Images Of Another Patient");
        EXPECT_NE(dialogs->Shown().back().Content.find("saved unassigned"), std::string::npos)
            << dialogs->Shown().back().Content;
        // Nothing failed: no alert is claimed, and the text, which names both patients, is
        // reported nowhere.
        EXPECT_EQ(dialogs->Shown().back().Content.find("alert"), std::string::npos) << dialogs->Shown().back().Content;
        Utils::WaitForStartedErrorLogs();
        for (const auto& e : errors->Entries()) {
            if (e.Category != "Popup") continue;
            for (const char* part : {"SMITH", "Smith", "Doe"}) EXPECT_EQ((e.Exception + e.Desc).find(part), std::string::npos) << e.Exception;
        }
        EXPECT_TRUE(img->PatientId.IsEmpty());

        // Transfer to Jane Doe asks; "No" leaves it unassigned.
        page->GallerySelectedItems().Clear();
        OpenAndSelect({img});
        page->ImageActionsTransfer_Click();
        Settle();
        auto manage = std::dynamic_pointer_cast<ManageImgsPage>(frame->Content());
        ASSERT_NE(manage, nullptr);
        page.reset();
        for (int round = 0; round < 3; ++round) {
            for (int i = 0; i < 3; ++i) QApplication::processEvents();
            rt.Ui().RunUntil([&] { return !manage->HasWorkRunning(); });
            rt.RunUntilIdle();
        }
        auto jane = std::make_shared<Patient>();
        jane->Id(PatientId());
        jane->Firstname = std::string("Jane");
        jane->Lastname = std::string("Doe");
        manage->mPatients = std::make_shared<ManageImgsPage::PatientCollection>(std::vector<std::shared_ptr<Patient>>{jane});
        manage->ShowPatients(manage->mPatients->Snapshot());
        manage->listViewResults->SelectedIndex(0);
        ASSERT_EQ(manage->SliceGridView->ItemCount(), 1u);
        manage->SliceGridView->PerformItemClick(0);
        before = dialogs->Shown().size();
        dialogs->Script(Answer::Click("No"));
        rt.RunToCompletion(manage->btnTransferImgs_Click());
        rt.RunUntilIdle();
        ExpectAskedOfSmith(before, "Save", "to");
        EXPECT_TRUE(img->PatientId.IsEmpty());
        for (const auto& s : cloud.Images()) {
            if (s.value("Id", "") == img->Id.ToString()) {
                EXPECT_NE(s.value("PatientId", ""), PatientId().ToString());
            }
        }
        frame->Navigate(PageTypes::SelectPatientPage);
        rt.RunUntilIdle();
    }
}

// Save and Save selected hand another patient's unsaved image on to the save page, which asks
// as Save all does, where they said there was no unsaved image: one the strip shows selected
// with no viewer selected, and one whose unassigned save by the road failed.
TEST_F(GalleryReceivedPatientTest, SaveAndSaveSelectedHandOnTheOtherPatientsUnsavedImage) {
    const struct {
        const char* name;
        std::function<std::shared_ptr<Img>()> arrive;
    } cases[] = {
        {"a device file, selected in the strip",
         [this] {
             const auto img = Capture(kSmithsFile);
             if (img) page->ThumbnailSelectedItems().Append(std::any(img));
             Settle();
             return img;
         }},
        {"a received object whose save failed, its viewer selected",
         [this] {
             blobs.AddFault({TestKit::BlobFaultKind::Status500, "PUT", "", -1});
             const auto img = Receive("1.2.826.0.1.3680043.10.1.503");
             blobs.ClearFaults();
             if (img) OpenAndSelect({img});
             return img;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto entry : {&GalleryGridPage::menuActionBarImgSave, &GalleryGridPage::menuActionBarImgSaveSelected}) {
            StartCase({folders.Unsaved, folders.Uploading});
            Open();
            App::aAutoSave = false;
            const auto img = c.arrive();
            ASSERT_NE(img, nullptr);
            ASSERT_TRUE(img->IsDirty);
            EXPECT_FALSE(img->IsSaving());
            (*page.*entry)->PerformClick();
            Settle();
            auto save = std::dynamic_pointer_cast<SaveImgsPage>(frame->Content());
            ASSERT_NE(save, nullptr) << (*page.*entry)->Text();
            EXPECT_EQ(store->DirtyImgs()->Snapshot(), std::vector<std::shared_ptr<Img>>{img});
            rt.Ui().RunUntil([&] { return !save->HasWorkRunning(); });
            rt.RunUntilIdle();
            const size_t before = dialogs->Shown().size();
            dialogs->Script(Answer::PressEnter());
            rt.RunToCompletion(save->btnSaveImgs_Click());
            rt.RunUntilIdle();
            ExpectAskedOfSmith(before, "Save", "to");
            EXPECT_TRUE(img->IsDirty);
            EXPECT_TRUE(img->PatientId.IsEmpty());
            frame->Navigate(PageTypes::SelectPatientPage);
            rt.RunUntilIdle();
        }
    }
}

} // namespace
} // namespace GalleryActTest
