/*
 * Checks the XML sidecar exported next to an image: its text is compared with stored fixtures, and
 * its name, its folder and the effect of an interrupted write are checked on disk. The image
 * helper leaves the device unset, so a test points the image at a device folder before it expects
 * a file. Exports run off the UI thread, and the folder is then read back as a map from file name
 * to content. Expected local times rest on the US Eastern zone the fixture holds.
 */
#include "StorageMgrExportFixture.h"

#include "platform/runtime/DateTime.h"
#include "platform/runtime/Formats.h"
#include "platform/storage/AtomicFile.h"

namespace fs = std::filesystem;
using Platform::Storage::StorageFolder;
using StorageTest::UtcMillis;
using TalWinRT::App;
using TalWinRT::Img;
using TalWinRT::Patient;

namespace {

class ExportSidecar : public StorageTest::ExportFixture {
protected:
    static std::string Fixture(const std::string& name) {
        return TestKit::ReadFile(fs::path(TALVANE_SOURCE_DIR) / "tests/storage/fixtures" / name);
    }
    std::shared_ptr<Img> Page(std::optional<std::string> name, const std::string& eye, int64_t capture) {
        auto img = OffUi([] { return std::make_shared<Img>(); });
        img->Name = std::move(name);
        img->Eye = eye;
        img->FileType = "JPG";
        img->CaptureDate = capture;
        return img;
    }
    // Receivers read the time of day in the practice's zone.
    TestKit::ScopedTimeZone zone{TestKit::ScopedTimeZone::UsEastern};
};

TEST_F(ExportSidecar, DocumentsMatchTheReceiversLayoutByteForByte) {
    // Starts from the same record as the other patient and blanks parts of it, so empty, absent
    // and zero values go through the layout together.
    auto roe = DoeJohn();
    roe->Lastname = "Roe";
    roe->Firstname = "";
    roe->EMRId = std::nullopt;
    roe->DOB = 0;
    struct Case {
        std::string fixture;
        std::shared_ptr<Img> img;
        std::shared_ptr<Patient> patient;
    };
    const Case cases[] = {
        // 14:05 UTC is 9:05 in the morning in New York.
        {"sidecar-page.xml", Page("PAGE_2", "OD", UtcMillis(2024, 3, 7, 14, 5, 0)), DoeJohn()},
        // No name: no NUMBER and none of the rows from Procedure to MRN; "od" is not "OD".
        {"sidecar-no-name.xml", Page(std::nullopt, "od", UtcMillis(2024, 3, 7, 14, 5, 0)), nullptr},
        // 03:30 UTC is the evening before in New York; the file name keeps the UTC stamp.
        {"sidecar-unnamed-patient.xml", Page("PAGE_PAGE_3 <&>\"", "OS", UtcMillis(2024, 3, 8, 3, 30, 0)), roe},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        EXPECT_EQ(TalWinRT::StorageMgr::ImgXmlText(*c.img, c.patient), Fixture(c.fixture));
    }

    // A capture time that cannot be converted gives today's date and no time.
    auto unknown = Page(std::nullopt, "OS", std::numeric_limits<int64_t>::max());
    const std::string text = TalWinRT::StorageMgr::ImgXmlText(*unknown, DoeJohn());
    const std::string today =
        Platform::Runtime::Formats::Format(Platform::Runtime::DateTime::Today(), "M/d/yyyy h:mm:ss tt");
    EXPECT_NE(text.find("    <ProcDate>" + today + "</ProcDate>\r\n    <Time />\r\n"), std::string::npos) << text;
    // The failed conversion stays confined to date and time: birthday and eye, with OS spelled
    // Left, are written as usual.
    EXPECT_NE(text.find("    <Birthday>1-5-1970</Birthday>\r\n    <Eye>Left</Eye>\r\n"), std::string::npos) << text;
}

TEST_F(ExportSidecar, TheSidecarGoesToTheDeviceFolderNamedLikeItsImageAndReplacesTheLastOne) {
    const fs::path cirrus = Dir("cirrus");
    const auto device = AddDevice(cirrus);
    auto img = Page("PAGE_2", "OD", UtcMillis(2024, 3, 7, 14, 5, 0));
    img->DeviceId = device->Id;
    // The stamp 3-7-2024_1450 is the UTC capture time with unpadded parts: hour 14, minute 5,
    // second 0. The document inside gives New York time, 9:05.
    const std::string name = "Doe_John_A-100_1-5-1970_OD_3-7-2024_1450_PAGE_2.xml";

    // No device folder and no root: nothing is written.
    auto elsewhere = Page("PAGE_2", "OD", UtcMillis(2024, 3, 7, 14, 5, 0));
    OffUi([&] { store->ExportImgXML(*elsewhere, DoeJohn()); });
    EXPECT_EQ(Files(disk.Path()).size(), 2u) << "cache and cirrus only";

    // This name differs from the expected one in case alone. The map below must hold one entry
    // under the new spelling, so the old file has to be matched regardless of case, and the
    // repeated export must not add a second.
    std::ofstream(cirrus / "DOE_JOHN_A-100_1-5-1970_OD_3-7-2024_1450_PAGE_2.XML") << "an earlier sidecar";
    OffUi([&] { store->ExportImgXML(*img, DoeJohn()); });
    OffUi([&] { store->ExportImgXML(*img, DoeJohn()); });
    EXPECT_EQ(Files(cirrus), (std::map<std::string, std::string>{{name, Fixture("sidecar-page.xml")}}));

    // Static names: one sidecar for all, the last one wins.
    App::aStaticExport = true;
    OffUi([&] { store->ExportImgXML(*img, DoeJohn()); });
    auto other = Page(std::nullopt, "od", UtcMillis(2024, 3, 7, 14, 5, 0));
    other->DeviceId = device->Id;
    OffUi([&] { store->ExportImgXML(*other, nullptr); });
    EXPECT_EQ(Files(cirrus).at("corlaneimaging.xml"), Fixture("sidecar-no-name.xml"));
    // The sidecar written before the switch to static names stays, which makes two.
    EXPECT_EQ(Files(cirrus).size(), 2u);
}

TEST_F(ExportSidecar, AWriteStoppedHalfWayLeavesNoSidecarAndTheEarlierOneWhole) {
    const fs::path cirrus = Dir("cirrus");
    const auto device = AddDevice(cirrus);
    auto img = Page("PAGE_2", "OD", UtcMillis(2024, 3, 7, 14, 5, 0));
    img->DeviceId = device->Id;
    auto later = Page("PAGE_3", "OD", UtcMillis(2024, 3, 7, 14, 6, 0));
    later->DeviceId = device->Id;
    OffUi([&] { store->ExportImgXML(*img, DoeJohn()); });

    // Throws at the step before the rename, so neither export below reaches its final name. The
    // hook is static and has to be cleared before other exports run; the non-fatal EXPECT checks
    // in between let the code get there.
    Platform::Storage::AtomicFile::BeforeRenameHookForTesting = [](const fs::path&) {
        throw std::runtime_error("stopped");
    };
    EXPECT_ANY_THROW(OffUi([&] { store->ExportImgXML(*img, nullptr); }));
    // A later minute and another page give a name not yet in the folder, so a partial file would
    // show up as a second sidecar.
    EXPECT_ANY_THROW(OffUi([&] { store->ExportImgXML(*later, DoeJohn()); }));
    Platform::Storage::AtomicFile::BeforeRenameHookForTesting = nullptr;

    std::vector<std::string> sidecars;
    for (const auto& [file, content] : Files(cirrus)) {
        if (Platform::Storage::StorageName::FileTypeOf(file) == ".xml") sidecars.push_back(file);
    }
    EXPECT_EQ(sidecars, std::vector<std::string>{"Doe_John_A-100_1-5-1970_OD_3-7-2024_1450_PAGE_2.xml"});
    EXPECT_EQ(Files(cirrus).at(sidecars.at(0)), Fixture("sidecar-page.xml"));
}

} // namespace
