#include "pages/saveimgs/SaveImgsPage.h"

#include "appcore/App.h"
#include "appcore/AppFolders.h"
#include "cloud/settings/UserSettingsHelper.h"
#include "model/DateTimeUtils.h"
#include "platform/storage/ApplicationData.h"
#include "platform/xaml/Frame.h"
#include "platform/xaml/Window.h"
#include "platform/xaml/XamlTestKit.h"
#include "shell/GlobalHandlers.h"
#include "storage/StorageTestSupport.h"
#include "support/SourceTree.h"

#include <QApplication>
#include <QPixmap>
#include <QWidget>

#include <set>

#include <gtest/gtest.h>

namespace SaveImgsTest {
namespace {

using namespace TalWinRT;
using Platform::Runtime::Guid;
using Json = nlohmann::ordered_json;

std::vector<std::string>* gArrivals = nullptr;

class StubPage : public Platform::Xaml::Page {
protected:
    void OnNavigatedTo(const Platform::Xaml::NavigationEventArgs& e) override {
        if (gArrivals) gArrivals->push_back(e.SourcePageType.substr(std::string("TalWinRT.").size()));
    }
};

// Waiting images of a signed-in user, a patient open, a FUNDUS and an OCT device.
class SaveImgsPageTest : public StorageTest::StorageFixture {
protected:
    void SetUp() override {
        StorageFixture::SetUp();
        folders = AppFolders::CreateFolderTree(Platform::Storage::ApplicationData::LocalFolderPath());
        App::aUnsavedFolder = folders.Unsaved;
        App::aUploadingFolder = folders.Uploading;
        App::aImgInboxFolder = folders.ImgInbox;
        App::aDiagnosticsFolder = folders.Diagnostics;
        store = StorageMgr::InstallFreshInstance();
        StorageMgr::RegisterWithLowerLayers();
        gArrivals = &arrivals;
        App::aAppFolder = TestKit::SourceDir() / "resources";
        Platform::Xaml::Frame::RegisterPageType<SaveImgsPage>(PageTypes::SaveImgsPage);
        for (const char* type : {PageTypes::LoginPage, PageTypes::SelectPatientPage, PageTypes::GalleryGridPage,
                                 PageTypes::ExportPage}) {
            Platform::Xaml::Frame::RegisterPageType<StubPage>(type);
        }
        errors = RecordErrorReports();
        oct = cloud.AddModality({{"name", "OCT"}});
        fundus = cloud.AddModality({{"name", "FUNDUS"}});
        octDevice = cloud.AddDevice({{"name", "Cirrus"}, {"modalityid", oct["id"]}, {"modalityname", "OCT"}});
        fundusDevice = cloud.AddDevice({{"name", "Topcon"}, {"modalityid", fundus["id"]}, {"modalityname", "FUNDUS"}});
        patient = std::make_shared<Patient>();
        patient->id = Guid::NewGuid().ToString();
        patient->Firstname = "Jane";
        patient->Lastname = "Doe";
        store->CurrentPatient(patient);
        App::aCurrentView = std::string(PageTypes::GalleryGridPage);
        window = std::make_unique<Platform::Xaml::Window>();
        frame = std::make_shared<Platform::Xaml::Frame>();
        window->Content(frame);
    }

    void TearDown() override {
        if (frame && frame->Content()) rt.RunUntilIdle();
        frame.reset();
        window.reset();
        App::aAppFolder = std::nullopt;
        App::aCurrentView = std::nullopt;
        App::aAutoExport = false;
        gArrivals = nullptr;
        App::aUnsavedFolder = std::nullopt;
        App::aUploadingFolder = std::nullopt;
        App::aImgInboxFolder = std::nullopt;
        StorageFixture::TearDown();
    }

    static Guid IdOf(const Json& j) { return Guid::ParseOrEmpty(j["id"].get<std::string>()); }

    std::shared_ptr<Img> AddDirty(int64_t captured, const std::string& eye) {
        auto img = std::make_shared<Img>();
        img->Id = Guid::NewGuid();
        img->CaptureDate = captured;
        img->Eye = eye;
        img->FileType = std::string("JPG");
        img->DeviceId = IdOf(octDevice);
        img->ModalityId = IdOf(oct);
        store->AddDirtyImg(img);
        return img;
    }

    std::shared_ptr<SaveImgsPage> Open(int width = 1280, int height = 800) {
        window->Widget()->resize(width, height);
        window->Activate();
        frame->Navigate(PageTypes::SaveImgsPage);
        auto page = std::dynamic_pointer_cast<SaveImgsPage>(frame->Content());
        if (!page) throw std::runtime_error("the page did not open");
        Settle(*page);
        return page;
    }

    void Settle(SaveImgsPage& page) {
        for (int round = 0; round < 3; ++round) {
            for (int i = 0; i < 3; ++i) QApplication::processEvents();
            rt.Ui().RunUntil([&] { return !page.HasWorkRunning(); });
            rt.RunUntilIdle();
        }
    }

    void Save(SaveImgsPage& page) {
        rt.RunToCompletion(page.btnSaveImgs_Click());
        rt.RunUntilIdle();
    }

    // The saves the store was asked for.
    // The saves the store was asked for; a completed save leaves its image clean, as the
    // store's does. The images in failing fail instead.
    void ScriptSaves(std::set<Guid> failing = {}) {
        StorageMgrTestAccess::SetOperation(*store, DataStoreMethod::UpsertImgAsync,
                                           [this, failing](StorageMgr&, const DataStoreMethodArgs& args) {
                                               if (failing.count(args.Img->Id)) throw std::runtime_error("refused");
                                               std::lock_guard lock(savedMutex);
                                               saved.push_back(args.Img->Id);
                                               args.Img->IsDirty = false;
                                           });
    }

    AppFolderPaths folders;
    XamlTest::QtApp qtApp;
    std::vector<std::string> arrivals;
    std::shared_ptr<RecordingErrorLogSink> errors;
    std::unique_ptr<Platform::Xaml::Window> window;
    std::shared_ptr<Platform::Xaml::Frame> frame;
    Json oct, fundus, octDevice, fundusDevice;
    std::shared_ptr<Patient> patient;
    std::mutex savedMutex;
    std::vector<Guid> saved;
};

TEST_F(SaveImgsPageTest, AnUntouchedDateKeepsEachCaptureAndTheFormOverridesTheTiles) {
    const auto a = AddDirty(1700000000000, "OS");
    const auto b = AddDirty(1710000000000, "OD");
    auto page = Open();
    // The default device: none stored, so the first; its modality follows.
    EXPECT_EQ(page->comboDevice->SelectedIndex(), 0);
    page->comboDevice->SelectedIndex(1);
    EXPECT_EQ(std::any_cast<std::shared_ptr<Modality>>(page->comboModality->SelectedItem())->Id, IdOf(fundus));
    EXPECT_EQ(page->comboLocation->SelectedIndex() >= 0, true);
    ScriptSaves();
    Save(*page);
    EXPECT_EQ(saved.size(), 2u);
    EXPECT_EQ(a->CaptureDate, 1700000000000);
    EXPECT_EQ(b->CaptureDate, 1710000000000);
    for (const auto& img : {a, b}) {
        EXPECT_EQ(img->DeviceId, IdOf(fundusDevice));
        EXPECT_EQ(img->ModalityId, IdOf(fundus));
        EXPECT_EQ(img->PatientId, patient->Id());
        EXPECT_TRUE(std::filesystem::exists(folders.Unsaved / StorageMgr::UnsavedImgFileName(*img)));
    }
    EXPECT_EQ(a->Eye, std::string("OS"));
    EXPECT_EQ(b->Eye, std::string("OD"));
    EXPECT_EQ(arrivals, (std::vector<std::string>{"GalleryGridPage"}));
}

TEST_F(SaveImgsPageTest, AChangedDateGoesIntoEveryImage) {
    const auto a = AddDirty(1700000000000, "OS");
    const auto b = AddDirty(1710000000000, "OU");
    auto page = Open();
    page->dateCapture->PerformPick(2024, 3, 5);
    ScriptSaves();
    Save(*page);
    const auto expected = DateTimeUtils::ConvertDateTimeToMillis(page->dateCapture->Date().LocalDateTime());
    EXPECT_EQ(a->CaptureDate, expected);
    EXPECT_EQ(b->CaptureDate, expected);
    EXPECT_EQ(page->dateCapture->Date().Year(), 2024);
}

TEST_F(SaveImgsPageTest, TheFormIsCheckedInOrderAndAFailedCheckSavesNothing) {
    const auto a = AddDirty(1700000000000, "OS");
    auto page = Open();
    ScriptSaves();
    page->DataContext(std::any());
    page->mPatientId = Guid();
    dialogs->Script(Platform::Xaml::HeadlessDialogService::Answer::PressEnter());
    dialogs->Script(Platform::Xaml::HeadlessDialogService::Answer::PressEnter());
    Save(*page);
    ASSERT_EQ(DialogTitles(), (std::vector<std::string>{"Please specify a Patient"}));
    EXPECT_EQ(dialogs->Shown()[0].Content.rfind("A patient must be specified before continuing", 0), 0u);
    EXPECT_FALSE(a->IsSaving());
    page->DataContext(std::any(patient));
    page->comboLocation->SelectedIndex(-1);
    page->mLocationId = Guid();
    Save(*page);
    EXPECT_EQ(DialogTitles().back(), "Please specify a Location");
    EXPECT_TRUE(saved.empty());
    EXPECT_EQ(page->btnSave->Content(), "Save");
}

TEST_F(SaveImgsPageTest, TheDefaultDeviceIsStoredOnlyWhenAskedAndAMissingOneFallsBackToTheFirst) {
    UserSettingsHelper::SetDefaultDevice(std::string("ana@clinic.test"), Guid::NewGuid().ToString());
    AddDirty(1700000000000, "OS");
    auto page = Open();
    EXPECT_EQ(page->comboDevice->SelectedIndex(), 0);
    page->comboDevice->SelectedIndex(1);
    page->chkSetAsDefaultDevice->IsChecked(true);
    ScriptSaves();
    Save(*page);
    EXPECT_EQ(UserSettingsHelper::GetDefaultDevice(std::string("ana@clinic.test")), IdOf(fundusDevice).ToString());
}

TEST_F(SaveImgsPageTest, AFailingStoreSaveRestoresThePageAndTellsTheUser) {
    const auto a = AddDirty(1700000000000, "OS");
    auto page = Open();
    ScriptSaves();
    // A token that cannot be read makes the store's guarded save itself fail.
    validator->malformed.insert("fake-access-token");
    dialogs->Script(Platform::Xaml::HeadlessDialogService::Answer::PressEnter());
    Save(*page);
    EXPECT_FALSE(a->IsSaving());
    EXPECT_TRUE(page->btnSave->IsEnabled());
    EXPECT_EQ(page->btnSave->Content(), "Save");
    EXPECT_TRUE(page->btnCancel->IsEnabled());
    ASSERT_FALSE(DialogTitles().empty());
    EXPECT_EQ(DialogTitles().back(), "Save Failed");
    EXPECT_TRUE(arrivals.empty());
    EXPECT_EQ(frame->Content(), page);
}

TEST_F(SaveImgsPageTest, ASaveTheCloudDoesNotTakeKeepsTheImagesWaitingAndSaysSo) {
    using Answer = Platform::Xaml::HeadlessDialogService::Answer;
    struct Case {
        const char* name;
        std::function<void()> fault;
        std::vector<std::string> titles;
    };
    const Case cases[] = {
        {"upload refused",
         [&] { cloud.InjectFault("GET", "/Image/upload", TestKit::CloudFault::WithStatus(500, "{\"message\":\"no\"}")); },
         {"Save Failed"}},
        {"connection dropped", [&] { cloud.InjectFault("GET", "/Image/upload", TestKit::CloudFault::Dropped()); },
         {"Save Failed"}},
        // The store says so once for the batch; the page adds nothing.
        {"offline", [&] { GoOffline(); }, {"Internet Connection Lost"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store->ClearDirtyImgs();
        const auto a = AddDirty(1700000000000, "OS");
        const auto b = AddDirty(1710000000000, "OD");
        auto page = Open();
        c.fault();
        const size_t before = dialogs->Shown().size();
        for (size_t i = 0; i < c.titles.size(); ++i) dialogs->Script(Answer::PressEnter());
        Save(*page);
        std::vector<std::string> titles;
        for (size_t i = before; i < dialogs->Shown().size(); ++i) titles.push_back(dialogs->Shown()[i].Title);
        EXPECT_EQ(titles, c.titles);
        if (c.titles[0] == "Save Failed") {
            EXPECT_EQ(dialogs->Shown()[before].Content.rfind("2 of 2 images could not be saved:", 0), 0u)
                << dialogs->Shown()[before].Content;
        }
        for (const auto& img : {a, b}) {
            EXPECT_TRUE(img->IsDirty);
            EXPECT_FALSE(img->IsSaving());
            EXPECT_FALSE(img->IsInProgress());
        }
        EXPECT_EQ(store->DirtyImgs()->Size(), 2u);
        EXPECT_TRUE(page->btnSave->IsEnabled());
        EXPECT_EQ(page->btnSave->Content(), "Save");
        EXPECT_TRUE(arrivals.empty());
        EXPECT_EQ(frame->Content(), page);
        cloud.ClearFaults();
        Platform::Net::NetworkInformation::SetConnectivityOverride(Platform::Net::NetworkConnectivityLevel::InternetAccess);
    }
}

TEST_F(SaveImgsPageTest, APartlyFailedSaveListsOnlyTheImagesLeftAndNamesThem) {
    const auto a = AddDirty(1700000000000, "OS");
    const auto b = AddDirty(1710000000000, "OD");
    b->Name = std::string("scan-b");
    auto page = Open();
    ScriptSaves({b->Id});
    dialogs->Script(Platform::Xaml::HeadlessDialogService::Answer::PressEnter());
    Save(*page);
    ASSERT_EQ(DialogTitles().back(), "Save Failed");
    EXPECT_EQ(dialogs->Shown().back().Content.rfind("1 of 2 images could not be saved; 1 saved:\nscan-b: refused", 0), 0u)
        << dialogs->Shown().back().Content;
    EXPECT_EQ(store->DirtyImgs()->Snapshot(), (std::vector<std::shared_ptr<Img>>{b}));
    EXPECT_FALSE(b->IsSaving());
    EXPECT_TRUE(arrivals.empty());
    // Saving again saves only what is left.
    ScriptSaves();
    Save(*page);
    EXPECT_EQ(saved, (std::vector<Guid>{a->Id, b->Id}));
    EXPECT_EQ(arrivals, (std::vector<std::string>{"GalleryGridPage"}));
}

// An image whose file names another patient than the open one is saved to the open one only
// when the user says so; images with no patient of their own are saved without a word.
TEST_F(SaveImgsPageTest, AnImgOfAnotherPatientIsSavedToTheOpenOneOnlyWhenTheUserSaysSo) {
    using Answer = Platform::Xaml::HeadlessDialogService::Answer;
    patient->DOB = 315532800000; // 1980-01-01
    const auto other = Guid::NewGuid();
    struct Case {
        const char* name;
        std::function<void(Img&)> own;          // the patient the image carries
        std::optional<Answer> answer;           // none: nothing may be asked
        std::vector<std::string> named;         // in the question, besides the open patient
        bool saved;
    };
    const std::vector<Case> cases = {
        {"another patient's id, No", [&](Img& i) { i.PatientId = other; }, Answer::Click("No"), {"patient " + other.ToString()}, false},
        {"another patient's id, Escape", [&](Img& i) { i.PatientId = other; }, Answer::PressEscape(), {}, false},
        {"another patient's id, Yes", [&](Img& i) { i.PatientId = other; }, Answer::Click("Yes"), {}, true},
        {"the open patient's id", [&](Img& i) { i.PatientId = patient->Id(); }, std::nullopt, {}, true},
        {"another name from its file",
         [](Img& i) {
             i.PatientLastName = std::string("Smith");
             i.PatientFirstName = std::string("John");
             i.PatientDob = 315532800000;
         },
         Answer::Click("No"), {"John Smith", "01/01/1980"}, false},
        {"the open patient's name and another birth day",
         [](Img& i) {
             i.PatientLastName = std::string("Doe");
             i.PatientFirstName = std::string("Jane");
             i.PatientDob = 315532800000 + 3 * 86400000LL;
         },
         Answer::Click("No"), {"Jane Doe (born 01/04/1980)"}, false},
        {"the open patient's name in other letters and the same birth day",
         [](Img& i) {
             i.PatientLastName = std::string(" DOE");
             i.PatientFirstName = std::string("jane ");
             i.PatientDob = 315532800000 + 3600000;
         },
         std::nullopt, {}, true},
        {"a name without a birth day", [](Img& i) {
             i.PatientLastName = std::string("Doe");
             i.PatientFirstName = std::string("Jane");
         }, std::nullopt, {}, true},
        {"no patient of its own", [](Img&) {}, std::nullopt, {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store->ClearDirtyImgs();
        saved.clear();
        const auto img = AddDirty(1700000000000, "OS");
        const auto mine = AddDirty(1710000000000, "OD");
        c.own(*img);
        const Guid carried = img->PatientId;
        auto page = Open();
        ScriptSaves();
        const size_t before = dialogs->Shown().size();
        if (c.answer) dialogs->Script(*c.answer);
        Save(*page);
        ASSERT_EQ(dialogs->Shown().size(), before + (c.answer ? 1 : 0));
        if (c.answer) {
            const auto asked = dialogs->Shown().back();
            EXPECT_EQ(asked.Title, "Images Of Another Patient");
            EXPECT_NE(asked.Content.find("Jane Doe (born 01/01/1980)"), std::string::npos) << asked.Content;
            for (const auto& n : c.named) EXPECT_NE(asked.Content.find(n), std::string::npos) << asked.Content;
        }
        if (c.saved) {
            EXPECT_EQ(std::set<Guid>(saved.begin(), saved.end()), (std::set<Guid>{img->Id, mine->Id}));
            EXPECT_EQ(img->PatientId, patient->Id());
        } else {
            // Nothing of the run is saved or changed: the user sorts the images out first.
            EXPECT_TRUE(saved.empty());
            EXPECT_EQ(img->PatientId, carried);
            EXPECT_EQ(store->DirtyImgs()->Size(), 2u);
            EXPECT_FALSE(img->IsSaving());
            EXPECT_FALSE(mine->IsSaving());
            EXPECT_TRUE(page->btnSave->IsEnabled());
            EXPECT_EQ(frame->Content(), page);
        }
        arrivals.clear();
    }
}

TEST_F(SaveImgsPageTest, ASecondPressWhileSavingSavesNothingTwice) {
    const auto a = AddDirty(1700000000000, "OS");
    auto page = Open();
    ScriptSaves();
    auto first = page->btnSaveImgs_Click();
    auto second = page->btnSaveImgs_Click();
    rt.RunToCompletion(first);
    rt.RunToCompletion(second);
    rt.RunUntilIdle();
    EXPECT_EQ(saved, (std::vector<Guid>{a->Id}));
}

TEST_F(SaveImgsPageTest, AutoExportWithoutFolderIsReportedAndATinyWindowSizesToNothing) {
    App::aAutoExport = true;
    AddDirty(1700000000000, "OS");
    auto page = Open(300, 90);
    EXPECT_EQ(page->txtExportStatus->Text(), "Unable to Auto-Export. Check Export Folder.");
    EXPECT_EQ(page->gridDirtyImgs->Width(), 0);
    EXPECT_EQ(page->gridDirtyImgs->Height(), 0);
    page->Current_SizeChanged({1280, 800});
    window->Widget()->resize(1280, 800);
    Settle(*page);
    window->Widget()->grab().save(QString::fromStdString(XamlTest::OutputFile("saveimgs.png").string()));
}

} // namespace
} // namespace SaveImgsTest
