/*
 * Runs the capture pipeline against real files in a scratch folder to pin how a sidecar's metadata
 * reaches its image and where the sidecar ends up. Early tests call one sidecar processor
 * directly; later ones install recording routes, put files in the working folder, run passes, then
 * compare what was imported with what is left. Waiting is driven by the fixture's clock, so a test
 * moves time forward instead of sleeping. The trash is redirected through an environment variable,
 * which is process-wide and has to be put back after each test.
 */
#include "CapturePipelineFixture.h"

#include <cstdlib>

namespace {

using namespace CaptureTestKit;
using TalWinRT::ErrorLogEntry;

// An empty dob still gives well-formed XML with a named patient. The tests use that to get a file
// the processor turns into no record, so a missing birth date alone decides the outcome.
std::string HfaXml(const std::string& dob) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Export><DataSet><CZM_HFA_EMR_IOD><Patient_M><patients_name>"
           "<family_name>DOE</family_name><given_name>JOHN</given_name><middle_name>A</middle_name><name_prefix/>"
           "<name_suffix/></patients_name><patient_id>P1</patient_id><patients_birth_date>" +
           dob + "</patients_birth_date><patients_sex>M</patients_sex></Patient_M></CZM_HFA_EMR_IOD></DataSet></Export>";
}

std::string OptopolXml(const std::string& dob) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><PeriXmlExport><patient><pat_id>O42</pat_id><ref_no>1</ref_no>"
           "<name>ANNA</name><surname>BERG</surname><dob>" +
           dob + "</dob></patient></PeriXmlExport>";
}

// A handed image with what its metadata said.
struct Imported {
    // Field stays empty both when no metadata was handed over and when the metadata lacks the
    // recorded field.
    std::string Route, Name;
    std::optional<std::string> Field;
};

class CaptureSidecar : public CapturePipelineTest {
protected:
    void SetUp() override {
        CapturePipelineTest::SetUp();
        // getenv returns a pointer into the environment, which the setenv below may invalidate, so
        // the value is copied into mOldXdg first.
        const char* xdg = std::getenv("XDG_DATA_HOME");
        mHadXdg = xdg != nullptr;
        if (xdg) mOldXdg = xdg;
        ::setenv("XDG_DATA_HOME", (mRoot.Path() / "xdg").c_str(), 1);
    }
    // Unset and empty are different states of the variable, hence the flag beside the saved
    // string. The pipeline's static settings are reset here as well, since they would otherwise
    // carry over into the next test in the process.
    void TearDown() override {
        if (mHadXdg) ::setenv("XDG_DATA_HOME", mOldXdg.c_str(), 1);
        else ::unsetenv("XDG_DATA_HOME");
        App::aProcessNewestFirst = false;
        CaptureMgr::SetImportRoutes({});
        CapturePipelineTest::TearDown();
    }
    // Follows the freedesktop trash layout, in which the trashed data lies under Trash/files in
    // the data home.
    fs::path Trashed(const std::string& name) const { return mRoot.Path() / "xdg" / "Trash" / "files" / name; }
    // Error logs are written in the background, so the started ones are waited for before the
    // entries are read. Without that, a count of zero could just mean too early.
    std::vector<ErrorLogEntry> Logged() {
        TalWinRT::Utils::WaitForStartedErrorLogs();
        return mErrors->Entries();
    }
    // Recording image routes that keep one field of the metadata, then the real sidecar
    // processors registered over them.
    void UseRealSidecars(const std::string& field) {
        // Builds one recorder for each route. The route name is kept as a bare pointer, which
        // holds because the callers pass string literals.
        const auto record = [this, field](const char* route) {
            return [this, field, route](const StorageFile& f, const CaptureMgr::Metadata& m) {
                std::optional<std::string> value;
                // at(1) would throw on a map without key 1, so the key is checked first.
                if (m && m->count(1)) value = m->at(1).Get(field);
                // Moving the file out of the working folder stands in for a finished import: a
                // later pass can't list it again, and whatever remains in the folder is the
                // pipeline's own doing.
                fs::rename(f.Path(), mRoot.Path() / "taken" / f.Name());
                std::lock_guard lock(mLock);
                mImported.push_back({route, f.Name(), value});
            };
        };
        CaptureMgr::ProcessorRoutes routes;
        routes.Img = record("img");
        routes.Pdf = record("pdf");
        routes.Tif = record("tif");
        CaptureMgr::SetProcessorRoutes(routes);
        CaptureMgr::RegisterPrintAndSidecarProcessors();
    }

    bool mHadXdg = false;
    std::string mOldXdg;
    std::vector<Imported> mImported;
};

TEST_F(CaptureSidecar, XmlSidecarsAreDeletedForGoodOnlyWhenTheyGaveARecord) {
    using Processor = CaptureMgr::Metadata (*)(const StorageFile&);
    struct Case {
        const char* name;
        Processor processor;
        std::string content;
        std::optional<std::string> lastName;  // none: no record, the sidecar goes to the trash
    };
    const std::vector<Case> cases = {
        {"hfa.xml", &CaptureMgr::ProcessNewXmlAsync, HfaXml("1950-01-01"), "DOE"},
        {"hfa-nodob.xml", &CaptureMgr::ProcessNewXmlAsync, HfaXml(""), std::nullopt},
        {"opto.xml", &CaptureMgr::ProcessNewOptopolXmlAsync, OptopolXml("2451545"), "BERG"},
        {"opto-nodob.xml", &CaptureMgr::ProcessNewOptopolXmlAsync, OptopolXml(""), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = Put(Working() / c.name, c.content);
        const auto record = c.processor(StorageFile(file));
        EXPECT_FALSE(fs::exists(file));
        if (c.lastName) {
            ASSERT_TRUE(record);
            EXPECT_EQ(record->at(1).Get("lastname"), *c.lastName);
            EXPECT_FALSE(fs::exists(Trashed(c.name)));
        } else {
            EXPECT_FALSE(record);
            // The trashed copy must equal the input byte for byte, so a sidecar that gave no
            // record can still be recovered by hand.
            EXPECT_EQ(TestKit::ReadFile(Trashed(c.name)), c.content);
        }
    }
    EXPECT_TRUE(Tower().empty());

    // A sidecar that cannot be read fails the processor and stays.
    EXPECT_ANY_THROW(CaptureMgr::ProcessNewXmlAsync(StorageFile(Working() / "missing.xml")));
}

TEST_F(CaptureSidecar, ImageInfoSidecarsStayForThePassAndClearTheStatusLine) {
    struct Case {
        std::string content;
        std::optional<std::string> fatime;
        bool reported;  // a "DataExtraction" entry
    };
    // "Timer:00:35:12" gives "00:35", the first two parts. A sidecar with no timer line gives no
    // value and no error, while "Timer:120", which has a timer in another form, gives no value but
    // is reported.
    const std::vector<Case> cases = {
        {"imagecomments=Timer:00:35:12\r\nCaptureDate=3/05/2021 2:07:09 PM\r\n", "00:35", false},
        {"CaptureDate=3/05/2021 2:07:09 PM\r\n", std::nullopt, false},
        {"imagecomments=Timer:120\r\n", std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        mErrors->Clear();
        {
            std::lock_guard lock(mLock);
            // The list is compared as a whole below, so entries from the previous case must go
            // first.
            mTower.clear();
        }
        const auto file = Put(Working() / "X.JPG_-canon-_.imageinfo", c.content);
        const auto record = CaptureMgr::ProcessNewImageInfoAsync(StorageFile(file));
        // A missing record and a record without the field count as the same result here.
        EXPECT_EQ(record ? record->at(1).Get("fatime") : std::nullopt, c.fatime);
        EXPECT_TRUE(fs::exists(file));
        EXPECT_EQ(Tower(), (std::vector<std::string>{"+Processing Canon Images", "-"}));
        size_t reports = 0;
        for (const auto& e : Logged()) reports += e.Category == "DataExtraction";
        EXPECT_EQ(reports, c.reported ? 1u : 0u);
    }
}

TEST_F(CaptureSidecar, ACanonImageFindsItsSidecarFromEitherSide) {
    UseRealSidecars("fatime");
    for (const bool newestFirst : {false, true}) {
        SCOPED_TRACE(newestFirst ? "image listed first" : "sidecar listed first");
        App::aProcessNewestFirst = newestFirst;
        // Both rounds append to the same vector, so the first round's imports would break the size
        // check of the second.
        mImported.clear();
        // As the intake names them, in either letter case of the extension.
        Put(Working() / "X_-canon-_.JPG");
        // The sidecar carries the image's extension ahead of the marker: X_-canon-_.JPG belongs to
        // X.JPG_-canon-_.imageinfo. As '.' sorts before '_', the sidecar comes first in name order
        // and the image first when the order is reversed.
        Put(Working() / "X.JPG_-canon-_.imageinfo", "imagecomments=Timer:00:35:12\r\n");
        Put(Working() / "y_-canon-_.jpg");
        Put(Working() / "y.jpg_-canon-_.imageinfo", "imagecomments=Timer:01:10:00\r\n");
        Pass();

        // Checked before the map is filled, because the map would hide an image imported twice
        // under one name.
        ASSERT_EQ(mImported.size(), 2u);
        std::map<std::string, std::optional<std::string>> got;
        for (const auto& i : mImported) got[i.Name] = i.Field;
        EXPECT_EQ(got, (std::map<std::string, std::optional<std::string>>{{"X_-canon-_.JPG", "00:35"},
                                                                          {"y_-canon-_.jpg", "01:10"}}));
        // The processor alone leaves an image info sidecar in place, so an empty folder shows that
        // the pass removed it after use.
        EXPECT_EQ(Names(Working()), std::vector<std::string>{});
    }
}

TEST_F(CaptureSidecar, AnOptopolImagePairsOnlyWithTheExportsXml) {
    UseRealSidecars("lastname");
    // Listed newest first, the TIFF meets the PDF of the same exam before the XML.
    App::aProcessNewestFirst = true;
    // In name order '-' comes before the digits: the XML, then 1, then 2. Reversed, the pass meets
    // the .tif, the .pdf and the XML last.
    Put(Working() / "A_B_C_D_E_F_G_H_1_-optopol-_.pdf", "%PDF-1.4");
    Put(Working() / "A_B_C_D_E_F_G_H_2_-optopol-_.tif", "II*");
    Put(Working() / "A_B_C_D_E_F_G_H_-optopol-_.xml", OptopolXml("2451545"));
    Pass();

    ASSERT_EQ(mImported.size(), 2u);
    EXPECT_EQ(mImported[0].Name, "A_B_C_D_E_F_G_H_2_-optopol-_.tif");
    EXPECT_EQ(mImported[0].Field, "BERG");
    EXPECT_EQ(mImported[1].Name, "A_B_C_D_E_F_G_H_1_-optopol-_.pdf");
    EXPECT_EQ(Names(Working()), std::vector<std::string>{});
    // An XML that gave a record is deleted outright, so not even the trash folder is created.
    EXPECT_FALSE(fs::exists(mRoot.Path() / "xdg" / "Trash"));
}

// The three kinds of images that come with a sidecar, with the field their sidecar gives.
struct Pair {
    const char* kind;
    std::string image, sidecar, content, field, value;
};
// Each kind pairs names differently: hfa shares the whole stem, the optopol XML lacks the image's
// number ("_1"), and canon moves the extension ahead of the marker.
std::vector<Pair> Pairs() {
    return {
        {"hfa", "X_-ISERIES-_.PDF", "X_-ISERIES-_.XML", HfaXml("1950-01-01"), "lastname", "DOE"},
        {"optopol", "A_B_C_D_E_F_G_H_1_-optopol-_.pdf", "A_B_C_D_E_F_G_H_-optopol-_.xml", OptopolXml("2451545"),
         "lastname", "BERG"},
        {"canon", "X_-canon-_.JPG", "X.JPG_-canon-_.imageinfo", "imagecomments=Timer:00:35:12\r\n", "fatime", "00:35"},
    };
}

TEST_F(CaptureSidecar, ASidecarOnePassLateStillReachesItsImage) {
    for (const auto& p : Pairs()) {
        SCOPED_TRACE(p.kind);
        UseRealSidecars(p.field);
        mImported.clear();
        Put(Working() / p.image, "image");
        const int wakes = mLater.load();
        Pass();
        EXPECT_TRUE(mImported.empty());
        EXPECT_EQ(Names(Working()), std::vector<std::string>{p.image});
        EXPECT_GT(mLater.load(), wakes); // the pass is woken when the wait ends

        // Stops one second short of the limit, the latest whole second at which the image must
        // still be waiting.
        mClock->AdvanceBy(CaptureMgr::SidecarWait - std::chrono::seconds(1));
        Put(Working() / p.sidecar, p.content);
        Pass();
        ASSERT_EQ(mImported.size(), 1u);
        EXPECT_EQ(mImported[0].Name, p.image);
        EXPECT_EQ(mImported[0].Field, p.value);
        EXPECT_EQ(Names(Working()), std::vector<std::string>{});
    }
}

TEST_F(CaptureSidecar, AnImageWithoutItsSidecarGoesOnAloneAfterTheWait) {
    for (const auto& p : Pairs()) {
        SCOPED_TRACE(p.kind);
        UseRealSidecars(p.field);
        mImported.clear();
        Put(Working() / p.image, "image");
        Pass();
        // The first pass starts the wait. One second before its end the image is still held, and
        // at exactly SidecarWait it goes on, so the limit itself counts as expired.
        mClock->AdvanceBy(CaptureMgr::SidecarWait - std::chrono::seconds(1));
        Pass();
        EXPECT_TRUE(mImported.empty());
        mClock->AdvanceBy(std::chrono::seconds(1));
        Pass();
        ASSERT_EQ(mImported.size(), 1u);
        EXPECT_EQ(mImported[0].Name, p.image);
        EXPECT_EQ(mImported[0].Field, std::nullopt);
    }
}

TEST_F(CaptureSidecar, ASidecarWhoseImageIsGoneIsKeptAsideWithOneLine) {
    for (const auto& p : Pairs()) {
        SCOPED_TRACE(p.kind);
        UseRealSidecars(p.field);
        // Its image went on alone already.
        Put(Working() / p.sidecar, p.content);
        // This pass only starts the sidecar's wait and must leave it under its own name.
        Pass();
        EXPECT_EQ(Names(Working()), std::vector<std::string>{p.sidecar});
        mClock->AdvanceBy(CaptureMgr::SidecarWait);
        Pass();
        // A repeated pass must neither rename the .err file again nor log a second line.
        Pass();
        // For hfa this gives ORPHAN_X_-ISERIES-_.XML.err, with the original extension kept inside
        // the name.
        const std::string aside = "ORPHAN_" + p.sidecar + ".err";
        EXPECT_EQ(Names(Working()), std::vector<std::string>{aside});
        EXPECT_EQ(TestKit::ReadFile(Working() / aside), p.content);
        const std::string log = SupportLog();
        EXPECT_EQ(Count(log, "stage=sidecar-orphan-set-aside detail=ProcessWorkingFolder set a sidecar aside whose "
                             "image did not arrive within 20 s. workingFile=" +
                                 p.sidecar + " setAsideAs=" + aside + " "),
                  1u);
        // The next kind expects to find only its own sidecar in the folder.
        fs::remove(Working() / aside);
    }
    // The vector isn't cleared inside the loop, so this covers all three kinds.
    EXPECT_TRUE(mImported.empty());
    EXPECT_FALSE(fs::exists(mRoot.Path() / "xdg" / "Trash"));
}

// "..._1" is a prefix of "..._10" but not the same exam: its eye and date must not be taken.
TEST_F(CaptureSidecar, AnOptopolImageLeavesTheXmlOfAnotherExamAlone) {
    UseRealSidecars("lastname");
    Put(Working() / "A_B_C_D_E_F_G_1_-optopol-_.pdf", "%PDF-1.4");
    Put(Working() / "A_B_C_D_E_F_G_10_-optopol-_.xml", OptopolXml("2451545"));
    Pass();
    EXPECT_TRUE(mImported.empty());
    // Both files were first met in the same pass, so one step of the clock ends both waits: the
    // image goes on without metadata and the XML is set aside.
    mClock->AdvanceBy(CaptureMgr::SidecarWait);
    Pass();
    ASSERT_EQ(mImported.size(), 1u);
    EXPECT_EQ(mImported[0].Name, "A_B_C_D_E_F_G_1_-optopol-_.pdf");
    EXPECT_EQ(mImported[0].Field, std::nullopt);
    EXPECT_EQ(Names(Working()), std::vector<std::string>{"ORPHAN_A_B_C_D_E_F_G_10_-optopol-_.xml.err"});
}

} // namespace
