/*
 * Exercises the page that files images under a patient, in its transfer mode and its unsaved mode,
 * and checks which images are saved, which stay listed and what the user is told. A typical test
 * seeds the devices, fills the transfer list or writes unsaved records, and only then opens the
 * page, because opening reads them. It then picks a patient, clicks tiles and runs the save. Saves
 * end either in a scripted store operation, which notes ids in saved and counts calls in runs, or
 * in the fake cloud. In transfer mode page, store and test share the same Img objects, so a change
 * made through a tile shows in the test's own pointers.
 */
#include "ManageImgsPageFixture.h"
#include "fakes/RealUploads.h"

#include <fstream>

#include "model/Utils.h"
#include "platform/transfer/BackgroundTransfer.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <QTest>

#include <functional>
#include <map>
#include <set>

namespace ManageImgsTest {
namespace {

using Platform::Xaml::ComboBox;
using Platform::Xaml::ScrollViewer;
using Platform::Xaml::Slider;
using Platform::Xaml::TextBlock;

// The one piece of state added to the base fixture is saved. gtest builds a new fixture object for
// each test, so it starts empty there, but a test that loops over cases has to clear it itself.
class ManageImgsPageTest : public PageFixture {
protected:
    // Images of another patient in the transfer list, the current patient open.
    std::vector<std::shared_ptr<Img>> FillTransfer(size_t count) {
        // The patient is opened even for a count of 0, which gives an empty transfer list with
        // somebody open. Images are appended to whatever the list already holds, so a test that
        // calls this once per case clears the list first.
        auto patient = std::make_shared<Patient>();
        patient->id = Guid::NewGuid().ToString();
        patient->Firstname = "Old";
        patient->Lastname = "Owner";
        store->CurrentPatient(patient);
        std::vector<std::shared_ptr<Img>> imgs;
        for (size_t i = 0; i < count; ++i) {
            auto img = TransferImg();
            // Gives the image the OCT device, so tests that need one without a device blank it
            // afterwards. Every caller has run SeedDevices before this.
            img->DeviceId = IdOf(octDevice);
            imgs.push_back(img);
            store->TransferImgs()->Append(img);
        }
        // These are the same pointers the store's list holds. Tests may therefore alter an image
        // before opening the page, and compare a later snapshot of the list with them by identity.
        return imgs;
    }

    // Each call draws a new id, so two patients of the same name are still different people.
    // Nothing here adds the patient to the fake cloud.
    static std::shared_ptr<Patient> NewPatient(const std::string& first, const std::string& last) {
        auto p = std::make_shared<Patient>();
        p->id = Guid::NewGuid().ToString();
        p->Firstname = first;
        p->Lastname = last;
        return p;
    }

    // The page's patient list holds these; the first is selected.
    void ChoosePatient(ManageImgsPage& page, const std::shared_ptr<Patient>& patient) {
        // Replaces what the page loaded, so it belongs after Open. Selecting by code counts as
        // picking the patient here: the page then shows the name in its status and files images
        // under that patient.
        page.mPatients = std::make_shared<ManageImgsPage::PatientCollection>(std::vector<std::shared_ptr<Patient>>{patient});
        page.ShowPatients(page.mPatients->Snapshot());
        page.listViewResults->SelectedIndex(0);
    }

    template <class T>
    T* TileControl(ManageImgsPage& page, size_t index, const std::string& name) {
        // Looks inside the tile at this position in the grid. The result is null when the tile has
        // no such control, and one test reads that null as "no label on this tile".
        return ManageImgsPage::FindChildControl<T>(page.SliceGridView->ContainerFromIndex(index), name);
    }

    // The saves the store was asked for, by image, and how each should end.
    void ScriptSaves(std::function<void(const Img&)> onSave) {
        // Replaces the store's own upsert, so no file or cloud record changes unless onSave does
        // it. The script leaves IsDirty as it finds it, and the page takes an image that is still
        // dirty after the call as not saved. An image read from an unsaved record therefore fails
        // unless onSave clears the flag.
        StorageMgrTestAccess::SetOperation(*store, DataStoreMethod::UpsertImgAsync,
                                           [this, onSave](StorageMgr&, const DataStoreMethodArgs& args) {
                                               ++runs;
                                               saved.push_back(args.Img->Id);
                                               onSave(*args.Img);
                                           });
    }

    // An unsaved image of the fundus device on disk, as the capture keeps one.
    Guid KeepUnsaved(const std::function<void(Img&)>& shape = {}) {
        // The defaults are set before shape runs, so shape can override any of them, for instance
        // blank the device. With no shape given, the empty function tests false and is skipped.
        Img img;
        img.Id = Guid::NewGuid();
        img.FileType = std::string("JPG");
        img.DeviceId = IdOf(fundusDevice);
        if (shape) shape(img);
        // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and do
        // not compile in a function that returns one.
        EXPECT_TRUE(store->SerializeUnsavedImgAsync(img));
        // Only the id is handed back: the page builds its own Img from the record, so a test must
        // find that object again through the grid's items.
        return img.Id;
    }

    // Ids in the order the scripted saves were called, noted before onSave runs. An image tried
    // twice appears twice, and one whose save then counts as failed is listed as well.
    std::vector<Guid> saved;
};

TEST_F(ManageImgsPageTest, TransferModeShowsTheListAndItsPatient) {
    SeedDevices();
    const auto imgs = FillTransfer(3);
    // The argument selects the mode: true opens the transfer page, false the unsaved page.
    auto page = Open(true);
    EXPECT_EQ(page->pageTitle->Text(), "Transfer Images");
    EXPECT_EQ(page->backButton->Visibility(), Visibility::Visible);
    EXPECT_EQ(page->SliceGridView->ItemCount(), 3u);
    EXPECT_EQ(App::aCurrentView.Get(), std::string(PageTypes::ManageImgsPage));
    EXPECT_EQ(page->txtActionBarPatientName->Text(), "Old Owner");
    EXPECT_EQ(page->txtActionBarUsername->Text(), "ana@clinic.test");
    // Arrivals lists the other pages navigated to; with a patient open the page has no reason to
    // send the user to patient selection.
    EXPECT_TRUE(arrivals.empty());
    // Every bitmap was loaded (the placeholder for images without a file).
    for (const auto& img : imgs) EXPECT_EQ(img->Status(), std::string(""));
    EXPECT_TRUE(page->ZoomButton->IsEnabled());
}

TEST_F(ManageImgsPageTest, TransferModeWithoutPatientOpensPatientSelectionAndStillPreparesTiles) {
    SeedDevices();
    FillTransfer(2);
    // FillTransfer opened a patient as a side effect, so the patient is closed after it and before
    // the navigation.
    store->CurrentPatient(nullptr);
    // Gives every image a status that preparing its tile must clear, so the empty status at the
    // end shows that the work was done although the user was sent elsewhere.
    for (const auto& img : store->TransferImgs()->Snapshot()) img->Status(std::string("Refresh"));
    ParamsDTO params;
    params.ModeSwitch(true);
    // Navigates directly with the mode in the parameters, because this visit ends on patient
    // selection and not on the page asked for.
    frame->Navigate(PageTypes::ManageImgsPage, std::any(params));
    rt.RunUntilIdle();
    EXPECT_EQ(arrivals, (std::vector<std::string>{"SelectPatientPage"}));
    for (const auto& img : store->TransferImgs()->Snapshot()) EXPECT_EQ(img->Status(), std::string(""));
}

TEST_F(ManageImgsPageTest, UnsavedModeShowsThirtyOfTheFilesOnDisk) {
    SeedDevices();
    // One file more than the page shows: 31 records on disk give 30 tiles. The capture dates
    // differ by one from image to image, but the test does not say which image is held over.
    for (int i = 0; i < 31; ++i) {
        Img img;
        img.Id = Guid::NewGuid();
        img.FileType = std::string("JPG");
        img.CaptureDate = 1700000000000 + i;
        ASSERT_TRUE(store->SerializeUnsavedImgAsync(img));
    }
    auto page = Open(false);
    EXPECT_EQ(page->pageTitle->Text(), "Unsaved Images");
    EXPECT_EQ(page->btnTransferImgs->Content(), "Save");
    EXPECT_EQ(page->backButton->Visibility(), Visibility::Collapsed);
    EXPECT_EQ(page->SliceGridView->ItemCount(), 30u);
    EXPECT_EQ(page->progressRingImgs->Visibility(), Visibility::Collapsed);
}

TEST_F(ManageImgsPageTest, TheUnsavedPageSaysWhenNothingIsUnsaved) {
    SeedDevices();
    auto page = Open(false);
    EXPECT_EQ(page->SliceGridView->ItemCount(), 0u);
    EXPECT_EQ(page->unsavedStatusMsg->Visibility(), Visibility::Visible);
    EXPECT_EQ(page->unsavedStatusMsg->Text(), "There are no unsaved images.");
    Grab("manage-imgs-no-unsaved-images.png");

    // One record on disk is enough to turn the message off at the next opening; the page variable
    // then refers to the page of that new visit.
    Img img;
    img.Id = Guid::NewGuid();
    img.FileType = std::string("JPG");
    ASSERT_TRUE(store->SerializeUnsavedImgAsync(img));
    page = Open(false);
    EXPECT_EQ(page->SliceGridView->ItemCount(), 1u);
    EXPECT_EQ(page->unsavedStatusMsg->Visibility(), Visibility::Collapsed);
    // The transfer page's list is the images the user chose, never "unsaved".
    FillTransfer(0);
    // The transfer list is empty here, so the grid has no tiles in this mode either, and still the
    // message stays hidden. The mode decides, not the count alone.
    page = Open(true);
    EXPECT_EQ(page->unsavedStatusMsg->Visibility(), Visibility::Collapsed);
}

TEST_F(ManageImgsPageTest, DefaultDeviceIsTheFirstFundusDevice) {
    struct Case {
        const char* modality;
        bool fundus;
    };
    // Traced with the second modality named by the case: "FUNDUS" and both photography names
    // select d2. The lower case "fundus" does not match and falls back to d1, the first device in
    // the list, as "OCT" does. Photography is thus matched in either case and inside a longer
    // name, FUNDUS only as written in capitals.
    for (const Case& c : {Case{"FUNDUS", true}, Case{"Posterior Photography", true}, Case{"photography", true},
                          Case{"fundus", false}, Case{"OCT", false}}) {
        // The page is never opened; ApplyDefaultDevice works from the two collections assigned
        // below, so nothing seeded in the store plays a part.
        ManageImgsPage page;
        auto octM = std::make_shared<Modality>();
        octM->Id = Guid::NewGuid();
        octM->Name = "OCT";
        auto other = std::make_shared<Modality>();
        other->Id = Guid::NewGuid();
        other->Name = std::string(c.modality);
        auto d1 = std::make_shared<Device>();
        d1->Id = Guid::NewGuid();
        d1->ModalityId = octM->Id;
        auto d2 = std::make_shared<Device>();
        d2->Id = Guid::NewGuid();
        d2->ModalityId = other->Id;
        page.mModalities = std::make_shared<ManageImgsPage::ModalityCollection>(
            std::vector<std::shared_ptr<Modality>>{octM, other});
        // The OCT device stands first, so an answer of d2 can only come from its modality and not
        // from its place in the list.
        page.mDevices = std::make_shared<ManageImgsPage::DeviceCollection>(std::vector<std::shared_ptr<Device>>{d1, d2});
        page.ApplyDefaultDevice();
        EXPECT_EQ(page.defaultDevice, c.fundus ? d2 : d1) << c.modality;
    }
    ManageImgsPage none;
    // With neither devices nor modalities loaded the call must cope and leave no default.
    none.ApplyDefaultDevice();
    EXPECT_EQ(none.defaultDevice, nullptr);
}

TEST_F(ManageImgsPageTest, TilesProposeTheDefaultDeviceAndTakeOnlyTheUsersChoices) {
    SeedDevices();
    const auto imgs = FillTransfer(2);
    // Image 0 loses the device FillTransfer gave it and so gets a proposal; image 1 keeps its OCT
    // device and must show that one.
    imgs[0]->DeviceId = Guid();
    imgs[1]->Eye = "OU";
    auto page = Open(true);
    // Every device box has loaded: the image without device is shown the fundus device as a
    // proposal, and does not take it.
    EXPECT_TRUE(imgs[0]->DeviceId.IsEmpty());
    auto* box0 = TileControl<ComboBox>(*page, 0, "comboDevice");
    ASSERT_NE(box0, nullptr);
    // The box's items are shared pointers to Device. An any_cast to another type throws, which
    // would fail the test at this line.
    EXPECT_EQ(std::any_cast<std::shared_ptr<Device>>(box0->SelectedItem())->Id, IdOf(fundusDevice));
    EXPECT_EQ(TileControl<TextBlock>(*page, 0, "txtDeviceProposed")->Visibility(), Visibility::Visible);
    // The name is given in capitals on purpose of the lookup: FindChildControl finds comboDevice
    // whatever the case of the name asked for.
    EXPECT_EQ(std::any_cast<std::shared_ptr<Device>>(TileControl<ComboBox>(*page, 1, "COMBODEVICE")->SelectedItem())->Id,
              IdOf(octDevice));
    EXPECT_EQ(TileControl<TextBlock>(*page, 1, "txtDeviceProposed")->Visibility(), Visibility::Collapsed);
    auto* slider = TileControl<Slider>(*page, 1, "sliderTemplateEye");
    ASSERT_NE(slider, nullptr);
    // The slider encodes the eye: position 1 stands for OU, and position 2, reached below, for OD.
    EXPECT_EQ(slider->Value(), 1);
    // A value set by code is shown, not chosen; the user's key on the slider is.
    slider->Value(0);
    EXPECT_EQ(imgs[1]->Eye, std::string("OU"));
    // Put back to 1 so that the End key is a real move, from 1 to the slider's maximum of 2. That
    // change comes from the user's key and is written to the image.
    slider->Value(1);
    slider->Widget()->setFocus();
    QTest::keyClick(slider->Widget(), Qt::Key_End);
    EXPECT_EQ(slider->Value(), 2);
    EXPECT_EQ(imgs[1]->Eye, std::string("OD"));
    // Choosing a device on a tile files the image under it and its modality.
    box0->PerformPick(0);
    // PerformPick acts as the user's choice, unlike the proposal the page selected itself. Device,
    // modality id and modality name must change together, or the image would be filed under one
    // device and labelled with the modality of another.
    EXPECT_EQ(imgs[0]->DeviceId, IdOf(octDevice));
    EXPECT_EQ(imgs[0]->ModalityId, IdOf(oct));
    EXPECT_EQ(imgs[0]->ModalityName, std::string("OCT"));
    EXPECT_EQ(TileControl<TextBlock>(*page, 0, "txtDeviceProposed")->Visibility(), Visibility::Collapsed);
}

// What a page may never change by showing an image: how it is filed.
struct Filing {
    Guid device, modality, patient;
    std::optional<std::string> deviceName, modalityName, eye;
    // The comparison covers every member, and an optional without a value differs from one holding
    // an empty string, so a page that merely filled in a blank name is caught too.
    bool operator==(const Filing&) const = default;
};
Filing FilingOf(const Img& img) {
    // The values are copied, so a Filing taken before the page opens stays as it was even if the
    // page writes to the shared image.
    return {img.DeviceId, img.ModalityId, img.PatientId, img.DeviceName, img.ModalityName, img.Eye};
}
std::ostream& operator<<(std::ostream& out, const Filing& f) {
    // gtest prints both sides of a failed comparison through this operator; a dash stands for a
    // name or eye that is not set.
    return out << f.device.ToString() << " " << f.modality.ToString() << " " << f.deviceName.value_or("-") << " "
               << f.modalityName.value_or("-") << " " << f.eye.value_or("-");
}

TEST_F(ManageImgsPageTest, OpeningEitherPageAndLeavingWithoutAChoiceChangesNoImage) {
    SeedDevices();
    // An OCT scan whose modality is not its device's, and an image without a device.
    const auto shape = [this](Img& img, bool withDevice) {
        img.DeviceId = withDevice ? IdOf(octDevice) : Guid();
        // The OCT device is paired with the fundus modality. A page that worked the modality out
        // again from the device on opening would turn FUNDUS into OCT and be caught.
        img.ModalityId = withDevice ? IdOf(fundus) : Guid();
        img.ModalityName = std::string(withDevice ? "FUNDUS" : "NEW IMAGE");
        img.DeviceName = withDevice ? std::optional<std::string>("Cirrus") : std::nullopt;
        img.Eye = std::string("OS");
    };
    {
        SCOPED_TRACE("transfer");
        const auto imgs = FillTransfer(2);
        shape(*imgs[0], true);
        shape(*imgs[1], false);
        // Taken before the page opens, since the page works on these very objects.
        const std::vector<Filing> before{FilingOf(*imgs[0]), FilingOf(*imgs[1])};
        // Visiting the gallery first gives the back button a page to return to. Leaving is part of
        // the test, because a page could also write its proposals to the images on the way out.
        frame->Navigate(PageTypes::GalleryGridPage);
        auto page = Open(true);
        ASSERT_EQ(page->SliceGridView->ItemCount(), 2u);
        ASSERT_EQ(page->backButton->Visibility(), Visibility::Visible);
        QTest::mouseClick(page->backButton->Widget(), Qt::LeftButton, {}, page->backButton->Widget()->rect().center());
        rt.RunUntilIdle();
        EXPECT_EQ(FilingOf(*imgs[0]), before[0]);
        EXPECT_EQ(FilingOf(*imgs[1]), before[1]);
    }
    {
        SCOPED_TRACE("unsaved");
        const Guid scan = KeepUnsaved([&](Img& img) { shape(img, true); });
        const Guid plain = KeepUnsaved([&](Img& img) { shape(img, false); });
        auto page = Open(false);
        ASSERT_EQ(page->SliceGridView->ItemCount(), 2u);
        for (size_t i = 0; i < 2; ++i) {
            const auto img = std::any_cast<std::shared_ptr<Img>>(page->SliceGridView->ItemAt(i));
            Img expected;
            // The expected filing is built by running the same shape on a fresh image, chosen by
            // id, so the order in which the page lists the two records does not matter.
            shape(expected, img->Id == scan);
            ASSERT_TRUE(img->Id == scan || img->Id == plain);
            EXPECT_EQ(FilingOf(*img), FilingOf(expected)) << i;
        }
    }
}

TEST_F(ManageImgsPageTest, PatientSearchWaitsASecondThenSearchesLocallyOrInTheCloud) {
    SeedDevices();
    AddPatientToCloud("Doe", "Jane");
    AddPatientToCloud("Zed", "Al");
    FillTransfer(1);
    auto page = Open(true);
    ASSERT_EQ(page->mPatients->Size(), 2u);
    const auto searches = [this] { return cloud.Requests().size(); };
    // Two characters: no search.
    page->txtPatient->Text("do");
    Settle(*page);
    // Both loaded patients stay listed, although "do" would have matched only Doe.
    EXPECT_EQ(page->mShownPatients->Size(), 2u);
    // A third: the local match after the second, no cloud call.
    const auto before = searches();
    page->txtPatient->Text("doe");
    // Runs only what is ready on the UI side, so the delay before the search is still pending and
    // the progress ring can be seen. Settle then lets the search finish.
    rt.Ui().RunUntilIdle();
    EXPECT_EQ(page->progressRingPatients->Visibility(), Visibility::Visible);
    Settle(*page);
    EXPECT_EQ(searches(), before);
    ASSERT_EQ(page->mShownPatients->Size(), 1u);
    EXPECT_EQ(page->mShownPatients->GetAt(0)->Lastname, std::string("Doe"));
    EXPECT_EQ(page->txtListViewResultsHeader->Text(), "");
    EXPECT_EQ(page->progressRingPatients->Visibility(), Visibility::Collapsed);
    // Found nowhere locally: the cloud's results, listed once.
    cloud.AddPatient({{"lastname", "Quinn"}, {"firstname", "Bo"}});
    // Quinn was added to the cloud after the page loaded its list, so the first round has to fetch
    // that patient. The second round types a longer word for the same person, who must not be
    // added again: 2 loaded plus 1 found makes 3.
    for (int round = 0; round < 2; ++round) {
        page->txtPatient->Text(round == 0 ? "quin" : "quinn");
        Settle(*page);
        ASSERT_EQ(page->mShownPatients->Size(), 1u);
        EXPECT_EQ(page->mShownPatients->GetAt(0)->Lastname, std::string("Quinn"));
    }
    EXPECT_EQ(page->mPatients->Size(), 3u);
    // Nothing anywhere.
    page->txtPatient->Text("xyzzy");
    Settle(*page);
    EXPECT_EQ(page->mShownPatients->Size(), 0u);
    EXPECT_EQ(page->txtListViewResultsHeader->Text(), "No Matching Patients Found");
}

// A list or search the cloud could not answer says so: an empty panel or "No Matching
// Patients Found" would tell the user the patient does not exist.
TEST_F(ManageImgsPageTest, APatientListOrSearchTheCloudDidNotAnswerSaysSoAndListsNoOne) {
    SeedDevices();
    AddPatientToCloud("Doe", "Jane");
    FillTransfer(1);
    // Set before Open, so the request that fails is the one that loads the patient list, not a
    // search.
    cloud.InjectFault("POST", "/Patient/search", TestKit::CloudFault::WithStatus(500));
    auto page = Open(true);
    EXPECT_EQ(page->txtListViewResultsHeader->Text(), "Patients Could Not Be Loaded");
    EXPECT_EQ(page->mShownPatients->Size(), 0u);
    cloud.ClearFaults();

    // The list loaded; a name found nowhere in it goes to the cloud, which fails; then one
    // the list holds, then the cloud again once it answers.
    page = Open(true);
    ASSERT_EQ(page->mPatients->Size(), 1u);
    cloud.AddPatient({{"lastname", "Quinn"}, {"firstname", "Bo"}});
    // The steps share one page, so their order matters. "doe" must wipe the failure header left by
    // "quinn"; "quin" must still go to the cloud, since the failed search added nobody; and the
    // last failure must replace "No Matching Patients Found" rather than leave it standing.
    const struct {
        const char* typed;
        bool cloudFails;
        std::string header;
        std::vector<std::string> shown;
    } steps[] = {
        {"quinn", true, "Search Failed", {}},
        {"doe", false, "", {"Doe"}},
        {"quin", false, "", {"Quinn"}},
        {"xyzz", false, "No Matching Patients Found", {}},
        {"xyzzy", true, "Search Failed", {}},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.typed);
        // The fault is in force only while this step's search runs and is cleared once it has
        // settled. Steps without it meet a cloud that answers.
        if (s.cloudFails) cloud.InjectFault("POST", "/Patient/search", TestKit::CloudFault::WithStatus(500));
        page->txtPatient->Text(s.typed);
        Settle(*page);
        cloud.ClearFaults();
        EXPECT_EQ(page->txtListViewResultsHeader->Text(), s.header);
        std::vector<std::string> shown;
        for (const auto& p : page->mShownPatients->Snapshot()) shown.push_back(p->Lastname.value_or(""));
        EXPECT_EQ(shown, s.shown);
        EXPECT_EQ(page->progressRingPatients->Visibility(), Visibility::Collapsed);
    }
    Grab("manage-imgs-search-failed.png");
}

TEST_F(ManageImgsPageTest, SelectionsAreCountedAndNamed) {
    SeedDevices();
    FillTransfer(3);
    auto page = Open(true);
    ChoosePatient(*page, NewPatient("Jane", "Doe"));
    EXPECT_EQ(page->txtPatientStatus->Text(), "Jane Doe");
    const char* counted[] = {"1 image selected", "2 images selected", "3 images selected"};
    // Clicks add to the selection instead of replacing it, so after the click at index i there are
    // i + 1 images selected. Only a count of one takes the singular.
    for (size_t i = 0; i < 3; ++i) {
        page->SliceGridView->PerformItemClick(i);
        EXPECT_EQ(page->txtImgStatus->Text(), counted[i]);
    }
}

TEST_F(ManageImgsPageTest, TransferChecksComeBeforeAnySave) {
    SeedDevices();
    const auto imgs = FillTransfer(2);
    // This image has a device but neither modality nor eye, blanks that a save might fill in. If
    // they are still blank at the end, the run stopped before it touched any image, even the one
    // that passed the device check.
    imgs[0]->ModalityId = Guid();
    imgs[0]->Eye = std::nullopt;
    imgs[1]->DeviceId = Guid();
    auto page = Open(true);
    // A location without a device to propose.
    page->defaultDevice = nullptr;
    ScriptSaves([](const Img&) {});
    // No patient, no tile: only the patient message.
    Run(*page, page->btnTransferImgs_Click());
    EXPECT_EQ(page->txtPatientStatus->Text(), "Please select patient");
    EXPECT_EQ(page->txtImgStatus->Visibility(), Visibility::Collapsed);
    ChoosePatient(*page, NewPatient("Jane", "Doe"));
    Run(*page, page->btnTransferImgs_Click());
    EXPECT_EQ(page->txtImgStatus->Text(), "Please select images");
    page->SliceGridView->PerformItemClick(0);
    page->SliceGridView->PerformItemClick(1);
    Run(*page, page->btnTransferImgs_Click());
    EXPECT_EQ(page->txtImgStatus->Text(), "Please assign device to image");
    EXPECT_EQ(runs.load(), 0);
    // The check comes before any image is filed: a run that stops writes nothing.
    EXPECT_TRUE(imgs[0]->ModalityId.IsEmpty());
    EXPECT_FALSE(imgs[0]->Eye);
}

TEST_F(ManageImgsPageTest, SavedImagesLeaveAndTheEndAsksForTheCurrentView) {
    SeedDevices();
    const auto imgs = FillTransfer(3);
    auto page = Open(true);
    const auto target = NewPatient("Jane", "Doe");
    ChoosePatient(*page, target);
    ScriptSaves([](const Img&) {});
    // Clicked as 2, 0, 1, an order that differs from the list's, so the next check shows that
    // images are saved in the order they were selected.
    for (size_t i : {2, 0, 1}) page->SliceGridView->PerformItemClick(i);
    Run(*page, page->btnTransferImgs_Click());
    EXPECT_EQ(saved, (std::vector<Guid>{imgs[2]->Id, imgs[0]->Id, imgs[1]->Id}));
    // The scripted save writes no patient, so the id found on each image was put there by the
    // page.
    for (const auto& img : imgs) EXPECT_EQ(img->PatientId, target->Id());
    EXPECT_EQ(store->TransferImgs()->Size(), 0u);
    EXPECT_EQ(page->SliceGridView->ItemCount(), 0u);
    // The counter of loaded device boxes has to return to zero along with the tiles, or it would
    // disagree with the tiles of a later list.
    EXPECT_EQ(page->imgDevicesLoaded, 0);
    // The page recorded itself as the current view: the navigation leaves it shown.
    EXPECT_TRUE(arrivals.empty());
    EXPECT_EQ(frame->Content(), page);
    EXPECT_TRUE(page->btnTransferImgs->IsEnabled());
}

TEST_F(ManageImgsPageTest, APartlyFailedTransferRemovesTheSavedAndPutsTheFailedBack) {
    SeedDevices();
    using Answer = Platform::Xaml::HeadlessDialogService::Answer;
    struct Case {
        const char* name;
        std::function<TestKit::CloudFault()> fault;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"refused", [] { return TestKit::CloudFault::WithStatus(500, "{\"message\":\"image service down\"}"); }, ""},
        {"dropped", [] { return TestKit::CloudFault::Dropped(); }, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // FillTransfer appends, so without this the image left over from the previous case would
        // be listed beside the three new ones.
        store->TransferImgs()->Clear();
        const auto imgs = FillTransfer(3);
        std::vector<Guid> owners;
        for (const auto& img : imgs) {
            img->Name = "scan-" + std::to_string(owners.size());
            // Notes each image's patient before the transfer overwrites it; this is what the
            // failed image must be given back.
            owners.push_back(img->PatientId);
            // The cloud starts with every image under its former patient, so the check further
            // down can tell a transfer that arrived from one that changed only the objects in
            // memory.
            cloud.AddImage({{"Id", img->Id.ToString()}, {"PatientId", img->PatientId.ToString()}, {"ModalityName", "OCT"}});
        }
        // The cloud refuses the second image only.
        auto fault = c.fault();
        const std::string refusedId = imgs[1]->Id.ToString();
        // The fault is limited to requests whose body contains the second image's id, so the PUTs
        // of the first and third go through. The id is captured by value, so the predicate does
        // not depend on the local string.
        fault.When = [refusedId](const TestKit::RecordedRequest& r) { return r.Body.find(refusedId) != std::string::npos; };
        cloud.InjectFault("PUT", "/Image/", fault);
        auto page = Open(true);
        const auto target = NewPatient("Jane", "Doe");
        ChoosePatient(*page, target);
        // Cleared after the page has opened, so only reports from this run are counted below.
        errors->Clear();
        // Answers are queued before the run because the dialog appears while Run is still working.
        dialogs->Script(Answer::PressEnter());
        for (size_t i = 0; i < 3; ++i) page->SliceGridView->PerformItemClick(i);
        Run(*page, page->btnTransferImgs_Click());
        Utils::WaitForStartedErrorLogs();
        // The others are saved and leave the list; the failed one stays with its own patient.
        EXPECT_EQ(store->TransferImgs()->Snapshot(), (std::vector<std::shared_ptr<Img>>{imgs[1]}));
        EXPECT_EQ(page->SliceGridView->ItemCount(), 1u);
        EXPECT_EQ(imgs[0]->PatientId, target->Id());
        EXPECT_EQ(imgs[1]->PatientId, owners[1]);
        EXPECT_EQ(imgs[2]->PatientId, target->Id());
        EXPECT_FALSE(imgs[1]->IsSaving());
        // The cloud has to agree with the objects in memory: images 0 and 2 under the new patient,
        // the refused one still under its owner.
        for (const auto& image : cloud.Images()) {
            const std::string id = image["Id"].get<std::string>();
            if (id == imgs[0]->Id.ToString() || id == imgs[2]->Id.ToString()) {
                EXPECT_EQ(image["PatientId"], target->id);
            } else if (id == refusedId) {
                EXPECT_EQ(image["PatientId"], owners[1].ToString());
            }
        }
        ASSERT_FALSE(DialogTitles().empty());
        EXPECT_EQ(DialogTitles().back(), "Transfer Failed");
        // Staff know an image by what they see: its modality, eye and capture time.
        EXPECT_EQ(dialogs->Shown().back().Content.rfind("2 images saved; not saved:\n" + imgs[1]->StaffLabel() + ": ", 0), 0u)
            << dialogs->Shown().back().Content;
        size_t pageReports = 0;
        for (const auto& report : errors->Entries()) {
            // Reports filed under other categories are passed over; the page itself has to log the
            // failed run exactly once.
            if (report.Category != "ManageImgsPage") continue;
            ++pageReports;
            EXPECT_EQ(report.Desc, "Failed to save or transfer image");
        }
        EXPECT_EQ(pageReports, 1u);
        EXPECT_TRUE(page->btnTransferImgs->IsEnabled());
        cloud.ClearFaults();
        // Leaves the page so that the next case opens it anew, and then forgets the navigations
        // made so far.
        frame->Navigate(PageTypes::SelectPatientPage);
        rt.RunUntilIdle();
        arrivals.clear();
    }
}

TEST_F(ManageImgsPageTest, AnUnsavedImageWhoseTransferFailedKeepsItsFormerPatientInItsRecord) {
    SeedDevices();
    const auto imgs = FillTransfer(1);
    const auto img = imgs[0];
    const Guid owner = img->PatientId;
    // Not stored yet: its files and its record are here, and its upload fails (the cloud's
    // upload addresses lead nowhere).
    img->IsDirty = true;
    img->FileType = std::string("JPG");
    img->HdImgUrl = (folders.ImgInbox / ("HD_" + img->Id.ToString() + ".JPG")).string();
    // The temporary stream closes at the end of this statement, so the image file is complete
    // before the record that names it is written.
    std::ofstream(*img->HdImgUrl, std::ios::binary) << std::string(3000, 'h');
    ASSERT_TRUE(store->SerializeUnsavedImgAsync(*img));
    auto page = Open(true);
    ChoosePatient(*page, NewPatient("Jane", "Doe"));
    // The image is another patient's: the user says it goes to Jane Doe all the same (Enter
    // would answer No); then the failure is told.
    dialogs->Script(Platform::Xaml::HeadlessDialogService::Answer::Click("Yes"));
    dialogs->Script(Platform::Xaml::HeadlessDialogService::Answer::PressEnter());
    page->SliceGridView->PerformItemClick(0);
    Run(*page, page->btnTransferImgs_Click());
    EXPECT_EQ(DialogTitles().back(), "Transfer Failed");
    EXPECT_EQ(img->PatientId, owner);
    size_t records = 0;
    // A failed upload may leave the record in either folder, so both are searched. Exactly one
    // copy must exist: none would mean the image was lost, two that it could be picked up twice.
    for (const auto& folder : {folders.Unsaved, folders.Uploading}) {
        const std::filesystem::path record = folder / (img->Id.ToString() + ".SER");
        if (!std::filesystem::exists(record)) continue;
        ++records;
        std::ifstream in(record, std::ios::binary);
        const std::string xml((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Reads the patient back from the file, because restoring it on the object in memory alone
        // would be undone the next time the record is loaded.
        EXPECT_EQ(Img::FromDataContractXml(xml).PatientId, owner) << record;
    }
    EXPECT_EQ(records, 1u);
}

TEST_F(ManageImgsPageTest, ASaveThatLeftTheImageWaitingForItsUploadIsNoSave) {
    SeedDevices();
    const auto imgs = FillTransfer(2);
    const Guid owner = imgs[1]->PatientId;
    auto page = Open(true);
    ChoosePatient(*page, NewPatient("Jane", "Doe"));
    ScriptSaves([&](const Img& img) {
        // The store's call returns normally for both images; only the flag tells them apart. Image
        // 0 leaves the list, while image 1 stays and gets its former patient back, though both ids
        // appear in saved.
        if (img.Id == imgs[1]->Id) const_cast<Img&>(img).IsDirty = true;
    });
    dialogs->Script(Platform::Xaml::HeadlessDialogService::Answer::PressEnter());
    for (size_t i = 0; i < 2; ++i) page->SliceGridView->PerformItemClick(i);
    Run(*page, page->btnTransferImgs_Click());
    EXPECT_EQ(saved, (std::vector<Guid>{imgs[0]->Id, imgs[1]->Id}));
    EXPECT_EQ(store->TransferImgs()->Snapshot(), (std::vector<std::shared_ptr<Img>>{imgs[1]}));
    EXPECT_EQ(imgs[1]->PatientId, owner);
    EXPECT_EQ(DialogTitles().back(), "Transfer Failed");
}

// The unsaved page's action is a save, and its failure is told as one.
TEST_F(ManageImgsPageTest, AFailedSaveOnTheUnsavedPageIsToldAsASave) {
    SeedDevices();
    KeepUnsaved();
    auto page = Open(false);
    ASSERT_EQ(page->SliceGridView->ItemCount(), 1u);
    ChoosePatient(*page, NewPatient("Jane", "Doe"));
    // The save leaves the image waiting for its upload: it was not saved.
    ScriptSaves([](const Img&) {});
    dialogs->Script(Platform::Xaml::HeadlessDialogService::Answer::PressEnter());
    page->SliceGridView->PerformItemClick(0);
    Run(*page, page->btnTransferImgs_Click());
    EXPECT_EQ(runs.load(), 1);
    // The title follows the page's mode: the same handler says "Transfer Failed" on the transfer
    // page.
    EXPECT_EQ(DialogTitles(), std::vector<std::string>{"Save Failed"});
    EXPECT_EQ(page->SliceGridView->ItemCount(), 1u);
}

TEST_F(ManageImgsPageTest, OfflineSavesNothingAndTheTilesStay) {
    SeedDevices();
    FillTransfer(2);
    auto page = Open(true);
    ChoosePatient(*page, NewPatient("Jane", "Doe"));
    ScriptSaves([](const Img&) {});
    // The connection goes only after the page has opened and loaded, so what is tested is the save
    // and not the opening.
    GoOffline();
    dialogs->Script(Platform::Xaml::HeadlessDialogService::Answer::PressEnter());
    page->SliceGridView->PerformItemClick(0);
    page->SliceGridView->PerformItemClick(1);
    Run(*page, page->btnTransferImgs_Click());
    EXPECT_EQ(runs.load(), 0);
    EXPECT_EQ(page->SliceGridView->ItemCount(), 2u);
    // One word from the store for the run, not one per image and none of the page's own.
    EXPECT_EQ(DialogTitles(), (std::vector<std::string>{"Internet Connection Lost"}));
}

// The connection drops after the first image: the run stops, and its list names both the
// image that stopped it and the one after it, never tried.
TEST_F(ManageImgsPageTest, ARunThatStopsNamesTheImagesItNeverTried) {
    SeedDevices();
    const auto imgs = FillTransfer(3);
    for (size_t i = 0; i < imgs.size(); ++i) imgs[i]->Name = "scan-" + std::to_string(i);
    auto page = Open(true);
    ChoosePatient(*page, NewPatient("Jane", "Doe"));
    // The connection drops inside the first image's save, which still counts as done. The second
    // image is refused before the scripted operation is reached, hence one run for three images,
    // and the third is not attempted.
    ScriptSaves([this](const Img&) { GoOffline(); });
    // Two answers for two dialogs, taken in order: first the store's word about the connection,
    // then the page's list of what was not saved.
    dialogs->Script(Platform::Xaml::HeadlessDialogService::Answer::PressEnter());
    dialogs->Script(Platform::Xaml::HeadlessDialogService::Answer::PressEnter());
    for (size_t i = 0; i < 3; ++i) page->SliceGridView->PerformItemClick(i);
    Run(*page, page->btnTransferImgs_Click());
    EXPECT_EQ(runs.load(), 1);
    EXPECT_EQ(DialogTitles(), (std::vector<std::string>{"Internet Connection Lost", "Transfer Failed"}));
    // Staff know an image by what they see: its modality, eye and capture time.
    EXPECT_EQ(imgs[1]->StaffLabel().rfind("OCT OD ", 0), 0u);
    EXPECT_EQ(dialogs->Shown().back().Content.rfind("1 image saved; not saved:\n" + imgs[1]->StaffLabel() +
                                                        ": The image was not saved (Offline)\n" + imgs[2]->StaffLabel() +
                                                        ": not tried; the transfer stopped before it",
                                                    0),
              0u)
        << dialogs->Shown().back().Content;
    // The image that was refused and the one not tried both stay, in their old order, so the user
    // can start the transfer again.
    EXPECT_EQ(store->TransferImgs()->Snapshot(), (std::vector<std::shared_ptr<Img>>{imgs[1], imgs[2]}));
}

// The sign-in expired while another call's handling had just told the user: the store says
// nothing for this run, so the page says what was not saved.
TEST_F(ManageImgsPageTest, ARunTheStoreRefusedUntoldSaysWhatWasNotSaved) {
    SeedDevices();
    const auto imgs = FillTransfer(2);
    for (size_t i = 0; i < imgs.size(); ++i) imgs[i]->Name = "scan-" + std::to_string(i);
    auto page = Open(true);
    ChoosePatient(*page, NewPatient("Jane", "Doe"));
    ScriptSaves([](const Img&) {});
    validator->expired = {"fake-access-token"};
    // Puts the store in the state it has just after telling the user about an expired session. It
    // therefore shows no dialog of its own for this run and does not log the user out again, which
    // is why one scripted answer is enough.
    StorageMgrTestAccess::SessionTimeoutJustHandled();
    dialogs->Script(Platform::Xaml::HeadlessDialogService::Answer::PressEnter());
    for (size_t i = 0; i < 2; ++i) page->SliceGridView->PerformItemClick(i);
    Run(*page, page->btnTransferImgs_Click());
    EXPECT_EQ(runs.load(), 0);
    ASSERT_EQ(DialogTitles(), std::vector<std::string>{"Transfer Failed"});
    // The first image carries the reason the run stopped and the second only says that it was not
    // tried. With nothing saved the count reads "0 images", in the plural.
    EXPECT_EQ(dialogs->Shown().back().Content.rfind(
                  "0 images saved; not saved:\n" + imgs[0]->StaffLabel() +
                      ": the session has expired; please sign in again\n" + imgs[1]->StaffLabel() +
                      ": not tried; the transfer stopped before it",
                  0),
              0u)
        << dialogs->Shown().back().Content;
    EXPECT_EQ(store->TransferImgs()->Snapshot(), imgs);
    EXPECT_TRUE(logout->Calls().empty());
}

TEST_F(ManageImgsPageTest, ASecondPressDuringARunSavesNothingTwice) {
    SeedDevices();
    FillTransfer(2);
    auto page = Open(true);
    ChoosePatient(*page, NewPatient("Jane", "Doe"));
    ScriptSaves([](const Img&) {});
    page->SliceGridView->PerformItemClick(0);
    // The handler has already disabled the button when it hands back its unfinished task, so there
    // is no moment in which a second click could start another run.
    auto first = page->btnTransferImgs_Click();
    EXPECT_FALSE(page->btnTransferImgs->IsEnabled());
    page->btnTransferImgs->PerformClick();
    // Calls the handler itself, past the disabled button, so the handler too has to notice that a
    // run is under way. Both tasks are then run to their end, and the one selected image is saved
    // once.
    auto second = page->btnTransferImgs_Click();
    rt.RunToCompletion(first);
    rt.RunToCompletion(second);
    Settle(*page);
    EXPECT_EQ(runs.load(), 1);
    EXPECT_TRUE(page->btnTransferImgs->IsEnabled());
}

TEST_F(ManageImgsPageTest, SavingTheLastUnsavedImagesLoadsTheNext) {
    SeedDevices();
    for (int i = 0; i < 3; ++i) KeepUnsaved();
    auto page = Open(false);
    ASSERT_EQ(page->SliceGridView->ItemCount(), 3u);
    ChoosePatient(*page, NewPatient("Jane", "Doe"));
    // Saving removes the file, as the store's upload does; two images stay on disk.
    ScriptSaves([this](const Img& img) {
        const_cast<Img&>(img).IsDirty = false;
        // The page refills its grid from the folder once the selected images are saved, so a file
        // left behind would come back as unsaved.
        std::filesystem::remove(folders.Unsaved / StorageMgr::UnsavedImgFileName(img));
    });
    page->SliceGridView->PerformItemClick(0);
    // Counted through: 3 records minus 1 saved leaves 2 tiles, and saving those leaves none, which
    // makes 1 + 2 = 3 scripted saves.
    Run(*page, page->btnTransferImgs_Click());
    ASSERT_EQ(page->SliceGridView->ItemCount(), 2u);
    page->SliceGridView->PerformItemClick(0);
    page->SliceGridView->PerformItemClick(1);
    Run(*page, page->btnTransferImgs_Click());
    // None left: the page asks to go to the current view, which is itself.
    EXPECT_EQ(page->SliceGridView->ItemCount(), 0u);
    EXPECT_EQ(runs.load(), 3);
}

// An unsaved image read from another patient's file says whose it is on its tile, and is saved
// to the chosen patient only when the user says so, asked with both named, as on the save page.
TEST_F(ManageImgsPageTest, AnUnsavedImgOfAnotherPatientIsSavedToTheChosenOneOnlyWhenTheUserSaysSo) {
    using Answer = Platform::Xaml::HeadlessDialogService::Answer;
    SeedDevices();
    const auto add = [this](const std::optional<std::string>& last, const std::optional<std::string>& first) {
        return KeepUnsaved([&](Img& img) {
            img.IsDirty = true;
            img.PatientLastName = last;
            img.PatientFirstName = first;
        });
    };
    const Guid smiths = add(std::string("Smith"), std::string("John"));
    // An image that names nobody raises no question, so although two images are selected the
    // dialog speaks of one.
    const Guid nobodys = add(std::nullopt, std::nullopt);
    auto page = Open(false);
    ASSERT_EQ(page->SliceGridView->ItemCount(), 2u);
    // A multiset, because the order of the tiles is not fixed and an equal label on both tiles
    // must not pass as one.
    std::multiset<std::string> labels;
    for (size_t i = 0; i < 2; ++i) {
        auto* whose = TileControl<Platform::Xaml::TextBlock>(*page, i, "txtImgPatient");
        labels.insert(whose ? whose->Text() : "(none)");
    }
    EXPECT_EQ(labels, (std::multiset<std::string>{"(none)", "Image of John Smith"}));
    ChoosePatient(*page, NewPatient("Jane", "Doe"));
    page->SliceGridView->PerformItemClick(0);
    page->SliceGridView->PerformItemClick(1);
    ScriptSaves([](const Img& img) { const_cast<Img&>(img).IsDirty = false; });
    const struct {
        const char* answer;
        // "No" comes first because it must save nothing, not even the image that names nobody, and
        // must keep both tiles selected. The "Yes" round relies on that selection and clicks no
        // tile again.
        std::set<Guid> saved;
    } cases[] = {{"No", {}}, {"Yes", {smiths, nobodys}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        saved.clear();
        // The list of shown dialogs keeps growing over both rounds, so each round is measured
        // against its length at the start: exactly one question per run.
        const size_t before = dialogs->Shown().size();
        dialogs->Script(Answer::Click(c.answer));
        Run(*page, page->btnTransferImgs_Click());
        ASSERT_EQ(dialogs->Shown().size(), before + 1);
        EXPECT_EQ(dialogs->Shown().back().Title, "Images Of Another Patient");
        EXPECT_NE(dialogs->Shown().back().Content.find("1 image names John Smith, not Jane Doe. Save it to Jane Doe anyway?"),
                  std::string::npos)
            << dialogs->Shown().back().Content;
        EXPECT_EQ(std::set<Guid>(saved.begin(), saved.end()), c.saved);
    }
}

TEST_F(ManageImgsPageTest, BackEmptiesTheTransferList) {
    SeedDevices();
    // Gives the back button a page to return to, which is also the arrival expected at the end.
    frame->Navigate(PageTypes::GalleryGridPage);
    FillTransfer(2);
    auto page = Open(true);
    page->backButton->PerformClick();
    rt.RunUntilIdle();
    EXPECT_EQ(store->TransferImgs()->Size(), 0u);
    EXPECT_EQ(arrivals.back(), "GalleryGridPage");
}


// The Unsaved Images page files an image as the save page does: under its own device, named
// after it and its modality in the record sent and the caption, with a copy of the chosen
// patient in the record.
TEST_F(ManageImgsPageTest, AnUnsavedImageIsFiledUnderItsOwnDeviceAndCarriesTheChosenPatient) {
    SeedDevices();
    TestKit::TempDir transfers("talvane-unsaved-transfers");
    // Declared after the temporary folder and therefore destroyed before it, so the folder
    // outlives the uploads that use it.
    TestKit::RealUploads uploads(cloud, blobs, transfers.Path());
    Img waiting;
    waiting.Id = Guid::NewGuid();
    waiting.FileType = std::string("JPG");
    waiting.Eye = std::string("OS");
    // The OCT device is not the one the page would propose by default, so finding it in the record
    // shows that the image's own device was used. No modality id is set and the name is only a
    // placeholder, so both have to come from that device.
    waiting.DeviceId = IdOf(octDevice);
    waiting.ModalityName = std::string("NEW IMAGE");
    waiting.HdImgUrl = (folders.ImgInbox / ("HD_" + waiting.Id.ToString() + ".JPG")).string();
    std::ofstream(*waiting.HdImgUrl, std::ios::binary) << std::string(3000, 'h');
    ASSERT_TRUE(store->SerializeUnsavedImgAsync(waiting));
    auto page = Open(false);
    ASSERT_EQ(page->SliceGridView->ItemCount(), 1u);
    const auto img = std::any_cast<std::shared_ptr<Img>>(page->SliceGridView->ItemAt(0));
    auto jane = NewPatient("Jane", "Doe");
    jane->DOB = 315532800000;
    jane->EMRId = std::string("E-1");
    // False is a value that is set, not a blank, and has to reach the record as false rather than
    // be left out.
    jane->Gender = false;
    ChoosePatient(*page, jane);
    page->SliceGridView->PerformItemClick(0);
    Run(*page, page->btnTransferImgs_Click());
    Json record;
    for (const auto& r : cloud.Images()) {
        // The record stays null unless the cloud holds this image's id, so the assertion that
        // follows also covers an upload that did not happen.
        if (r.value("Id", "") == waiting.Id.ToString()) record = r;
    }
    ASSERT_FALSE(record.is_null()) << "in the cloud";
    EXPECT_EQ(record.value("DeviceId", ""), octDevice["id"].get<std::string>());
    EXPECT_EQ(record["devicename"], "Cirrus");
    EXPECT_EQ(record.value("ModalityId", ""), oct["id"].get<std::string>());
    EXPECT_EQ(record["modalityname"], "OCT");
    EXPECT_EQ(record.value("PatientId", ""), jane->id);
    EXPECT_EQ(record["patientlastname"], "Doe");
    EXPECT_EQ(record["patientfirstname"], "Jane");
    EXPECT_EQ(record["patientdob"], 315532800000);
    EXPECT_EQ(record["patientemrid"], "E-1");
    EXPECT_EQ(record["patientgender"], false);
    EXPECT_EQ(img->ModalityName, std::string("OCT"));
}

// Saved as shown: an image keeps its own device and modality, one without a device goes
// under the device its tile proposed, and a device the user picked on a tile is the one filed.
TEST_F(ManageImgsPageTest, TheSaveFilesEachImageUnderTheDeviceItsTileShowed) {
    SeedDevices();
    TestKit::TempDir transfers("talvane-unsaved-transfers");
    TestKit::RealUploads uploads(cloud, blobs, transfers.Path());
    const auto keep = [this](const Guid& device, const Guid& modality) {
        Img img;
        img.Id = Guid::NewGuid();
        img.FileType = std::string("JPG");
        img.Eye = std::string("OS");
        img.DeviceId = device;
        img.ModalityId = modality;
        img.ModalityName = std::string("NEW IMAGE");
        img.HdImgUrl = (folders.ImgInbox / ("HD_" + img.Id.ToString() + ".JPG")).string();
        std::ofstream(*img.HdImgUrl, std::ios::binary) << std::string(3000, 'h');
        EXPECT_TRUE(store->SerializeUnsavedImgAsync(img));
        return img.Id;
    };
    // Three sources for the device. The first image keeps its own pair, even though the fundus
    // modality is not that of its OCT device. The second has neither and takes the proposed fundus
    // device with its modality. The third starts under the fundus device and is moved to OCT by
    // the user, so its modality has to follow.
    const Guid scan = keep(IdOf(octDevice), IdOf(fundus));
    const Guid plain = keep(Guid(), Guid());
    const Guid picked = keep(IdOf(fundusDevice), IdOf(fundus));
    auto page = Open(false);
    ASSERT_EQ(page->SliceGridView->ItemCount(), 3u);
    ChoosePatient(*page, NewPatient("Jane", "Doe"));
    for (size_t i = 0; i < 3; ++i) {
        const auto img = std::any_cast<std::shared_ptr<Img>>(page->SliceGridView->ItemAt(i));
        auto* box = TileControl<ComboBox>(*page, i, "comboDevice");
        ASSERT_NE(box, nullptr);
        const auto shown = std::any_cast<std::shared_ptr<Device>>(box->SelectedItem());
        if (img->Id == plain) {
            EXPECT_EQ(shown->Id, IdOf(fundusDevice));
        }
        if (img->Id == picked) {
            // Finds the entry by device id, so the test does not depend on the order in which the
            // box lists the devices.
            for (size_t k = 0; k < box->ItemCount(); ++k) {
                if (box->ItemAt<std::shared_ptr<Device>>(k)->Id == IdOf(octDevice)) box->PerformPick(static_cast<int>(k));
            }
        }
        page->SliceGridView->PerformItemClick(i);
    }
    QWidget* save = page->btnTransferImgs->Widget();
    // A real click starts the run, so the test holds no task that it could wait for.
    QTest::mouseClick(save, Qt::LeftButton, {}, save->rect().center());
    Settle(*page);
    // Waits for all three records to arrive. The second condition ends the wait when the page has
    // no work left, so a failed save shows up in the checks below instead of keeping the test
    // waiting.
    rt.Ui().RunUntil([&] { return cloud.Images().size() >= 3 || !page->HasWorkRunning(); });
    std::map<std::string, Json> records;
    for (const auto& r : cloud.Images()) records[r.value("Id", "")] = r;
    struct Expected {
        Guid id;
        // References to the fixture's own JSON objects, which outlive the loop that reads them.
        const Json& device;
        const Json& modality;
    };
    for (const Expected& e : {Expected{scan, octDevice, fundus}, Expected{plain, fundusDevice, fundus},
                              Expected{picked, octDevice, oct}}) {
        SCOPED_TRACE(e.id.ToString());
        ASSERT_TRUE(records.count(e.id.ToString())) << "in the cloud";
        // Reached only when the id is present; indexing a map with a missing key would insert an
        // empty record.
        const Json& record = records[e.id.ToString()];
        EXPECT_EQ(record.value("DeviceId", ""), e.device["id"].get<std::string>());
        EXPECT_EQ(record.value("ModalityId", ""), e.modality["id"].get<std::string>());
        EXPECT_EQ(record["modalityname"], e.modality["name"]);
    }
}

// With "save images without a patient as unassigned" on, the page stores only the images
// that name nobody: those named for the open patient or another wait for the user, with
// every name they carry.
TEST_F(ManageImgsPageTest, OpeningTheUnsavedPageStoresUnassignedOnlyTheImagesThatNameNobody) {
    SeedDevices();
    TestKit::TempDir transfers("talvane-unsaved-transfers");
    TestKit::RealUploads uploads(cloud, blobs, transfers.Path());
    // Both values are application-wide and are set before Open, because opening the page is what
    // triggers the storing.
    App::aSaveUnassigned = true;
    App::aCurrentView = std::string(PageTypes::ManageImgsPage);
    auto grace = NewPatient("Grace", "Abbott");
    store->CurrentPatient(grace);
    const auto keep = [this](const std::optional<std::string>& last, const std::optional<std::string>& first) {
        return KeepUnsaved([&](Img& img) {
            img.DeviceId = Guid();
            // These are the names read from the image file, a separate pair from the patient names
            // on the image that other tests set. No patient id is given, so the names alone decide
            // what happens to each image.
            img.FilePatientLastName = last;
            img.FilePatientFirstName = first;
            img.HdImgUrl = (folders.ImgInbox / ("HD_" + img.Id.ToString() + ".JPG")).string();
            std::ofstream(*img.HdImgUrl, std::ios::binary) << std::string(3000, 'h');
        });
    };
    // Her name matches the open patient, Grace Abbott, except for the capitals. That is still no
    // reason to file the image without asking.
    const Guid hers = keep("ABBOTT", "GRACE");
    const Guid other = keep("CHEN", "MEI");
    const Guid nobody = keep(std::nullopt, std::nullopt);
    auto page = Open(false);

    const auto stored = cloud.UnsavedImages();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].value("id", ""), nobody.ToString());
    EXPECT_TRUE(stored[0]["patientlastname"].is_null());
    std::set<Guid> waiting;
    for (size_t i = 0; i < page->SliceGridView->ItemCount(); ++i) {
        const auto img = std::any_cast<std::shared_ptr<Img>>(page->SliceGridView->ItemAt(i));
        waiting.insert(img->Id);
        // The two images that wait must be untouched: still dirty, and with no device or patient
        // filled in, even for the one whose name fits the open patient.
        EXPECT_TRUE(img->IsDirty);
        EXPECT_TRUE(img->DeviceId.IsEmpty());
        EXPECT_TRUE(img->PatientId.IsEmpty());
        EXPECT_EQ(img->FilePatientLastName, std::string(img->Id == hers ? "ABBOTT" : "CHEN"));
    }
    EXPECT_EQ(waiting, (std::set<Guid>{hers, other}));
    // The records remain on disk, so the two images are still there for a later visit to the page.
    EXPECT_TRUE(std::filesystem::exists(folders.Unsaved / (hers.ToString() + ".SER")));
    EXPECT_TRUE(std::filesystem::exists(folders.Unsaved / (other.ToString() + ".SER")));
}

} // namespace
} // namespace ManageImgsTest
