/*
 * Runs the gallery's export action on images of a test patient and checks what lands on disk and
 * what the user is shown. The fixture stores images, opens the gallery and gives the patient a
 * fixed record number and birth date, which end up in the expected file names. A test then sets
 * the export root and the App switches, scripts the answers of dialogs or picker, runs
 * ImageActionsExport_Click to its end and compares the folder listings. Answers have to be
 * scripted before the run, because the questions come up while it is under way. Dialogs and picker
 * requests pile up over a test, so loops compare against a count taken before each run.
 */
#include "GalleryActFixture.h"

#include "cloud/settings/ConfigService.h"
#include "platform/storage/FutureAccessList.h"
#include "platform/storage/StorageFolder.h"
#include "support/TempDir.h"

#include <algorithm>
#include <csignal>
#include <sys/resource.h>
#include <filesystem>
#include <gtest/gtest.h>

namespace GalleryActTest {
namespace {

namespace fs = std::filesystem;
using Platform::Xaml::PickerLocationId;
using Answer = Platform::Xaml::HeadlessDialogService::Answer;

// 4 March 2026, 05:06:07 UTC.
constexpr int64_t kCaptured = 1772600767000;
// 17 May 1961.
constexpr int64_t kBorn = -272246400000;
// What the receivers of an export see for the image above of Jane Doe: patient, record
// number, birth date, eye, capture stamp and image name.
constexpr const char* kExportName = "Doe_Jane_MRN-7_5-17-1961_OD_3-4-2026_567_photo";

// Keeps the export folders of a test under one temporary folder, so a listing of that folder also
// shows anything written outside the intended target.
class GalleryExportTest : public GalleryActFixture {
protected:
    // Creates missing parents too: "deep/root" makes both levels. A folder that exists already is
    // kept with its content.
    fs::path Folder(const std::string& name) {
        const fs::path path = exportSpace / name;
        fs::create_directories(path);
        return path;
    }
    // The root is found by its token in a process-wide list, so it stays set from one table case
    // to the next until it is replaced or removed.
    static void SetExportRoot(const fs::path& folder) {
        Platform::Storage::FutureAccessList::Instance().AddOrReplace(ConfigService::kExportRootToken,
                                                                     Platform::Storage::StorageFolder(folder));
    }
    // Sorted because directory_iterator gives no fixed order. Subfolders are listed by name but
    // not entered, and a missing folder throws, so callers create it first.
    static std::vector<std::string> Names(const fs::path& folder) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // Opens the gallery with images whose HD files are cached and selects them all.
    std::vector<std::shared_ptr<Img>> OpenSelected(int count) {
        // The ids are collected first and turned into Img objects after Open, when the gallery has
        // loaded them.
        std::vector<std::string> ids;
        for (int i = 0; i < count; ++i) {
            auto [id, bytes] = AddSavedImgWithCachedHd(kCaptured);
            ids.push_back(id);
            // Holds the bytes of the last image added; a comparison with an exported copy is
            // therefore meant for a count of 1.
            jpeg = bytes;
        }
        Open();
        // Both values go into the file name, as MRN-7 and 5-17-1961, so they have to be set before
        // an export runs.
        store->CurrentPatient()->EMRId = std::string("MRN-7");
        store->CurrentPatient()->DOB = kBorn;
        std::vector<std::shared_ptr<Img>> imgs;
        for (const auto& id : ids) imgs.push_back(ImgById(id));
        OpenAndSelect(imgs);
        return imgs;
    }

    TestKit::TempDir exportSpace{"talvane-gallery-export"};
    std::string jpeg;
};

TEST_F(GalleryExportTest, TheRootFolderTakesCopiesUnderUniqueNamesWithTheirSidecar) {
    const fs::path root = Folder("root");
    SetExportRoot(root);
    // Turns on the .xml sidecar; the tests that leave this switch alone expect the .JPG by itself.
    App::aExportXML = true;
    OpenSelected(1);

    Run(page->ImageActionsExport_Click());
    EXPECT_TRUE(page->ImageExportCompleteFlyout->IsOpen());
    // Hidden between the runs, so that finding it open at the end proves the second export
    // completed as well.
    page->ImageExportCompleteFlyout->Hide();
    Run(page->ImageActionsExport_Click());

    // The second copy leaves the first untouched; the sidecar is written again in one piece.
    const std::string name = kExportName;
    // The " (2)" copy sorts first because a space comes before a dot. Two runs give two pictures
    // but one sidecar.
    EXPECT_EQ(Names(root), (std::vector<std::string>{name + " (2).JPG", name + ".JPG", name + ".xml"}));
    EXPECT_EQ(TestKit::ReadFile(root / (name + ".JPG")), jpeg);
    EXPECT_EQ(TestKit::ReadFile(root / (name + " (2).JPG")), jpeg);
    EXPECT_NE(TestKit::ReadFile(root / (name + ".xml")).find("Doe"), std::string::npos);
    EXPECT_TRUE(picker->Shown().empty());
    EXPECT_TRUE(page->ImageExportCompleteFlyout->IsOpen());
    EXPECT_TRUE(DialogTitles().empty());
}

// Each file is named after the open patient and its sidecar is theirs, in the folder the
// practice's records system takes in: another patient's image goes there only when the user
// says so, asked with both patients named.
TEST_F(GalleryExportTest, AnotherPatientsImageIsExportedUnderTheOpenOneOnlyWhenTheUserSaysSo) {
    using Answer = Platform::Xaml::HeadlessDialogService::Answer;
    const fs::path root = Folder("root");
    SetExportRoot(root);
    App::aExportXML = true;
    const Json smith = cloud.AddPatient(Json{{"lastname", "Smith"}, {"firstname", "John"}});
    const auto imgs = OpenSelected(1);
    const auto other = AddOtherPatientsDirtyImg(smith, kCaptured);
    OpenAndSelect({imgs[0], other});
    // The other image keeps its own eye and image name (OS, other), while name, record number and
    // birth date are those of the open patient.
    const std::string otherName = "Doe_Jane_MRN-7_5-17-1961_OS_3-4-2026_567_other";
    const struct {
        const char* answer;
        std::vector<std::string> files;
    } cases[] = {
        {"No", {std::string(kExportName) + ".JPG", std::string(kExportName) + ".xml"}},
        {"Yes", {std::string(kExportName) + ".JPG", std::string(kExportName) + ".xml", otherName + ".JPG", otherName + ".xml"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        // Emptied for each answer, so files of the "No" case cannot pass for those of "Yes";
        // created again because Names needs the folder to exist.
        fs::remove_all(root);
        fs::create_directories(root);
        const size_t before = dialogs->Shown().size();
        dialogs->Script(Answer::Click(c.answer));
        page->ImageExportCompleteFlyout->Hide();

        Run(page->ImageActionsExport_Click());

        // Exactly one question per export, however it is answered. The assertion also guards the
        // back() below against an empty list.
        ASSERT_EQ(dialogs->Shown().size(), before + 1);
        const auto asked = dialogs->Shown().back();
        EXPECT_EQ(asked.Title, "Images Of Another Patient");
        EXPECT_NE(asked.Content.find("1 image names John Smith, not Jane Doe (born 05/17/1961, EMR id MRN-7). Export it "
                                     "under Jane Doe"),
                  std::string::npos)
            << asked.Content;
        EXPECT_EQ(Names(root), c.files);
        EXPECT_TRUE(page->ImageExportCompleteFlyout->IsOpen());
    }
}

TEST_F(GalleryExportTest, PatientTextCannotMoveTheCopyOutOfTheFolder) {
    const fs::path root = Folder("deep/root");
    SetExportRoot(root);
    OpenSelected(1);
    // Separators and control characters become underscores while dots stay: "../../Doe" turns into
    // ".._.._Doe", and the backslash and line feed in the first name give "Ja_ne_".
    store->CurrentPatient()->Lastname = std::string("../../Doe");
    store->CurrentPatient()->Firstname = std::string("Ja\\ne\n");

    Run(page->ImageActionsExport_Click());

    EXPECT_EQ(Names(root), std::vector<std::string>{".._.._Doe_Ja_ne__MRN-7_5-17-1961_OD_3-4-2026_567_photo.JPG"});
    // Two steps up from deep/root is this folder, where an unchanged "../../" would have put the
    // copy; the next check covers the level between.
    EXPECT_EQ(Names(exportSpace.Path()), std::vector<std::string>{"deep"});
    EXPECT_EQ(Names(exportSpace / "deep"), std::vector<std::string>{"root"});
}

TEST_F(GalleryExportTest, ManualExportOrNoRootAsksAndWritesOnlyWhereTheUserChose) {
    const fs::path root = Folder("root");
    const fs::path chosen = Folder("chosen");
    const fs::path other = Folder("other");
    // An empty pick stands for a cancelled picker. The root is configured in the first and last
    // case, yet must stay empty in both.
    const struct {
        const char* name;
        bool manualExport;
        bool rootSet;
        std::optional<fs::path> pick;
    } cases[] = {
        {"manual export over a configured root", true, true, chosen},
        {"no root configured", false, false, other},
        {"the picker cancelled", true, true, std::nullopt},
    };
    OpenSelected(1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const fs::path& folder : {root, chosen, other}) {
            fs::remove_all(folder);
            fs::create_directories(folder);
        }
        if (c.rootSet) {
            SetExportRoot(root);
        } else {
            // The case before has set the token, so leaving it unset here would not be enough.
            Platform::Storage::FutureAccessList::Instance().Remove(ConfigService::kExportRootToken);
        }
        App::aManualExport = c.manualExport;
        const size_t asked = picker->Shown().size();
        c.pick ? picker->ScriptFolder(*c.pick) : picker->ScriptCancel();
        page->ImageExportCompleteFlyout->Hide();

        Run(page->ImageActionsExport_Click());

        ASSERT_EQ(picker->Shown().size(), asked + 1);
        EXPECT_EQ(picker->Shown().back().SuggestedStartLocation, PickerLocationId::ComputerFolder);
        EXPECT_EQ(picker->Shown().back().FileTypeFilter, std::vector<std::string>{".jpg"});
        for (const fs::path& folder : {root, chosen, other}) {
            // At most one of the three folders is the target; after a cancel none is, and all must
            // be empty.
            const bool target = c.pick && folder == *c.pick;
            EXPECT_EQ(Names(folder), target ? std::vector<std::string>{std::string(kExportName) + ".JPG"}
                                            : std::vector<std::string>{})
                << folder;
        }
        // A cancel is the user's answer: no message and no completion.
        EXPECT_EQ(page->ImageExportCompleteFlyout->IsOpen(), c.pick.has_value());
        EXPECT_TRUE(DialogTitles().empty());
    }
}

TEST_F(GalleryExportTest, NothingSelectedOrAnUncachedFileStopsTheExport) {
    const fs::path root = Folder("root");
    SetExportRoot(root);
    const auto imgs = OpenSelected(1);
    auto uncached = AddDirtyImg();
    uncached->FileType = std::string("JPG");
    // OpenSelected left an image selected; the first run needs an empty selection.
    page->GallerySelectedItems().Clear();
    Settle();

    Run(page->ImageActionsExport_Click());
    EXPECT_TRUE(page->NoSelectedImagesFlyout->IsOpen());
    EXPECT_FALSE(page->ImageExportCompleteFlyout->IsOpen());

    // A file that cannot be found ends the whole export with one message.
    OpenAndSelect({uncached, imgs[0]});
    dialogs->Script(Answer::Click("OK"));
    Run(page->ImageActionsExport_Click());
    EXPECT_EQ(DialogTitles(), std::vector<std::string>{"Export Error"});
    EXPECT_FALSE(dialogs->Shown().front().Content.empty());
    // The missing file comes first in the selection, so the cached image after it is not copied
    // either.
    EXPECT_TRUE(Names(root).empty());
    EXPECT_FALSE(page->ImageExportCompleteFlyout->IsOpen());
}

// Copies the kernel refuses (a file-size limit of 0 holds for root too, where a folder's
// mode would not).
class NoFileWrites {
public:
    // Growing a file past the limit raises SIGXFSZ, which by default ends the process. With the
    // signal ignored first, the write fails with an error instead. The limit holds for the whole
    // process, so other writes to regular files fail too while this object lives.
    NoFileWrites() {
        ::getrlimit(RLIMIT_FSIZE, &mOld);
        mOldSignal = std::signal(SIGXFSZ, SIG_IGN);
        rlimit none = mOld;
        // Lowers the soft limit alone; with the hard limit untouched, the destructor may raise it
        // again without privileges.
        none.rlim_cur = 0;
        ::setrlimit(RLIMIT_FSIZE, &none);
    }
    // Undone in reverse: the limit is lifted while the signal is still ignored, then the old
    // handler returns.
    ~NoFileWrites() {
        ::setrlimit(RLIMIT_FSIZE, &mOld);
        std::signal(SIGXFSZ, mOldSignal);
    }
    // A copy would restore limit and handler a second time, at the end of its own life.
    NoFileWrites(const NoFileWrites&) = delete;
    NoFileWrites& operator=(const NoFileWrites&) = delete;

private:
    rlimit mOld{};
    void (*mOldSignal)(int) = nullptr;
};

// An export that did not write every image says how many it wrote, in one message, and
// never that it is complete.
TEST_F(GalleryExportTest, FailedCopiesAreCountedInOneMessage) {
    const fs::path root = Folder("root");
    SetExportRoot(root);
    const auto imgs = OpenSelected(2);
    {
        // The block ends the write ban before the second half of the test, which needs a copy to
        // succeed.
        const NoFileWrites full;
        dialogs->Script(Answer::Click("OK"));
        Run(page->ImageActionsExport_Click());
    }
    ASSERT_EQ(DialogTitles(), std::vector<std::string>{"Export Error"});
    const std::string content = dialogs->Shown().front().Content;
    // rfind with position 0 tests for a prefix. With nothing written the message opens this way;
    // with some written it opens with the count, as in "1 of 2" below.
    EXPECT_EQ(content.rfind("Export failed.\n", 0), 0u) << content;
    size_t lines = 0;
    for (size_t at = content.find("cannot be saved"); at != std::string::npos; at = content.find("cannot be saved", at + 1))
        ++lines;
    EXPECT_EQ(lines, 2u) << "one line for each failed copy: " << content;
    EXPECT_FALSE(page->ImageExportCompleteFlyout->IsOpen());

    // The first copied, then a file that cannot be found ends the run.
    auto uncached = AddDirtyImg();
    uncached->FileType = std::string("JPG");
    // Emptied so that the single file counted at the end can come from the second run alone.
    for (const auto& entry : fs::directory_iterator(root)) fs::remove_all(entry.path());
    page->GallerySelectedItems().Clear();
    Settle();
    // The cached image goes first here, so one copy is written before the missing file stops the
    // run.
    OpenAndSelect({imgs[0], uncached});
    dialogs->Script(Answer::Click("OK"));
    Run(page->ImageActionsExport_Click());
    // Two titles in total: one from the failed run above and one from this run.
    ASSERT_EQ(DialogTitles().size(), 2u);
    EXPECT_EQ(dialogs->Shown().back().Content.rfind("1 of 2 images exported.\n", 0), 0u)
        << dialogs->Shown().back().Content;
    EXPECT_EQ(Names(root).size(), 1u);
    EXPECT_FALSE(page->ImageExportCompleteFlyout->IsOpen());
}

} // namespace
} // namespace GalleryActTest
