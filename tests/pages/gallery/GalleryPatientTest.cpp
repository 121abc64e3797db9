#include "GalleryActFixture.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace GalleryActTest {
namespace {

using Answer = Platform::Xaml::HeadlessDialogService::Answer;

class GalleryPatientTest : public GalleryActFixture {
protected:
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
        int savedImgs;
        std::vector<const char*> answers;
        bool refuseSecondImg;
        std::vector<std::string> titles;
        size_t imgsLeft;
        bool patientDeleted;
    };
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
        patient = cloud.AddPatient(Json{{"lastname", "Roe"}, {"firstname", "Max"}});
        std::vector<std::string> ids;
        for (int i = 0; i < c.savedImgs; ++i) ids.push_back(AddSavedImg());
        if (c.refuseSecondImg) cloud.MarkOtherProvider(ids[1]);
        Open();
        AddDirtyImg();
        arrivals.clear();
        const size_t before = dialogs->Shown().size();
        for (const char* answer : c.answers) dialogs->Script(Answer::Click(answer));
        try {
            Run(page->DeletePatientFlowAsync());
        } catch (const std::exception& ex) {
            ADD_FAILURE() << ex.what();
        }

        const auto shown = dialogs->Shown();
        std::vector<std::string> titles;
        for (size_t i = before; i < shown.size(); ++i) titles.push_back(shown[i].Title);
        EXPECT_EQ(titles, c.titles);
        if (c.savedImgs > 0) {
            EXPECT_EQ(shown[before].Content,
                      "Warning: Max Roe has " + std::to_string(c.savedImgs) + " saved images!\nTransfer or Delete All Images?");
        }
        size_t left = 0;
        for (const auto& image : cloud.Images()) left += image["PatientId"] == patient["id"];
        EXPECT_EQ(left, c.imgsLeft);
        EXPECT_EQ(PatientInCloud(), !c.patientDeleted);
        EXPECT_EQ(ArrivedPages(), c.patientDeleted ? std::vector<std::string>{PageTypes::SelectPatientPage}
                                                   : std::vector<std::string>{});
        EXPECT_EQ(store->CurrentPatient() == nullptr, c.patientDeleted);
    }
}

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
        if (c.breakUnsavedFolder) {
            std::filesystem::remove_all(folders.Unsaved);
            std::ofstream(folders.Unsaved) << "not a folder";
        }
        dialogs->Script(Answer::Click(c.answer));
        if (c.breakUnsavedFolder) dialogs->Script(Answer::Click("OK"));
        Run(page->NavigateAwayWithUnsaved());
        EXPECT_EQ(dialogs->Shown().back().Title, "Unsaved Images Detected");
        EXPECT_EQ(ArrivedPages(), c.pages);
        for (const auto& img : imgs) {
            EXPECT_EQ(img->ignored, c.ignored);
            EXPECT_EQ(std::filesystem::is_regular_file(folders.Unsaved / (img->Id.ToString() + ".SER")), c.filesWritten);
        }
        EXPECT_EQ(store->DirtyImgs()->Size(), c.handedToSave);
        if (c.breakUnsavedFolder) {
            EXPECT_EQ(dialogs->Shown().back().Content.rfind("3 images could not be kept as unsaved.", 0), 0u);
            std::filesystem::remove(folders.Unsaved);
            std::filesystem::create_directories(folders.Unsaved);
        }
    }
}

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
