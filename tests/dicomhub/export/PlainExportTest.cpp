/*
 * Tests the export that copies original image files into one folder per patient, without a
 * package. The small naming helpers are checked alone first; the other tests run ExportPatients
 * against the fake cloud and image store and compare four views of the same run: the counts, the
 * files on disk, the progress texts and the support lines. An image that fails costs a support
 * line but does not end the run, whereas a patient folder that already exists does.
 */
#include "dicomhub/export/ExportServiceFixture.h"

#include <gmock/gmock.h>

namespace ExportTest {
namespace {

using ::testing::ElementsAre;

class PlainExportTest : public ExportServiceFixture {
protected:
    // Builds the patient locally, apart from any record in the cloud. The id must be a well-formed
    // GUID, as the parse result is dereferenced unchecked.
    PatientPtr Patient(const std::string& id, std::optional<std::string> last, std::optional<std::string> first, int64_t dob) {
        auto p = std::make_shared<TalWinRT::Patient>();
        p->Id(*Platform::Runtime::Guid::TryParse(id));
        p->Lastname = std::move(last);
        p->Firstname = std::move(first);
        p->DOB = dob;
        return p;
    }
    static std::vector<std::string> Listing(const fs::path& folder) {
        std::vector<std::string> names;
        for (const auto& e : fs::recursive_directory_iterator(folder))
            names.push_back(fs::relative(e.path(), folder).string());
        // Directory iteration has no defined order, so the names are sorted to make the comparison
        // stable.
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(PlainExportTest, NamesOfFoldersAndFiles) {
    auto doe = Patient("0a1b2c3d-0000-4000-8000-000000000001", "Doe", "Jane", 0);
    EXPECT_EQ(ExportService::MakeFolderNameForPatient(*doe), "Doe_Jane_0");
    doe->Firstname.reset();
    // The date of birth enters the name as its raw number, here one day before the epoch. The
    // missing first name leaves its place empty but keeps both separators: "Doe", "_", nothing,
    // "_", "-86400000".
    doe->DOB = -86400000;
    EXPECT_EQ(ExportService::MakeFolderNameForPatient(*doe), "Doe__-86400000");

    // The name is what follows the last slash or backslash, with the query cut off, unless the
    // query is all there is, as in "?x". Note that ".." comes back unchanged: this helper does not
    // judge names, so the export has to refuse such a one itself.
    struct Case { const char* url; const char* name; } cases[] = {
        {"https://acct.blob/container/ab12.png?sv=2020-10-02&sig=x", "ab12.png"},
        {"https://acct.blob/container/?x", "?x"},
        {"C:\\images\\scan.jpg", "scan.jpg"},
        {"https://acct.blob/container/..", ".."},
        {"", ""},
    };
    for (const auto& c : cases) {
        TalWinRT::Img img;
        img.HdImgUrl = std::string(c.url);
        EXPECT_EQ(ExportService::MakeFilenameForImg(img), c.name) << c.url;
    }
    TalWinRT::Img img;
    // The display address is used just as long as there is no HD one; once both are set, HD wins.
    img.ImgUrl = "display";
    EXPECT_EQ(ExportService::ChooseOriginalSourceUrl(&img), "display");
    img.HdImgUrl = "hd";
    EXPECT_EQ(ExportService::ChooseOriginalSourceUrl(&img), "hd");
    EXPECT_EQ(ExportService::ChooseOriginalSourceUrl(nullptr), std::nullopt);
}

// Hostile cloud names stay inside the destination; a failed download leaves no file and
// one support line; unselected modalities are counted but not fetched.
TEST_F(PlainExportTest, ExportsSelectedModalitiesIntoContainedFolders) {
    const std::string hostile = AddPatient("../evil", "x/y", "EMR-1", 0);
    const std::string plain = AddPatient("Doe", "Jane", "EMR-2", 0);
    // Four images for the first patient: one good, one that is not in the store, one of another
    // modality and one whose name would be "..". The second patient has one with a lower-case
    // modality and one whose download breaks off.
    AddImage(hostile, "PNG", Json{{"modalityname", "OCT"}, {"HdImgUrl", Serve("ab12.png", "png-bytes")}});
    AddImage(hostile, "PNG", Json{{"modalityname", "OCT"}, {"HdImgUrl", store.ReadUrl("/images/missing.png")}});
    AddImage(hostile, "JPG", Json{{"modalityname", "Fundus"}, {"HdImgUrl", Serve("fundus.jpg", "jpg-bytes")}});
    AddImage(hostile, "PNG", Json{{"modalityname", "OCT"}, {"HdImgUrl", store.ReadUrl("/images/..")}});
    AddImage(plain, "PNG", Json{{"modalityname", "oct"}, {"HdImgUrl", Serve("lower.png", "x")}});
    AddImage(plain, "PNG", Json{{"modalityname", "OCT"}, {"HdImgUrl", Serve("broken.png", std::string(64 * 1024, 'b'))}});
    // The connection drops partway through the 64 KiB body, so some bytes may already have arrived
    // when the download fails.
    store.AddFault({TestKit::BlobFaultKind::DropMidBody, "GET", "broken.png", 1});

    picker->ScriptFolder(destination);
    const auto counts =
        service->ExportPatients(PatientList{Patient(hostile, "../evil", "x/y", 0), Patient(plain, "Doe", "Jane", 0)},
                                std::vector<std::string>{"OCT"});
    // Tried is 3 for the first patient and 1 for the second: Fundus is not selected, and "oct"
    // does not match because modalities are compared by exact case here, unlike in the scope
    // request. Of those 4, just ab12.png arrives.
    ASSERT_TRUE(counts);
    EXPECT_EQ(counts->Tried, 4u) << "the OCT images, the lower-case one not among them";
    EXPECT_EQ(counts->Exported, 1u);
    EXPECT_FALSE(counts->ToldOffline);

    // Slashes in the names become underscores, so "../evil" and "x/y" form a single folder name
    // and cannot climb out of the destination. Doe_Jane_0 stays empty: the broken download leaves
    // no partial file.
    EXPECT_THAT(Listing(destination), ElementsAre(".._evil_x_y_0", ".._evil_x_y_0/ab12.png", "Doe_Jane_0"));
    EXPECT_EQ(CloudBridgeTest::ReadText(destination / ".._evil_x_y_0" / "ab12.png"), "png-bytes");
    // Progress counts all images of a patient, skipped ones included, so it runs to 4 where 3 were
    // tried. The closing empty text clears the display.
    EXPECT_THAT(Statuses(), ElementsAre("Exporting patient 1/2", "Exporting patient 1/2: image 1/4",
                                        "Exporting patient 1/2: image 2/4", "Exporting patient 1/2: image 3/4",
                                        "Exporting patient 1/2: image 4/4", "Exporting patient 2/2",
                                        "Exporting patient 2/2: image 1/2", "Exporting patient 2/2: image 2/2", ""));
    const auto lines = SupportLines("DicomDirectoryExport");
    // Four tried minus one exported leaves three lines, in the order the images were met.
    ASSERT_EQ(lines.size(), 3u) << ::testing::PrintToString(lines);
    EXPECT_THAT(lines[0], ::testing::HasSubstr("file=missing.png"));
    EXPECT_THAT(lines[0], ::testing::HasSubstr("detail=http-status-404"));
    EXPECT_THAT(lines[1], ::testing::HasSubstr("detail=unsafe-file-name"));
    EXPECT_THAT(lines[2], ::testing::HasSubstr("file=broken.png"));
    EXPECT_THAT(lines[2], ::testing::HasSubstr("detail=download-or-write-failed"));

    const auto queries = cloud.LegacyImageQueries();
    // One query per patient, not per image.
    ASSERT_EQ(queries.size(), 2u);
    EXPECT_EQ(queries[0], (std::vector<std::pair<std::string, std::string>>{
                              {"action", "patientid"}, {"tenantid", "7"}, {"username", "Dr. Ana Pita"},
                              {"tenantstatus", "3"}, {"patientid", hostile}}));

    // A second export into the same destination stops at the first existing folder.
    picker->ScriptFolder(destination);
    EXPECT_THROW(service->ExportPatients(PatientList{Patient(plain, "Doe", "Jane", 0)}, std::vector<std::string>{"OCT"}),
                 std::exception);
}

// The image addresses come from the cloud's records: one that names a user, or sends the
// patient's image in the clear off this computer, is never fetched.
TEST_F(PlainExportTest, AnImageAddressOutsideTheRuleIsNotFetched) {
    const std::string patient = AddPatient("Doe", "Jane", "EMR-2", 0);
    std::string withUser = Serve("user.png", "x");
    // Inserting right after "://" puts the user part in front of the host.
    withUser.insert(withUser.find("://") + 3, "someone:secret@");
    std::string offLoopback = Serve("plain.png", "y");
    const auto hostAt = offLoopback.find("://") + 3;
    // Swaps the host and keeps the port. The search for the colon starts at the host, because the
    // scheme's own colon would otherwise be found first.
    offLoopback.replace(hostAt, offLoopback.find(':', hostAt) - hostAt, "127.0.0.2");
    AddImage(patient, "PNG", Json{{"modalityname", "OCT"}, {"HdImgUrl", withUser}});
    AddImage(patient, "PNG", Json{{"modalityname", "OCT"}, {"HdImgUrl", offLoopback}});
    // Clears what the store has logged so far, so any request found later was made by the export.
    store.ClearRequests();

    picker->ScriptFolder(destination);
    const auto counts =
        service->ExportPatients(PatientList{Patient(patient, "Doe", "Jane", 0)}, std::vector<std::string>{"OCT"});
    ASSERT_TRUE(counts);
    // Refused addresses still count as tried, so the gap to Exported shows them.
    EXPECT_EQ(counts->Tried, 2u);
    EXPECT_EQ(counts->Exported, 0u);
    EXPECT_TRUE(store.Requests().empty());
    const auto lines = SupportLines("DicomDirectoryExport");
    ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
    for (const auto& line : lines) {
        EXPECT_THAT(line, ::testing::HasSubstr("detail=source-address-not-secure"));
        // The refusal is logged without the user part of the address, which would otherwise end up
        // in the support log.
        EXPECT_THAT(line, ::testing::Not(::testing::HasSubstr("secret")));
    }
}

TEST_F(PlainExportTest, CancelAndEmptyListsAndOffline) {
    picker->ScriptCancel();
    // A cancelled picker gives an empty optional, which differs from an export that ran and copied
    // nothing.
    EXPECT_FALSE(
        service->ExportPatients(PatientList{Patient("0a1b2c3d-0000-4000-8000-000000000001", "A", "B", 0)}, std::nullopt));
    EXPECT_TRUE(Statuses().empty());
    EXPECT_TRUE(fs::is_empty(destination));

    picker->ScriptFolder(destination);
    // An empty patient list still gives counts, all the way through to the closing status text.
    const auto none = service->ExportPatients(PatientList{}, std::vector<std::string>{"OCT"});
    ASSERT_TRUE(none);
    EXPECT_EQ(none->Tried, 0u);
    EXPECT_THAT(Statuses(), ElementsAre(""));

    // Offline: every image fails, and the user is told once for the run.
    const std::string p = AddPatient("Off", "Line", "EMR-3", 0);
    // Both files are really served, so the failures below come from the connectivity override
    // alone.
    AddImage(p, "PNG", Json{{"modalityname", "OCT"}, {"HdImgUrl", Serve("off.png", "x")}});
    AddImage(p, "PNG", Json{{"modalityname", "OCT"}, {"HdImgUrl", Serve("off2.png", "y")}});
    Platform::Net::NetworkInformation::SetConnectivityOverride(Platform::Net::NetworkConnectivityLevel::None);
    // The answer has to be scripted before the export, which shows the dialog while it runs.
    dialogs->Script(Platform::Xaml::HeadlessDialogService::Answer::Click("OK"));
    picker->ScriptFolder(destination);
    const auto offline = service->ExportPatients(PatientList{Patient(p, "Off", "Line", 0)}, std::vector<std::string>{"OCT"});
    ASSERT_TRUE(offline);
    EXPECT_EQ(offline->Tried, 2u);
    EXPECT_EQ(offline->Exported, 0u);
    EXPECT_TRUE(offline->ToldOffline);
    // The patient's folder is made before the first download, so it exists and is empty even when
    // every image fails.
    EXPECT_TRUE(fs::is_empty(destination / "Off_Line_0"));
    const auto shown = dialogs->Shown();
    // Two images failed but one dialog was shown.
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].Title, "Internet Connection Lost");
}

} // namespace
} // namespace ExportTest
