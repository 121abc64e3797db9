/*
 * Runs the gallery page's flows for deleting a patient and for leaving with unsaved images,
 * against a test cloud and scripted dialog answers. Each test queues its answers before it starts
 * a flow, in the order the dialogs will appear, then compares the dialogs shown, the pages arrived
 * at, the cloud's records and the store. The fixture's patient record is shared state: the helpers
 * that add images or give the patient's id work on whichever patient it holds, so tests switch it
 * before calling them.
 */
#include "GalleryActFixture.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace GalleryActTest {
namespace {

using Answer = Platform::Xaml::HeadlessDialogService::Answer;

class GalleryPatientTest : public GalleryActFixture {
protected:
    // Looks up whichever patient the fixture holds at the time of the call, so after a switch it
    // answers for the new one.
    bool PatientInCloud() const {
        for (const auto& p : cloud.Patients()) {
            if (p["id"] == patient["id"]) return true;
        }
        return false;
    }
};

TEST_F(GalleryPatientTest, DeletingThePatientAsksAboutItsSavedImagesFirst) {
    struct Case {
        const char* name;
        // Images stored in the cloud. Each case also gets one unsaved image, which the question
        // about saved images does not count.
        int savedImgs;
        std::vector<const char*> answers;
        bool refuseSecondImg;
        std::vector<std::string> titles;
        size_t imgsLeft;
        bool patientDeleted;
    };
    // Cancel means different things by dialog. At the first question about saved images it moves
    // on to the plain confirmation, where Continue deletes the patient while its 2 images stay in
    // the cloud. At "Delete All Images" it ends the flow with everything kept. In the fourth case
    // the images are already gone when the last Cancel keeps the patient.
    const Case cases[] = {
        {"only unsaved images", 0, {"Continue"}, false, {"Delete Patient"}, 0, true},
        {"cancel, then continue", 2, {"Cancel", "Continue"}, false, {"Delete Patient", "Delete Patient"}, 2, true},
        {"delete all, cancel", 2, {"Delete All Images", "Cancel"}, false, {"Delete Patient", "Delete All Images"}, 2, false},
        {"delete all, continue, cancel", 2, {"Delete All Images", "Continue", "Cancel"}, false,
         {"Delete Patient", "Delete All Images", "Delete Patient"}, 0, false},
        // One image the cloud keeps: the patient is not asked about and stays.
        {"delete all, one refused", 2, {"Delete All Images", "Continue", "OK"}, true,
         {"Delete Patient", "Delete All Images", "Delete Failed"}, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new patient for each case keeps the counts apart, since the cloud still holds what
        // earlier cases left behind.
        patient = cloud.AddPatient(Json{{"lastname", "Roe"}, {"firstname", "Max"}});
        std::vector<std::string> ids;
        for (int i = 0; i < c.savedImgs; ++i) ids.push_back(AddSavedImg());
        // Makes the cloud refuse to delete this image. It needs a case with at least two saved
        // images.
        if (c.refuseSecondImg) cloud.MarkOtherProvider(ids[1]);
        Open();
        AddDirtyImg();
        // Pages reached in earlier cases must not count for this one.
        arrivals.clear();
        // The dialog list grows over all cases, so this case's dialogs begin at this index.
        const size_t before = dialogs->Shown().size();
        for (const char* answer : c.answers) dialogs->Script(Answer::Click(answer));
        // An exception is recorded as a failure of this case, and the remaining cases still run.
        try {
            Run(page->DeletePatientFlowAsync());
        } catch (const std::exception& ex) {
            ADD_FAILURE() << ex.what();
        }

        const auto shown = dialogs->Shown();
        std::vector<std::string> titles;
        for (size_t i = before; i < shown.size(); ++i) titles.push_back(shown[i].Title);
        EXPECT_EQ(titles, c.titles);
        // Without saved images the first dialog is the plain confirmation, which has a different
        // text.
        if (c.savedImgs > 0) {
            EXPECT_EQ(shown[before].Content,
                      "Warning: Max Roe has " + std::to_string(c.savedImgs) + " saved images!\nTransfer or Delete All Images?");
        }
        size_t left = 0;
        // Adds one for each image that belongs to this case's patient.
        for (const auto& image : cloud.Images()) left += image["PatientId"] == patient["id"];
        EXPECT_EQ(left, c.imgsLeft);
        EXPECT_EQ(PatientInCloud(), !c.patientDeleted);
        EXPECT_EQ(ArrivedPages(), c.patientDeleted ? std::vector<std::string>{PageTypes::SelectPatientPage}
                                                   : std::vector<std::string>{});
        EXPECT_EQ(store->CurrentPatient() == nullptr, c.patientDeleted);
    }
    // The questions ("Are you sure you want to delete Max Roe?") are logged by what they
    // ask and the patient's id, never by the patient's name.
    Utils::WaitForStartedErrorLogs();
    size_t asked = 0;
    for (const auto& e : errors->Entries()) {
        if (e.Category != "Popup") continue;
        // rfind with position 0 tests whether the text starts with this prefix.
        asked += e.Exception.rfind("Patient delete asked patientId=", 0) == 0;
        for (const char* part : {"Max", "Roe"}) EXPECT_EQ((e.Exception + e.Desc).find(part), std::string::npos) << e.Exception;
    }
    // Without this the name check above would also pass if no question had been logged at all.
    EXPECT_GT(asked, 0u);
}

TEST_F(GalleryPatientTest, AFailedImageLoadIsNotAnEmptyPatient) {
    struct Case {
        const char* name;
        std::function<void()> fault;
        std::vector<std::string> titles;
    };
    // The faults are kept as functions so that each takes effect only when its case calls it,
    // after the earlier patient has been opened normally.
    const Case cases[] = {
        {"cloud error", [&] { cloud.InjectFault("GET", "/Image", TestKit::CloudFault::WithStatus(500, "{}")); },
         {"Error accessing data"}},
        {"connection dropped", [&] { cloud.InjectFault("GET", "/Image", TestKit::CloudFault::Dropped()); },
         {"Error accessing data"}},
        // The store says it is offline; the page adds no second dialog.
        {"offline", [&] { GoOffline(); }, {"Internet Connection Lost"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An earlier patient of the day leaves the store with a list of images.
        patient = cloud.AddPatient(Json{{"lastname", "Earlier"}, {"firstname", "Eve"}});
        AddSavedImg();
        Open();
        patient = cloud.AddPatient(Json{{"lastname", "Roe"}, {"firstname", "Max"}});
        AddSavedImg();
        // Set after all preparation, so that it hits the load of the page opened below and not the
        // set-up before it.
        c.fault();
        arrivals.clear();
        const size_t before = dialogs->Shown().size();
        // One answer for each expected dialog.
        for (size_t i = 0; i < c.titles.size(); ++i) dialogs->Script(Answer::PressEnter());
        auto current = std::make_shared<Patient>();
        current->Id(PatientId());
        store->CurrentPatient(current);
        ParamsDTO params;
        params.PatientId(PatientId());
        frame->Navigate(PageTypes::GalleryGridPage, std::any(params));
        // Taken before the pending work runs: the failed load sends the user back to patient
        // selection, after which the frame no longer shows the gallery. The pointer also keeps the
        // page alive for the delete attempt further down.
        page = std::dynamic_pointer_cast<GalleryGridPage>(frame->Content());
        ASSERT_NE(page, nullptr);
        Settle();
        std::vector<std::string> titles;
        for (size_t i = before; i < dialogs->Shown().size(); ++i) titles.push_back(dialogs->Shown()[i].Title);
        EXPECT_EQ(titles, c.titles);
        EXPECT_EQ(ArrivedPages(), std::vector<std::string>{PageTypes::SelectPatientPage});
        // A failed load also clears the current patient, which is why the test has to set it again
        // before asking for the delete.
        EXPECT_EQ(store->CurrentPatient(), nullptr);
        // Should the page be asked anyway, it does not delete a patient whose images it
        // does not know.
        store->CurrentPatient(current);
        dialogs->Script(Answer::PressEnter());
        Run(page->DeletePatientFlowAsync());
        EXPECT_EQ(DialogTitles().back(), "Delete Patient");
        // Compares just the start of the message; more text may follow it.
        EXPECT_EQ(dialogs->Shown().back().Content.rfind(
                      "The patient's images could not be loaded, so the patient cannot be deleted.", 0),
                  0u);
        EXPECT_TRUE(PatientInCloud());
        // The next case opens its earlier patient normally, so both the cloud faults and the
        // connectivity override have to be undone here.
        cloud.ClearFaults();
        Platform::Net::NetworkInformation::SetConnectivityOverride(Platform::Net::NetworkConnectivityLevel::InternetAccess);
    }
}

TEST_F(GalleryPatientTest, ALoadThatEndsAfterThePatientChangedIsDropped) {
    // Patient A gets two images and patient B one, so the length of a list tells whose it is.
    const Json patientA = patient;
    AddSavedImg();
    AddSavedImg();
    const Json patientB = cloud.AddPatient(Json{{"lastname", "Roe"}, {"firstname", "Max"}});
    patient = patientB;
    const std::string imgOfB = AddSavedImg();

    // Patient A opens on a slow cloud: its image list is held back.
    auto hold = std::make_shared<TestKit::CloudHold>();
    // The hold has to catch A's request alone: B asks the same path later and must be answered
    // while A still waits.
    cloud.InjectFault("GET", "/Image", TestKit::CloudFault::Held(hold, 1));
    patient = patientA;
    auto currentA = std::make_shared<Patient>();
    currentA->Id(PatientId());
    store->CurrentPatient(currentA);
    ParamsDTO params;
    params.PatientId(PatientId());
    frame->Navigate(PageTypes::GalleryGridPage, std::any(params));
    // Keeps A's page alive after the user leaves it, so that its load can still finish and try to
    // deliver its result.
    const auto pageA = std::dynamic_pointer_cast<GalleryGridPage>(frame->Content());
    ASSERT_NE(pageA, nullptr);
    // While A's answer is held the UI thread is pumped by hand: waiting for all work to end
    // would wait for the held answer too.
    const auto pumpUntil = [&](const std::function<bool()>& done) {
        // The limit is in real time, while the loop moves the test clock on by 50 ms a round. The
        // short real sleep gives other threads time to make progress. On a timeout the final
        // done() returns false and the caller's assertion fails instead of the test hanging.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            rt.RunUntilIdle();
            if (done()) break;
            rt.AdvanceBy(std::chrono::milliseconds(50));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return done();
    };
    // A's request must have reached the cloud before the user leaves, or there would be no late
    // answer to drop.
    ASSERT_TRUE(pumpUntil([&] { return hold->Arrived(); }));

    // The user goes back and opens patient B, whose images come at once.
    frame->Navigate(PageTypes::SelectPatientPage);
    patient = patientB;
    auto currentB = std::make_shared<Patient>();
    currentB->Id(PatientId());
    currentB->Lastname = std::string("Roe");
    currentB->Firstname = std::string("Max");
    store->CurrentPatient(currentB);
    ParamsDTO paramsB;
    paramsB.PatientId(PatientId());
    frame->Navigate(PageTypes::GalleryGridPage, std::any(paramsB));
    page = std::dynamic_pointer_cast<GalleryGridPage>(frame->Content());
    ASSERT_NE(page, nullptr);
    // Waits on B's page alone, because A's page still has its held request running.
    ASSERT_TRUE(pumpUntil([&] { return page->mImgs && !page->mImgsPatientId.IsEmpty() && !page->HasWorkRunning(); }));
    ASSERT_EQ(page->mImgs->Size(), 1u);

    // A's answer comes last.
    hold->Release();
    // Waits until A's page has dealt with the late answer; checking sooner would pass without
    // having tested anything.
    rt.Ui().RunUntil([&] { return !pageA->HasWorkRunning(); });
    rt.RunUntilIdle();
    // A's late list would have made this 2.
    ASSERT_EQ(store->Imgs()->Size(), 1u);
    EXPECT_EQ(store->Imgs()->Snapshot()[0]->Id.ToString(), imgOfB);
    EXPECT_EQ(store->CurrentPatient()->Id(), PatientId());

    // Deleting B deletes B's image and B, nothing of A.
    for (const char* answer : {"Delete All Images", "Continue", "Continue"}) dialogs->Script(Answer::Click(answer));
    // The flow deletes the images it believes the patient has. Had A's list replaced B's, this run
    // would have hit A's two images.
    Run(page->DeletePatientFlowAsync());
    size_t ofA = 0, ofB = 0;
    for (const auto& image : cloud.Images()) {
        ofA += image["PatientId"] == patientA["id"];
        ofB += image["PatientId"] == patientB["id"];
    }
    EXPECT_EQ(ofA, 2u);
    EXPECT_EQ(ofB, 0u);
    EXPECT_FALSE(PatientInCloud());
    // Exactly one request: B's image is deleted once, with no repeat.
    EXPECT_EQ(cloud.RequestsTo("DELETE", "/Image/" + imgOfB).size(), 1u);
}

// Here the cloud refuses the patient itself, not an image. With no saved images there is a single
// question, answered with Continue, and the OK closes the failure message. The patient stays
// current and no page change happens.
TEST_F(GalleryPatientTest, APatientTheCloudKeepsStaysOpen) {
    cloud.MarkOtherProvider(patient["id"].get<std::string>());
    Open();
    dialogs->Script(Answer::Click("Continue"));
    dialogs->Script(Answer::Click("OK"));
    Run(page->DeletePatientFlowAsync());
    EXPECT_EQ(DialogTitles().back(), "Delete Failed");
    EXPECT_TRUE(PatientInCloud());
    EXPECT_NE(store->CurrentPatient(), nullptr);
    EXPECT_TRUE(arrivals.empty());
}

// Choosing the transfer ends the delete flow at its first question, so one answer is enough. The
// images reach the transfer page through the store's list, and the patient is not deleted.
TEST_F(GalleryPatientTest, TransferringTheImagesHandsThemToTheTransferPage) {
    const std::vector<std::string> ids = {AddSavedImg(), AddSavedImg()};
    Open();
    dialogs->Script(Answer::Click("Transfer Images"));
    Run(page->DeletePatientFlowAsync());
    const auto transfer = store->TransferImgs()->Snapshot();
    ASSERT_EQ(transfer.size(), 2u);
    EXPECT_EQ(transfer[0]->Id.ToString(), ids[0]);
    EXPECT_EQ(ArrivedPages(), std::vector<std::string>{PageTypes::ManageImgsPage});
    EXPECT_TRUE(PatientInCloud());
}

TEST_F(GalleryPatientTest, LeavingWithThreeNewImages) {
    struct Case {
        const char* answer;
        bool breakUnsavedFolder;
        std::vector<std::string> pages;
        bool ignored;
        bool filesWritten;
        size_t handedToSave;
    };
    // Continue writes each image to a file in the unsaved folder and marks it ignored. Save All
    // writes no files and hands all 3 images to the save page through the store. Cancel does
    // neither and stays on the page.
    const Case cases[] = {
        {"Continue", false, {PageTypes::SelectPatientPage}, true, true, 0},
        {"Save All", false, {PageTypes::SaveImgsPage}, false, false, 3},
        {"Cancel", false, {}, false, false, 0},
        // The unsaved files cannot be written: the images stay new and the user stays.
        {"Continue", true, {}, false, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.answer) + (c.breakUnsavedFolder ? " (no unsaved folder)" : ""));
        Open();
        std::vector<std::shared_ptr<Img>> imgs = {AddDirtyImg(), AddDirtyImg(), AddDirtyImg()};
        arrivals.clear();
        // A plain file in place of the folder makes every write below that path fail.
        if (c.breakUnsavedFolder) {
            std::filesystem::remove_all(folders.Unsaved);
            std::ofstream(folders.Unsaved) << "not a folder";
        }
        dialogs->Script(Answer::Click(c.answer));
        // The failed write brings up a second dialog, which needs its own answer.
        if (c.breakUnsavedFolder) dialogs->Script(Answer::Click("OK"));
        Run(page->NavigateAwayWithUnsaved());
        // The failure message has the same title as the question, so this holds whichever of the
        // two came last.
        EXPECT_EQ(dialogs->Shown().back().Title, "Unsaved Images Detected");
        EXPECT_EQ(ArrivedPages(), c.pages);
        for (const auto& img : imgs) {
            EXPECT_EQ(img->ignored, c.ignored);
            // Also false, without an exception, when the parent path is a file instead of a
            // folder.
            EXPECT_EQ(std::filesystem::is_regular_file(folders.Unsaved / (img->Id.ToString() + ".SER")), c.filesWritten);
        }
        EXPECT_EQ(store->DirtyImgs()->Size(), c.handedToSave);
        if (c.breakUnsavedFolder) {
            EXPECT_EQ(dialogs->Shown().back().Content.rfind("3 images could not be kept as unsaved.", 0), 0u);
            // Puts a real folder back for whatever uses this path next.
            std::filesystem::remove(folders.Unsaved);
            std::filesystem::create_directories(folders.Unsaved);
        }
    }
}

// A saved image alone is no reason to ask: no answer is scripted, no dialog may appear, and the
// page goes straight to patient selection.
TEST_F(GalleryPatientTest, LeavingWithoutNewImagesAsksNothing) {
    AddSavedImg();
    Open();
    const size_t before = dialogs->Shown().size();
    Run(page->NavigateAwayWithUnsaved());
    EXPECT_EQ(dialogs->Shown().size(), before);
    EXPECT_EQ(ArrivedPages(), std::vector<std::string>{PageTypes::SelectPatientPage});
}

} // namespace
} // namespace GalleryActTest
