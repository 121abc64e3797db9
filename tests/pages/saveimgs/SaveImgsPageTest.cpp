/*
 * Runs the real SaveImgsPage in a Qt window and checks what a save leaves behind in the images,
 * the store, the cloud records and the dialogs. A test adds waiting images to the store, opens the
 * page through the frame, works its controls, presses Save and reads the results once the runtime
 * is idle. The first fixture builds the folders, devices, patient and window and can script the
 * store's saves; the second adds file import and uploads to a fake blob store, so images arrive
 * with devices the import found. Both work through process-wide App settings, which SetUp fills
 * and TearDown puts back.
 */
#include "pages/saveimgs/SaveImgsPage.h"

#include "appcore/App.h"
#include "appcore/AppFolders.h"
#include "capture/CaptureMgr.h"
#include "fakes/FakeBlobStore.h"
#include "fakes/RealUploads.h"
#include "platform/imaging/ImagingFixtures.h"
#include "platform/transfer/BackgroundTransfer.h"
#include "support/TempDir.h"
#include "cloud/settings/UserSettingsHelper.h"
#include "model/DateTimeUtils.h"
#include "platform/storage/ApplicationData.h"
#include "platform/imaging/BitmapImage.h"
#include "platform/xaml/Frame.h"
#include "platform/xaml/Image.h"
#include "platform/xaml/Window.h"
#include "platform/xaml/WindowInput.h"
#include "platform/xaml/XamlTestKit.h"
#include "shell/GlobalHandlers.h"
#include "storage/StorageTestSupport.h"
#include "support/SourceTree.h"

#include <QApplication>
#include <QPixmap>
#include <QWidget>

#include <fstream>
#include <optional>
#include <set>

#include <gtest/gtest.h>

namespace SaveImgsTest {
namespace {

using namespace TalWinRT;
using Platform::Runtime::Guid;
using Json = nlohmann::ordered_json;

// Points at the running fixture's list of arrivals. The frame builds a StubPage from its
// registered type name, so the page cannot be handed the list directly. Null outside a test, which
// StubPage checks for.
std::vector<std::string>* gArrivals = nullptr;

// Takes the place of the pages that can be navigated to besides the one under test. It shows
// nothing and just records that it was reached.
class StubPage : public Platform::Xaml::Page {
protected:
    void OnNavigatedTo(const Platform::Xaml::NavigationEventArgs& e) override {
        // Drops the leading "TalWinRT." (9 characters), so "TalWinRT.GalleryGridPage" is recorded
        // as "GalleryGridPage". A type name shorter than that prefix would make substr throw.
        if (gArrivals) gArrivals->push_back(e.SourcePageType.substr(std::string("TalWinRT.").size()));
    }
};

// Waiting images of a signed-in user, a patient open, a FUNDUS and an OCT device.
class SaveImgsPageTest : public StorageTest::StorageFixture {
protected:
    // The order matters: the base fixture first, then the folders, then a fresh store, and after
    // that whatever is put into the store or the frame.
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
        // These pages are registered as stubs so that leaving the page under test runs none of
        // their real loading code.
        for (const char* type : {PageTypes::LoginPage, PageTypes::SelectPatientPage, PageTypes::GalleryGridPage,
                                 PageTypes::ExportPage}) {
            Platform::Xaml::Frame::RegisterPageType<StubPage>(type);
        }
        errors = RecordErrorReports();
        // The order in which the devices are added counts: the tests of this fixture expect Cirrus
        // (OCT) at index 0 of the form's device list and Topcon (FUNDUS) at index 1.
        oct = cloud.AddModality({{"name", "OCT"}});
        fundus = cloud.AddModality({{"name", "FUNDUS"}});
        octDevice = cloud.AddDevice({{"name", "Cirrus"}, {"modalityid", oct["id"]}, {"modalityname", "OCT"}});
        fundusDevice = cloud.AddDevice({{"name", "Topcon"}, {"modalityid", fundus["id"]}, {"modalityname", "FUNDUS"}});
        // This patient is set in the store but not added to the fake cloud. Tests change its
        // fields through the same pointer the store was given.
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
        // Lets work a page has queued finish while the frame, window and store it may use still
        // exist. A test that opened no page has nothing to wait for here.
        if (frame && frame->Content()) rt.RunUntilIdle();
        frame.reset();
        window.reset();
        App::aAppFolder = std::nullopt;
        App::aCurrentView = std::nullopt;
        App::aAutoExport = false;
        // The list belongs to the fixture, which is destroyed after this, so the global pointer
        // must not outlive it.
        gArrivals = nullptr;
        App::aUnsavedFolder = std::nullopt;
        App::aUploadingFolder = std::nullopt;
        App::aImgInboxFolder = std::nullopt;
        StorageFixture::TearDown();
    }

    // The fake cloud hands out ids as text in JSON, while images and devices hold them as Guid. A
    // missing or non-string "id" throws here and fails the test at once.
    static Guid IdOf(const Json& j) { return Guid::ParseOrEmpty(j["id"].get<std::string>()); }

    // Creates a waiting image filed under the OCT device, with the capture time in milliseconds
    // since 1970 and no patient of its own. The returned pointer is the object given to the store,
    // so a test can still change it before the page opens and can read what the save wrote into
    // it.
    std::shared_ptr<Img> AddDirty(int64_t captured, const std::string& eye) {
        auto img = std::make_shared<Img>();
        img->Id = Guid::NewGuid();
        img->CaptureDate = captured;
        img->Eye = eye;
        img->FileType = std::string("JPG");
        img->DeviceId = IdOf(octDevice);
        img->DeviceName = std::string("Cirrus");
        img->ModalityId = IdOf(oct);
        img->ModalityName = std::string("OCT");
        store->AddDirtyImg(img);
        return img;
    }

    // Sizes and shows the window before navigating, so the page is built at its final size, then
    // waits until its loads are done. It throws instead of using ASSERT because gtest's fatal
    // assertions work only in functions returning void.
    std::shared_ptr<SaveImgsPage> Open(int width = 1280, int height = 800) {
        window->Widget()->resize(width, height);
        window->Activate();
        frame->Navigate(PageTypes::SaveImgsPage);
        auto page = std::dynamic_pointer_cast<SaveImgsPage>(frame->Content());
        if (!page) throw std::runtime_error("the page did not open");
        Settle(*page);
        return page;
    }

    // Finished work can post events, and handling events can start new work, so one pass may not
    // be enough. Each of the three rounds handles Qt events, waits until the page reports no
    // running work, then empties the runtime's queue.
    void Settle(SaveImgsPage& page) {
        for (int round = 0; round < 3; ++round) {
            for (int i = 0; i < 3; ++i) QApplication::processEvents();
            rt.Ui().RunUntil([&] { return !page.HasWorkRunning(); });
            rt.RunUntilIdle();
        }
    }

    // Calls the click handler directly instead of sending a mouse click, which gives a task to
    // wait for. The second call then runs whatever the handler left queued.
    void Save(SaveImgsPage& page) {
        rt.RunToCompletion(page.btnSaveImgs_Click());
        rt.RunUntilIdle();
    }

    // The saves the store was asked for.
    // The saves the store was asked for; a completed save leaves its image clean, as the
    // store's does. The images in failing fail instead.
    void ScriptSaves(std::set<Guid> failing = {}) {
        // Replaces the store's upsert operation. The set is captured by copy, so it outlives the
        // caller's argument. Calling ScriptSaves again replaces the earlier script, which lets a
        // test make an image fail first and succeed later.
        StorageMgrTestAccess::SetOperation(*store, DataStoreMethod::UpsertImgAsync,
                                           [this, failing](StorageMgr&, const DataStoreMethodArgs& args) {
                                               // Throws before anything is recorded, so a failing
                                               // image stays dirty and does not appear in saved.
                                               // The text "refused" is what a test later looks for
                                               // in the dialog.
                                               if (failing.count(args.Img->Id)) throw std::runtime_error("refused");
                                               // Guards the list in case two saves run at the same
                                               // time. The tests read it without the lock, after
                                               // the save has ended.
                                               std::lock_guard lock(savedMutex);
                                               saved.push_back(args.Img->Id);
                                               args.Img->IsDirty = false;
                                           });
    }

    AppFolderPaths folders;
    // Qt needs its application object before a widget can be made. As a member it exists before
    // SetUp creates the window and is still there when TearDown destroys it.
    XamlTest::QtApp qtApp;
    std::vector<std::string> arrivals;
    std::shared_ptr<RecordingErrorLogSink> errors;
    std::unique_ptr<Platform::Xaml::Window> window;
    std::shared_ptr<Platform::Xaml::Frame> frame;
    Json oct, fundus, octDevice, fundusDevice;
    std::shared_ptr<Patient> patient;
    std::mutex savedMutex;
    // Ids in the order their scripted saves completed. It keeps growing over several saves within
    // a test unless the test clears it.
    std::vector<Guid> saved;
};

// The form's device and modality go into both images, while a date picker nobody touched must
// leave each image its own, different capture time.
TEST_F(SaveImgsPageTest, AnUntouchedDateKeepsEachCaptureAndTheFormOverridesTheTiles) {
    const auto a = AddDirty(1700000000000, "OS");
    const auto b = AddDirty(1710000000000, "OD");
    auto page = Open();
    // The default device: none stored, so the first; its modality follows.
    EXPECT_EQ(page->comboDevice->SelectedIndex(), 0);
    // Moves from Cirrus to Topcon. The modality box has to follow to FUNDUS without being set
    // here.
    page->comboDevice->SelectedIndex(1);
    EXPECT_EQ(std::any_cast<std::shared_ptr<Modality>>(page->comboModality->SelectedItem())->Id, IdOf(fundus));
    EXPECT_EQ(page->comboLocation->SelectedIndex() >= 0, true);
    ScriptSaves();
    // The person's click on Save, through the window.
    XamlTest::ClickThroughWindow(*page->btnSave);
    Settle(*page);
    EXPECT_EQ(saved.size(), 2u);
    EXPECT_EQ(a->CaptureDate, 1700000000000);
    EXPECT_EQ(b->CaptureDate, 1710000000000);
    for (const auto& img : {a, b}) {
        EXPECT_EQ(img->DeviceId, IdOf(fundusDevice));
        EXPECT_EQ(img->ModalityId, IdOf(fundus));
        // The names saved are those of the form's device and modality, not the tile's.
        EXPECT_EQ(img->DeviceName, std::string("Topcon"));
        EXPECT_EQ(img->ModalityName, std::string("FUNDUS"));
        EXPECT_EQ(img->PatientId, patient->Id());
        // The scripted operation writes no file, so a file found here was written by the code
        // around it.
        EXPECT_TRUE(std::filesystem::exists(folders.Unsaved / StorageMgr::UnsavedImgFileName(*img)));
    }
    // The form's device replaced the tiles' device, but each image still has the eye it started
    // with.
    EXPECT_EQ(a->Eye, std::string("OS"));
    EXPECT_EQ(b->Eye, std::string("OD"));
    // Two images were saved, yet the page is left exactly once.
    EXPECT_EQ(arrivals, (std::vector<std::string>{"GalleryGridPage"}));
}

// Searches depth first and returns the first element with the given name. An element with that
// name but another type gives null for its own branch, and the search goes on with its siblings. A
// null start gives null, so the result of a container lookup can be passed in unchecked.
template <class T>
T* Below(Platform::Xaml::FrameworkElement* e, const std::string& name) {
    if (!e) return nullptr;
    if (e->Name() == name) return dynamic_cast<T*>(e);
    for (auto* child : e->LogicalChildren()) {
        if (auto* found = Below<T>(child, name)) return found;
    }
    return nullptr;
}

// Each tile starts from its own image's device, modality and eye, whatever the form's
// default device is; an image without a device shows the form's, which the save gives it,
// as proposed. An image of another patient says whose it is.
TEST_F(SaveImgsPageTest, ATileShowsItsOwnImagesDeviceModalityAndEye) {
    // The stored default is the second device, so a tile showing Cirrus can have it only from its
    // own image and not from the form or from the first list entry.
    UserSettingsHelper::SetDefaultDevice(std::string("ana@clinic.test"), IdOf(fundusDevice).ToString());
    const auto octImg = AddDirty(1700000000000, "OD");
    // The file's patient differs from the open one. This is the one image of the three whose tile
    // must carry the patient text.
    octImg->FilePatientLastName = "CHEN";
    octImg->FilePatientFirstName = "MEI";
    const auto fundusImg = AddDirty(1700000000000, "OS");
    fundusImg->DeviceId = IdOf(fundusDevice);
    fundusImg->ModalityId = IdOf(fundus);
    const auto bare = AddDirty(1700000000000, "OU");
    // An empty Guid stands for "no device". The device name set by AddDirty is left in place, so
    // the tile has to go by the id: it must show Topcon, not Cirrus.
    bare->DeviceId = Guid();
    bare->ModalityId = Guid();
    auto page = Open();
    EXPECT_EQ(std::any_cast<std::shared_ptr<Device>>(page->comboDevice->SelectedItem())->Id, IdOf(fundusDevice));
    struct Case {
        std::shared_ptr<Img> img;
        std::string device, modality, eye;
    };
    // Listed in the order the images were added, because the tile is looked up by the same index.
    // The third image has no device and expects the form's Topcon and FUNDUS, but its own eye.
    const Case cases[] = {{octImg, "Cirrus", "OCT", "OD"}, {fundusImg, "Topcon", "FUNDUS", "OS"}, {bare, "Topcon", "FUNDUS", "OU"}};
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].device);
        auto* tile = page->gridDirtyImgs->ContainerFromIndex(i);
        ASSERT_NE(tile, nullptr);
        // Gives the text a user would read in the box. A missing box or an empty selection (index
        // -1) gives an empty string, so the check fails with a readable difference instead of
        // indexing out of range.
        const auto shown = [&](const char* name) {
            auto* box = Below<Platform::Xaml::ComboBox>(tile, name);
            return box && box->SelectedIndex() >= 0 ? box->DisplayTextAt(static_cast<size_t>(box->SelectedIndex()))
                                                    : std::string();
        };
        EXPECT_EQ(shown("comboImgTemplateDevice"), cases[i].device);
        EXPECT_EQ(shown("comboImgTemplateModality"), cases[i].modality);
        EXPECT_EQ(shown("comboImgTemplateEye"), cases[i].eye);
        auto* proposed = Below<Platform::Xaml::TextBlock>(tile, "txtDeviceProposed");
        ASSERT_NE(proposed, nullptr);
        // The "proposed" mark exists in each tile and is merely hidden where the image has its own
        // device, which is why it is checked by visibility.
        EXPECT_EQ(proposed->Visibility() == Platform::Xaml::Visibility::Visible, cases[i].img == bare);
        auto* whose = Below<Platform::Xaml::TextBlock>(tile, "txtImgPatient");
        // Unlike the mark above, the patient text must be absent from the other tiles altogether,
        // not just hidden.
        EXPECT_EQ(whose != nullptr, cases[i].img == octImg);
        if (whose) EXPECT_NE(whose->Text().find("CHEN"), std::string::npos) << whose->Text();
    }
    // Showing them changed nothing in the images.
    EXPECT_EQ(octImg->DeviceId, IdOf(octDevice));
    EXPECT_TRUE(bare->DeviceId.IsEmpty());
    EXPECT_TRUE(bare->ModalityId.IsEmpty());
    EXPECT_EQ(fundusImg->ModalityId, IdOf(fundus));
}

// The gallery lets the bitmaps go when it is left: the tile loads the thumbnail and shows it
// once it has arrived.
TEST_F(SaveImgsPageTest, ATileShowsItsImagesThumbnailOnceLoaded) {
    const auto img = AddDirty(1700000000000, "OD");
    const std::string name = "THUMBNAIL_" + img->Id.ToString() + ".PNG";
    // Puts a real picture where the image's thumbnail path points, so there is something to
    // decode.
    std::filesystem::copy_file(TestKit::SourceDir() / "resources/Assets/PlaceholderImage.png", folders.ImgInbox / name);
    img->ThumbnailUrl = (folders.ImgInbox / name).string();
    // Starting without a bitmap proves that one found later was loaded by a page.
    ASSERT_EQ(img->ThumbnailBitmap(), nullptr);
    // A page left before its load got there loads nothing: the next page has its own loads.
    window->Activate();
    frame->Navigate(PageTypes::SaveImgsPage);
    const auto left = std::dynamic_pointer_cast<SaveImgsPage>(frame->Content());
    ASSERT_NE(left, nullptr);
    // Leaves before any events are processed, so the first page's load has had no chance to run.
    // The local pointer keeps that page alive, and settling it afterwards gives a late load the
    // chance to show itself.
    frame->Navigate(PageTypes::GalleryGridPage);
    Settle(*left);
    EXPECT_EQ(img->ThumbnailBitmap(), nullptr);
    auto page = Open();
    auto* picture = Below<Platform::Xaml::Image>(page->gridDirtyImgs->ContainerFromIndex(0), "imgTemplateThumbnail");
    ASSERT_NE(picture, nullptr);
    ASSERT_NE(img->ThumbnailBitmap(), nullptr);
    EXPECT_GT(img->ThumbnailBitmap()->PixelHeight(), 1u);
    // The tile must show the very bitmap object the image holds, not a second copy of it.
    EXPECT_EQ(picture->Source(), img->ThumbnailBitmap());
}

// The counterpart of the untouched date: once the user picks a day, images taken in 2023 and 2024
// both get that one value.
TEST_F(SaveImgsPageTest, AChangedDateGoesIntoEveryImage) {
    const auto a = AddDirty(1700000000000, "OS");
    const auto b = AddDirty(1710000000000, "OU");
    auto page = Open();
    page->dateCapture->PerformPick(2024, 3, 5);
    ScriptSaves();
    Save(*page);
    // The expected value is worked out from the picker's own date with the shared conversion, so
    // the test does not depend on the machine's time zone.
    const auto expected = DateTimeUtils::ConvertDateTimeToMillis(page->dateCapture->Date().LocalDateTime());
    EXPECT_EQ(a->CaptureDate, expected);
    EXPECT_EQ(b->CaptureDate, expected);
    EXPECT_EQ(page->dateCapture->Date().Year(), 2024);
}

TEST_F(SaveImgsPageTest, TheFormIsCheckedInOrderAndAFailedCheckSavesNothing) {
    const auto a = AddDirty(1700000000000, "OS");
    auto page = Open();
    ScriptSaves();
    // The patient is taken away in both places, the data context and the id field, so that neither
    // can supply one.
    page->DataContext(std::any());
    page->mPatientId = Guid();
    // Two answers, one for each of the two refused saves below.
    dialogs->Script(Platform::Xaml::HeadlessDialogService::Answer::PressEnter());
    dialogs->Script(Platform::Xaml::HeadlessDialogService::Answer::PressEnter());
    Save(*page);
    ASSERT_EQ(DialogTitles(), (std::vector<std::string>{"Please specify a Patient"}));
    // rfind with position 0 returns 0 exactly when the text starts with the given words, so the
    // rest of the message may vary.
    EXPECT_EQ(dialogs->Shown()[0].Content.rfind("A patient must be specified before continuing", 0), 0u);
    EXPECT_FALSE(a->IsSaving());
    page->DataContext(std::any(patient));
    // Index -1 means nothing is selected. The patient is given back first, so the location is now
    // the thing missing.
    page->comboLocation->SelectedIndex(-1);
    page->mLocationId = Guid();
    Save(*page);
    EXPECT_EQ(DialogTitles().back(), "Please specify a Location");
    EXPECT_TRUE(saved.empty());
    EXPECT_EQ(page->btnSave->Content(), "Save");
}

TEST_F(SaveImgsPageTest, TheDefaultDeviceIsStoredOnlyWhenAskedAndAMissingOneFallsBackToTheFirst) {
    // A freshly made id matches no device, so the form has to fall back to index 0 instead of
    // opening with nothing selected.
    UserSettingsHelper::SetDefaultDevice(std::string("ana@clinic.test"), Guid::NewGuid().ToString());
    AddDirty(1700000000000, "OS");
    auto page = Open();
    EXPECT_EQ(page->comboDevice->SelectedIndex(), 0);
    page->comboDevice->SelectedIndex(1);
    // With the box ticked, saving must overwrite the unknown id stored above with that of the
    // device picked in the form.
    page->chkSetAsDefaultDevice->IsChecked(true);
    ScriptSaves();
    Save(*page);
    EXPECT_EQ(UserSettingsHelper::GetDefaultDevice(std::string("ana@clinic.test")), IdOf(fundusDevice).ToString());
}

TEST_F(SaveImgsPageTest, AFailingStoreSaveRestoresThePageAndTellsTheUser) {
    const auto a = AddDirty(1700000000000, "OS");
    auto page = Open();
    // This script refuses no image, so the failure below comes from the store's own steps around
    // the operation.
    ScriptSaves();
    // A token that cannot be read makes the store's guarded save itself fail.
    validator->malformed.insert("fake-access-token");
    dialogs->Script(Platform::Xaml::HeadlessDialogService::Answer::PressEnter());
    Save(*page);
    // The page must be usable again: the image no longer marked as saving, both buttons enabled,
    // the caption back to "Save", and no navigation away.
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
    // The fault is a function because it must be set after the page has opened; set earlier, it
    // could hit the page's own loads. The titles are the dialogs expected for the whole save, not
    // for each image.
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
        // The cases share one store, so the images left waiting by the previous case have to go
        // first.
        store->ClearDirtyImgs();
        const auto a = AddDirty(1700000000000, "OS");
        const auto b = AddDirty(1710000000000, "OD");
        auto page = Open();
        c.fault();
        // The dialog service keeps all dialogs shown so far. Remembering the count lets this case
        // look at its own dialogs alone.
        const size_t before = dialogs->Shown().size();
        // One answer per expected dialog. Two images fail in each case, yet a single dialog has to
        // cover them.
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
        // Injected faults and the connectivity override would otherwise still be in force while
        // the next case opens its page.
        cloud.ClearFaults();
        Platform::Net::NetworkInformation::SetConnectivityOverride(Platform::Net::NetworkConnectivityLevel::InternetAccess);
    }
}

TEST_F(SaveImgsPageTest, APartlyFailedSaveListsOnlyTheImagesLeftAndNamesThem) {
    const auto a = AddDirty(1700000000000, "OS");
    const auto b = AddDirty(1710000000000, "OD");
    // Gives the image a stored name, so the test can check that the dialog does not use it.
    b->Name = std::string("scan-b");
    auto page = Open();
    ScriptSaves({b->Id});
    dialogs->Script(Platform::Xaml::HeadlessDialogService::Answer::PressEnter());
    Save(*page);
    ASSERT_EQ(DialogTitles().back(), "Save Failed");
    // Named as staff see it (modality, eye, capture time), not by its stored name.
    const std::string label = b->StaffLabel();
    // The eye must stand between spaces, as a word of its own. The capture time 1710000000000 is
    // in March 2024, far enough from New Year to give 2024 in any time zone.
    EXPECT_NE(label.find(" OD "), std::string::npos) << label;
    EXPECT_NE(label.find("2024"), std::string::npos) << label;
    // The message holds the counts, then a line with the failed image's label and the text of the
    // exception thrown by ScriptSaves.
    EXPECT_EQ(dialogs->Shown().back().Content.rfind("1 of 2 images could not be saved; 1 saved:\n" + label + ": refused", 0),
              0u)
        << dialogs->Shown().back().Content;
    EXPECT_EQ(dialogs->Shown().back().Content.find("scan-b"), std::string::npos);
    // The saved image has left the waiting list, and what remains is the same object as before,
    // not a reloaded copy.
    EXPECT_EQ(store->DirtyImgs()->Snapshot(), (std::vector<std::shared_ptr<Img>>{b}));
    EXPECT_FALSE(b->IsSaving());
    EXPECT_TRUE(arrivals.empty());
    // Saving again saves only what is left.
    ScriptSaves();
    Save(*page);
    // The list covers both runs: the first image from the first save, the second from the retry.
    // Saving the first one again would add a third entry.
    EXPECT_EQ(saved, (std::vector<Guid>{a->Id, b->Id}));
    EXPECT_EQ(arrivals, (std::vector<std::string>{"GalleryGridPage"}));
}

// An image whose file names another patient than the open one is saved to the open one only
// when the user says so; images with no patient of their own are saved without a word.
TEST_F(SaveImgsPageTest, AnImgOfAnotherPatientIsSavedToTheOpenOneOnlyWhenTheUserSaysSo) {
    using Answer = Platform::Xaml::HeadlessDialogService::Answer;
    patient->DOB = 315532800000; // 1980-01-01
    patient->EMRId = std::string("E-1");
    // This id belongs to no patient in the store or the cloud, so the question can say only that
    // another patient is named.
    const auto other = Guid::NewGuid();
    // A patient of the practice this workstation has not loaded: the question names them.
    const auto unloaded = IdOf(cloud.AddPatient(Json{{"lastname", "Smith"}, {"firstname", "John"}, {"emrid", "E-9"}}));
    // The answer has two roles: it is scripted into the dialog service, and its presence decides
    // whether one dialog or none must appear.
    struct Case {
        const char* name;
        std::function<void(Img&)> own;          // the patient the image carries
        std::optional<Answer> answer;           // none: nothing may be asked
        std::vector<std::string> named;         // in the question, besides the open patient
        bool saved;
    };
    // Together the cases fix when an image counts as another patient's. With a patient id, the id
    // decides. Without one, a different name, birth day or EMR id raises the question. Letter
    // case, surrounding spaces, the time of day of the birth date and a missing birth date do not.
    const std::vector<Case> cases = {
        {"another patient's id, No", [&](Img& i) { i.PatientId = other; }, Answer::Click("No"), {"1 image names another patient, not"}, false},
        {"an unloaded patient's id, No", [&](Img& i) { i.PatientId = unloaded; }, Answer::Click("No"), {"John Smith (EMR id E-9)"}, false},
        {"the open patient's name and another EMR id",
         [](Img& i) {
             i.PatientLastName = std::string("Doe");
             i.PatientFirstName = std::string("Jane");
             i.PatientEmrId = std::string("E-2");
         },
         Answer::Click("No"), {"Jane Doe (EMR id E-2)"}, false},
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
             // Three days later: 315532800000 + 259200000 = 315792000000, which is 1980-01-04 and
             // appears as 01/04/1980, month first.
             i.PatientDob = 315532800000 + 3 * 86400000LL;
         },
         Answer::Click("No"), {"Jane Doe (born 01/04/1980)"}, false},
        {"the open patient's name in other letters and the same birth day",
         [](Img& i) {
             i.PatientLastName = std::string(" DOE");
             i.PatientFirstName = std::string("jane ");
             // One hour later is still 1980-01-01, so the birth dates must be compared by day and
             // not by exact value.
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
        // A second image with no patient of its own. It shows that answering No holds back the
        // whole run and not just the image in question.
        const auto mine = AddDirty(1710000000000, "OD");
        c.own(*img);
        // Remembered after the case has changed the image, so a refused save can be checked to
        // have left that id alone.
        const Guid carried = img->PatientId;
        auto page = Open();
        ScriptSaves();
        const size_t before = dialogs->Shown().size();
        if (c.answer) dialogs->Script(*c.answer);
        Save(*page);
        // Fatal on purpose: the lines below read the last dialog, which would be missing or belong
        // to an earlier case if the count were wrong.
        ASSERT_EQ(dialogs->Shown().size(), before + (c.answer ? 1 : 0));
        if (c.answer) {
            const auto asked = dialogs->Shown().back();
            EXPECT_EQ(asked.Title, "Images Of Another Patient");
            EXPECT_NE(asked.Content.find("Jane Doe (born 01/01/1980, EMR id E-1)"), std::string::npos) << asked.Content;
            for (const auto& n : c.named) EXPECT_NE(asked.Content.find(n), std::string::npos) << asked.Content;
        }
        if (c.saved) {
            // Compared as sets because the order of the two saves does not matter here. After Yes,
            // the other patient's id has been replaced by the open patient's.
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
    // Both clicks are made before either task is run to its end, so the second one meets a save
    // already under way. Exactly one saved id must result.
    auto first = page->btnSaveImgs_Click();
    auto second = page->btnSaveImgs_Click();
    rt.RunToCompletion(first);
    rt.RunToCompletion(second);
    rt.RunUntilIdle();
    EXPECT_EQ(saved, (std::vector<Guid>{a->Id}));
}

TEST_F(SaveImgsPageTest, AutoExportWithoutFolderIsReportedAndATinyWindowSizesToNothing) {
    // Auto-export is switched on while this test sets no export folder, which is the state the
    // status text reports.
    App::aAutoExport = true;
    AddDirty(1700000000000, "OS");
    // In a 300 by 90 window the grid gets no room. Its size must stop at 0 instead of turning
    // negative.
    auto page = Open(300, 90);
    EXPECT_EQ(page->txtExportStatus->Text(), "Unable to Auto-Export. Check Export Folder.");
    EXPECT_EQ(page->gridDirtyImgs->Width(), 0);
    EXPECT_EQ(page->gridDirtyImgs->Height(), 0);
    // Tells the page its new size directly, then resizes the real window to match, so the picture
    // written below shows the normal layout. Nothing is checked on that picture.
    page->Current_SizeChanged({1280, 800});
    window->Widget()->resize(1280, 800);
    Settle(*page);
    window->Widget()->grab().save(QString::fromStdString(XamlTest::OutputFile("saveimgs.png").string()));
}


// The real capture road and the real save against the fake cloud and its blob store: files
// are imported with autosave off, from a device's import folder or naming their device, and
// saved by hand from the page. The location lists a fundus camera first.
class SaveImgsPageCloudTest : public SaveImgsPageTest {
protected:
    // The base SetUp has to come first because it creates the store that is loaded here. The
    // uploads are built at this point and not as a plain member, since they connect the cloud, the
    // blob store and the transfer folder.
    void SetUp() override {
        SaveImgsPageTest::SetUp();
        uploads.emplace(cloud, blobs, transfers.Path());
        optosDevice = cloud.AddDevice({{"name", "Optos"}, {"modalityid", fundus["id"]}, {"modalityname", "FUNDUS"}});
        // The fundus camera first, as a new practice lists it.
        cirrusTagged = cloud.AddDevice({{"name", "Cirrus HD-OCT 5000"}, {"modalityid", oct["id"]}, {"modalityname", "OCT"}});
        DataStoreMethodArgs args;
        args.LocationId = cloud.DefaultLocationId();
        Call(DataStoreMethod::LoadModalitiesAsync, args);
        Call(DataStoreMethod::LoadDevicesAsync, args);
        // Puts the store's devices in a fixed order: Topcon 0, Cirrus 1, Optos 2, Cirrus HD-OCT
        // 5000 3. The tests pick by these indexes, so PerformPick(2) on a tile means Optos.
        std::vector<std::shared_ptr<Device>> ordered;
        for (const char* name : {"Topcon", "Cirrus", "Optos", "Cirrus HD-OCT 5000"}) {
            for (const auto& d : store->Devices()->Snapshot()) {
                if (d->Name == std::string(name)) ordered.push_back(d);
            }
        }
        store->Devices()->Clear();
        for (const auto& d : ordered) store->Devices()->Append(d);
        // Just these two devices get an import folder. Optos can be reached by hand alone, and the
        // tagged Cirrus by what a file says about itself.
        for (const char* name : {"topcon", "cirrus"}) {
            std::filesystem::create_directories(inboxRoot.Path() / name);
            DeviceNamed(name == std::string("topcon") ? "Topcon" : "Cirrus")->ImportFolderPath((inboxRoot.Path() / name).string());
        }
        // With autosave on, an imported file would be saved at once and nothing would be left to
        // save from the page.
        App::aAutoSave = false;
        App::aCreateLocalThumbnails = true;
        App::aWorkingFolder = folders.Working;
        TalWinRT::CaptureMgr::SetImportStore(nullptr);
    }
    void TearDown() override {
        // The origins are kept statically and would outlive this test, where a later file could be
        // matched against them.
        TalWinRT::CaptureMgr::ClearWorkingFolderOrigins();
        App::aAutoSave = true;
        App::aWorkingFolder = std::nullopt;
        // The base TearDown may still run queued work, so the uploads and the blob store are shut
        // down after it.
        SaveImgsPageTest::TearDown();
        uploads.reset();
        blobs.Stop();
    }

    // Compares the whole name, so "Cirrus" does not find "Cirrus HD-OCT 5000". Throws when there
    // is no such device, so callers may use the result without a null check.
    std::shared_ptr<Device> DeviceNamed(const std::string& name) {
        for (const auto& d : store->Devices()->Snapshot()) {
            if (d->Name == name) return d;
        }
        throw std::runtime_error("no device " + name);
    }

    // The file as it arrives from the inbox (from folder, when given) and is handled; the
    // image it added to the open gallery, if any.
    std::shared_ptr<Img> Import(const std::string& name, const std::string& bytes, const std::string& folder = "") {
        const auto file = folders.Working / name;
        // The temporary stream closes at the end of this statement, so the whole file is on disk
        // before it is handled.
        std::ofstream(file, std::ios::binary) << bytes;
        if (!folder.empty()) {
            // The origin has to be recorded before the file is handled, because the file now lies
            // in the working folder and no longer shows which import folder it came from.
            TalWinRT::CaptureMgr::TrackWorkingFileOrigin(Platform::Storage::StorageFile(file), name,
                                                         (inboxRoot.Path() / folder).string());
        }
        const size_t before = store->Imgs() ? store->Imgs()->Size() : 0;
        OffUi([&] { TalWinRT::CaptureMgr::HandleNewImgFileAsync(Platform::Storage::StorageFile(file), std::nullopt); });
        rt.RunUntilIdle();
        // Exactly one more image must have appeared, otherwise the result is null, for instance
        // when no gallery list exists. With 3 images before, the new one is expected at index 3,
        // the end of the list.
        if (!store->Imgs() || store->Imgs()->Size() != before + 1) return nullptr;
        return store->Imgs()->GetAt(before);
    }

    // Finds the image's record as the cloud holds it, independent of what the image object says.
    // Gives a null Json when the cloud has none, which callers check before reading fields.
    Json CloudRecord(const Img& img) {
        for (const auto& r : cloud.Images()) {
            if (r.value("Id", "") == img.Id.ToString()) return r;
        }
        return Json();
    }

    // The bytes are read into the result before the temporary folder goes away with the function.
    static std::string Jpeg() {
        TestKit::TempDir dir;
        ImagingFixtures::SaveWithQt(ImagingFixtures::Quadrants(64, 48), dir.Path() / "q.jpg", "jpg");
        return TestKit::ReadFile(dir.Path() / "q.jpg");
    }
    // Needs Python 3 at this fixed path, since the DICOM file is generated by a script on each
    // call. Of what the script writes, only this one file is used.
    static std::string OctDicom() {
        TestKit::TempDir dir;
        ImagingFixtures::RunTool({"/usr/bin/python3", (TestKit::SourceDir() / "tests/fixtures/make_dicom_fixtures.py").string(),
                                  dir.Path().string()});
        return TestKit::ReadFile(dir.Path() / "gray16s.dcm");
    }

    // Declared before the uploads, so the folders and the blob store are destroyed after the
    // object that works with them.
    TestKit::TempDir transfers{"talvane-saveimgs-transfers"}, inboxRoot{"talvane-saveimgs-inbox"};
    TestKit::FakeBlobStore blobs;
    std::optional<TestKit::RealUploads> uploads;
    Json optosDevice, cirrusTagged;
};

// Save all files each image under the device it came from (its import folder's, or the one
// its file names) or was given on its tile; one without a device takes the form's. Record
// and caption name the device and modality it is filed under.
TEST_F(SaveImgsPageCloudTest, SaveAllFilesEachImageUnderItsOwnDeviceAndKeepsATilesChoice) {
    // The patient the OCT file names.
    patient->Lastname = "DOE";
    // The open patient has to match the file in full. A difference would make the page ask whose
    // image it is, and no answer is scripted here.
    patient->Firstname = "JOHN";
    patient->DOB = 86400000; // 1970-01-02
    patient->EMRId = std::string("EMR42");
    patient->Gender = true;
    const auto jpeg = Jpeg();
    App::aCurrentView = std::string(PageTypes::GalleryGridPage);
    const auto photo = Import("photo.jpg", jpeg, "topcon");
    // No folder is given, so the device can be found only from the file's content or name. The
    // loose image below offers neither, and its device stays empty.
    const auto scan = Import("bscan.dcm", OctDicom());
    const auto retake = Import("retake.jpg", jpeg, "topcon");
    const auto loose = Import("loose.jpg", jpeg);
    for (const auto& img : {photo, scan, retake, loose}) ASSERT_NE(img, nullptr);
    // Each image starts on its device: the import matched it without an autosave.
    EXPECT_EQ(photo->DeviceId, IdOf(fundusDevice));
    EXPECT_EQ(scan->DeviceId, IdOf(cirrusTagged));
    EXPECT_TRUE(loose->DeviceId.IsEmpty());
    // Adds the images in import order, which fixes the tile indexes used below: photo 0, scan 1,
    // retake 2, loose 3.
    for (const auto& img : store->Imgs()->Snapshot()) store->AddDirtyImg(img);
    auto page = Open();
    // The images differ: the form takes the first device.
    EXPECT_EQ(std::any_cast<std::shared_ptr<Device>>(page->comboDevice->SelectedItem())->Id, IdOf(fundusDevice));
    const auto tileBox = [&](size_t index, const char* name) {
        auto* box = Below<Platform::Xaml::ComboBox>(page->gridDirtyImgs->ContainerFromIndex(index), name);
        if (!box) throw std::runtime_error("no box");
        return box;
    };
    auto* scanDevice = tileBox(1, "comboImgTemplateDevice");
    EXPECT_EQ(scanDevice->DisplayTextAt(static_cast<size_t>(scanDevice->SelectedIndex())), "Cirrus HD-OCT 5000");
    // The retake was taken on the other camera: the user says so on its tile.
    tileBox(2, "comboImgTemplateDevice")->PerformPick(2);
    Save(*page);
    ASSERT_EQ(arrivals, (std::vector<std::string>{"GalleryGridPage"})) << "the save went through";
    struct Case {
        std::shared_ptr<Img> img;
        const Json& device;
        const char* deviceName;
        const Json& modality;
        const char* modalityName;
    };
    // Each image covers a different source of the device: its import folder, the file itself, a
    // choice on the tile, and the form for the one that had none.
    const Case cases[] = {{photo, fundusDevice, "Topcon", fundus, "FUNDUS"},
                          {scan, cirrusTagged, "Cirrus HD-OCT 5000", oct, "OCT"},
                          {retake, optosDevice, "Optos", fundus, "FUNDUS"},
                          {loose, fundusDevice, "Topcon", fundus, "FUNDUS"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.deviceName);
        // Read back from the cloud, so the check covers what was sent as well as what the image
        // object holds.
        const auto record = CloudRecord(*c.img);
        ASSERT_FALSE(record.is_null()) << "in the cloud";
        EXPECT_EQ(record.value("DeviceId", ""), c.device["id"].get<std::string>());
        EXPECT_EQ(record.value("devicename", ""), c.deviceName);
        EXPECT_EQ(record.value("ModalityId", ""), c.modality["id"].get<std::string>());
        EXPECT_EQ(record.value("modalityname", ""), c.modalityName);
        // The gallery's caption names the modality too.
        EXPECT_EQ(c.img->ModalityName, std::string(c.modalityName));
        EXPECT_EQ(c.img->DeviceName, std::string(c.deviceName));
        // The record carries a copy of the patient it is filed under, as an autosaved one does.
        EXPECT_EQ(record.value("PatientId", ""), patient->id);
        EXPECT_EQ(record["patientlastname"], "DOE");
        EXPECT_EQ(record["patientfirstname"], "JOHN");
        EXPECT_EQ(record["patientdob"], 86400000);
        EXPECT_EQ(record["patientemrid"], "EMR42");
        EXPECT_EQ(record["patientgender"], true);
    }
}

// The user changing the form's device files every image under it, but for a device chosen on
// a tile, and the tiles show it before the save.
TEST_F(SaveImgsPageCloudTest, TheFormsDeviceChosenByTheUserGoesToEveryImageButATilesChoice) {
    const auto jpeg = Jpeg();
    App::aCurrentView = std::string(PageTypes::GalleryGridPage);
    const auto a = Import("a.jpg", jpeg, "cirrus");
    const auto b = Import("b.jpg", jpeg, "cirrus");
    const auto c = Import("c.jpg", jpeg, "cirrus");
    for (const auto& img : {a, b, c}) ASSERT_NE(img, nullptr);
    for (const auto& img : store->Imgs()->Snapshot()) store->AddDirtyImg(img);
    auto page = Open();
    // All came from the OCT's folder: the form opens on that device and its modality.
    EXPECT_EQ(std::any_cast<std::shared_ptr<Device>>(page->comboDevice->SelectedItem())->Id, IdOf(octDevice));
    EXPECT_EQ(std::any_cast<std::shared_ptr<Modality>>(page->comboModality->SelectedItem())->Id, IdOf(oct));
    // The tile's choice is made before the form's device changes. That order is the point: the
    // later change must not overwrite it, so this image stays with Optos while the other two go to
    // Topcon.
    Below<Platform::Xaml::ComboBox>(page->gridDirtyImgs->ContainerFromIndex(2), "comboImgTemplateDevice")->PerformPick(2);
    page->comboDevice->SelectedIndex(0);
    // A tile nobody touched must already show the new modality, before anything is saved.
    auto* shown = Below<Platform::Xaml::ComboBox>(page->gridDirtyImgs->ContainerFromIndex(0), "comboImgTemplateModality");
    ASSERT_NE(shown, nullptr);
    ASSERT_GE(shown->SelectedIndex(), 0);
    EXPECT_EQ(shown->DisplayTextAt(static_cast<size_t>(shown->SelectedIndex())), "FUNDUS");
    Save(*page);
    EXPECT_EQ(CloudRecord(*a).value("devicename", ""), "Topcon");
    EXPECT_EQ(CloudRecord(*b).value("modalityname", ""), "FUNDUS");
    EXPECT_EQ(CloudRecord(*c).value("devicename", ""), "Optos");
}

// The record of an image saved by hand carries what the autosave's record carries for the
// same patient and device.
TEST_F(SaveImgsPageCloudTest, AHandSavedRecordCarriesWhatAnAutosavedOneDoes) {
    const auto jpeg = Jpeg();
    // The patients are loaded first, off the UI thread, so the import works against a filled list.
    OffUi([&] { store->LoadAllPatientsAsync(App::aLocationId.Get()); });
    App::aAutoSave = true;
    App::aCurrentView = std::string(PageTypes::SelectPatientPage);
    // This file and the one imported later differ only in the last digits of the time, 15 against
    // 16, so the same patient, eye and device are expected from both. The result is not needed, as
    // the record is read from the cloud.
    Import("DOE_JANE_Q_4711_19800517_F_MAC_20210517103215_OD_-cirrus-_.jpg", jpeg, "cirrus");
    Json autosaved;
    // Keeps the last record. With no records the value stays null, which the next line catches.
    for (const auto& r : cloud.Images()) autosaved = r;
    ASSERT_FALSE(autosaved.is_null()) << "autosaved";
    std::shared_ptr<Patient> created;
    // The patient came into being through the autosave, so it has to be looked up in the store.
    // Opening this same patient makes the two records comparable.
    for (const auto& p : store->Patients()->Snapshot()) {
        if (p->Lastname == std::string("DOE")) created = p;
    }
    ASSERT_NE(created, nullptr);
    store->CurrentPatient(created);
    App::aAutoSave = false;
    App::aCurrentView = std::string(PageTypes::GalleryGridPage);
    const auto img = Import("DOE_JANE_Q_4711_19800517_F_MAC_20210517103216_OD_-cirrus-_.jpg", jpeg, "cirrus");
    ASSERT_NE(img, nullptr);
    store->AddDirtyImg(img);
    auto page = Open();
    Save(*page);
    const auto record = CloudRecord(*img);
    ASSERT_FALSE(record.is_null());
    // Id and capture time are left out on purpose, since they differ between two images.
    // Everything listed has to be equal.
    for (const char* key : {"PatientId", "patientlastname", "patientfirstname", "patientdob", "patientemrid", "patientgender",
                            "ModalityId", "modalityname", "DeviceId", "devicename", "DeviceTypeId", "LocationId", "Eye",
                            "FileType"}) {
        EXPECT_EQ(record[key], autosaved[key]) << key;
    }
    // Two records that are wrong in the same way would pass the loop above, so two of the values
    // are also checked against fixed text.
    EXPECT_EQ(record["devicename"], "Cirrus");
    EXPECT_EQ(record["patientlastname"], "DOE");
}

} // namespace
} // namespace SaveImgsTest
