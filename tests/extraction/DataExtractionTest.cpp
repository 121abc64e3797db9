/*
 * Turns file names that carry a device tag, such as _-hfa3-_, into records and compares the
 * entries, and also covers name shortening, device folder lookup and date parsing. Many tests pass
 * a name to Extract, then use Errors and Alerts to tell a name that merely misfits its convention
 * from an extraction that failed. ClearLogs runs between cases so that one case's reports are not
 * counted for the next. Devices, image properties and a folder for files come from the fixture
 * through mDevices, mImage and mDir. The working folder, error sink and image reader are set
 * through static members, so those settings are not tied to one test's objects.
 */
#include "FileNameTestKit.h"

#include "appcore/OutboundText.h"

#include "extraction/DeviceNamesHelper.h"
#include "extraction/FileNameRules.h"

#include <QImage>

#include <algorithm>
#include <cstdlib>
#include <fstream>

using namespace FileNameTest;
using TalWinRT::DataExtraction;
using TalWinRT::ErrorCategory;

namespace {

// Gives the tests that need Extract, the logs or mDir a suite name of their own; the
// DeviceNamesHelper tests use plain TEST because they only call static lookups.
class FileNameExtraction : public ExtractionTest {};

// The tag is matched without regard to case, but the device comes back in one fixed spelling, so a
// lower-case tag still yields the display name.
TEST_F(FileNameExtraction, TagTestsRunInTableOrderWhateverTheCase) {
    // A case with nullopt expects no record at all, not a record without a device. The .dcm
    // exclusion belongs to single tags: in the name with both TRITON and NW400, the first is
    // passed over and the second still gives the device.
    const std::vector<std::pair<std::string, Value>> cases = {
        // Both tags: the earlier test (STRATUS) wins wherever the tags stand.
        {"A_-CIRRUS-_B_-STRATUS-_.jpg", "Stratus"},
        {"A_-STRATUS-_B_-CIRRUS-_.jpg", "Stratus"},
        // Names holding a longer tag are not taken by the shorter one.
        {"4711_DOE_JANE_2021_A_B_od_C_D_-DRS-PLUS-_.jpg", "DRS-PLUS"},
        {"4711_DOE_JANE_19800517_20210517_OD_BSCAN_-CIRRUS PHOTO-_.jpg", "Cirrus Photo"},
        {"A_-cirrus-_.jpg", "Cirrus"},
        {"A_B_C_D_-visucam-_.jpg", "VISUCAM"},
        {"A_-huvitz-_.jpg", "Huvitz"},
        {"A_B_C_D_-maestro-_.jpg", "Maestro"},
        {"A_B_C_D_-ca-800-_.jpg", "CA-800"},
        {"A_-eyeres-_.jpg", "EyeRes"},
        // DICOM objects from these devices are read by the DICOM reader, not by name.
        {"A_B_C_D_-MAESTRO-_.dcm", std::nullopt},
        {"A_B_C_D_-TRITON-_.DCM", std::nullopt},
        {"A_B_C_D_-TRITON-_-NW400-_.dcm", "NW400"},
        {"scan_-unknown-_.jpg", std::nullopt},
        {"scan.jpg", std::nullopt},
    };
    for (const auto& [name, device] : cases) {
        SCOPED_TRACE(name);
        const auto r = Extract(name);
        // Leaving early here keeps r from being dereferenced when no record is expected.
        if (!device) {
            EXPECT_FALSE(r) << Describe(r);
            continue;
        }
        ASSERT_TRUE(r);
        EXPECT_EQ(r->Get("device"), device);
    }
}

// A tag without a built-in convention is compared with the names in the device list. The whole
// name must match, ignoring case, and the record takes the spelling from the list, not from the
// file.
TEST_F(FileNameExtraction, UntaggedNamesFindTheTenantDeviceTheIntakeNamedTheFolderAfter) {
    const auto typeId = Platform::Runtime::Guid::TryParse("8F0C2A8E-1B7C-4C55-9E0A-3D2B1C0A9F11");
    // The order matters: two nameless entries come first to show they are skipped, and the two
    // spellings of one name differ in whether they have a type id, so the result reveals which
    // entry was taken.
    mDevices->List = {{std::nullopt, std::nullopt},
                      {std::string(""), std::nullopt},
                      {std::string("Zeiss Clarus"), typeId},
                      {std::string("Topcon"), std::nullopt},
                      {std::string("topcon"), typeId}};
    auto r = Extract("IMG001_-zeiss clarus-_.JPG");
    ASSERT_TRUE(r);
    // The id was parsed from upper-case text but is expected in lower case, so the entry is the
    // formatted Guid and not the source string.
    EXPECT_EQ(r->Entries(), (Entries{{"device", "Zeiss Clarus"}, {"devicetypeid", "8f0c2a8e-1b7c-4c55-9e0a-3d2b1c0a9f11"}}));
    r = Extract("IMG001_-TOPCON-_.jpg"); // the first in the store's order
    ASSERT_TRUE(r);
    // The type id entry is present with no value. The later entry's id is not borrowed, although
    // its name matches as well.
    EXPECT_EQ(r->Entries(), (Entries{{"device", "Topcon"}, {"devicetypeid", std::nullopt}}));
    // Nameless devices match nothing, not even a name with an empty tag.
    EXPECT_FALSE(Extract("IMG001_--_.jpg"));
    // Part of a listed name is not enough: "clarus" does not find "Zeiss Clarus".
    EXPECT_FALSE(Extract("IMG001_-clarus-_.jpg"));
}

// A misfit still returns a record, usually with just the device, and leaves exactly one error
// entry. The texts are compared in full, so rewording a report breaks its case here.
TEST_F(FileNameExtraction, NamesThatDoNotFitTheirConventionAreReported) {
    const ErrorCategory X = ErrorCategory::DataExtraction;
    // Each row holds the file name, the entries still expected and the single report. The CIRRUS
    // PHOTO row expects an empty record, so even the device is absent when that convention rejects
    // the count.
    const std::vector<std::tuple<std::string, std::optional<Entries>, ErrorEntry>> cases = {
        {"DOE^JANE^4711_-STRATUS-_.jpg", Entries{{"device", "Stratus"}},
         {X, "Stratus filename not parsed into 13 fields",
          "ParseFileName: Stratus file DOE^JANE^4711_-STRATUS-_.jpg failed to parse into 13 fields"}},
        {"DOE_JANE_-CIRRUS-_.jpg", Entries{{"device", "Cirrus"}},
         {X, "Cirrus filename not parsed into less than 10 fields",
          "ParseFileName: Cirrus file DOE_JANE_-CIRRUS-_.jpg failed to parse into less than 10 fields"}},
        {"DOE_JANE_-Huvitz-_.jpg", Entries{{"device", "Huvitz"}},
         {X, "huvitz filename not parsed into less than 10 fields",
          "ParseFileName: huvitz file DOE_JANE_-Huvitz-_.jpg failed to parse into less than 10 fields"}},
        {"4711_DOE_JANE_19800517_20210517_OD_-CIRRUS PHOTO-_.jpg", Entries{},
         {X, "Cirrus Photo filename not parsed into less than 10 fields",
          "ParseFileName: Cirrus photo file 4711_DOE_JANE_19800517_20210517_OD_-CIRRUS PHOTO-_.jpg failed to parse "
          "into the correct number of fields"}},
        {"DOE_-ICAM-_.jpg", Entries{{"device", "ICAM"}},
         {X, "ICAM filename is missing fields", "ParseFileName: ICAM file DOE_-ICAM-_.jpg failed to parse"}},
        {"DOE_-IVUE-_.jpg", Entries{{"device", "IVUE"}},
         {X, "IVUE filename is missing fields", "ParseFileName: IVUE file DOE_-IVUE-_.jpg failed to parse"}},
        {"DOE_-GALILEI-_.jpg", Entries{{"device", "GALILEI"}},
         {X, "Galilei filename is missing fields", "ParseFileName: Galilei file DOE_-GALILEI-_.jpg failed to parse"}},
        {"DOE_-WAVESCAN-_.jpg", Entries{{"device", "WAVESCAN"}},
         {X, "Wavescan filename is missing fields", "ParseFileName: Wavescan file DOE_-WAVESCAN-_.jpg failed to parse"}},
        {"DOE_JANE_-FIREFLY-_.jpg", Entries{{"device", "Firefly"}},
         {X, "Firefly filename is missing fields", "ParseFileName: Firefly file DOE_JANE_-FIREFLY-_.jpg failed to parse"}},
        // Count reports carry the display name.
        {"4711_DOE_JANE_20210517_A_B_OD_C_-DRS-_.jpg", Entries{{"device", "DRS"}},
         {X, "ParseFileName: wrong number of fields", "4711_DOE_JANE_20210517_A_B_OD_C_-DRS-_"}},
        {"A_B_C_-DRS-PLUS-_.jpg", Entries{{"device", "DRS-PLUS"}},
         {X, "ParseFileName: wrong number of fields", "A_B_C_-DRS-PLUS-_"}},
        {"Patient_JANE_4711_OS_A_B_05-17-2021_C_D_E_9999_-DRS-PLUS-_.jpg", Entries{{"device", "DRS-PLUS"}},
         {X, "ParseFileName: malformed firstname - quick exam patient detected",
          "Patient_JANE_4711_OS_A_B_05-17-2021_C_D_E_9999_-DRS-PLUS-_"}},
        {"A_B-C_-EIDON-_.jpg", Entries{{"device", "EIDON"}},
         {X, "ParseFileName: wrong number of fields", "A_B-C_-EIDON-_"}},
        {"A_B_-VISUCAM-_.jpg", Entries{{"device", "VISUCAM"}},
         {X, "ParseFileName: wrong number of fields", "A_B_-VISUCAM-_"}},
        {"A_B_C_D_E_F_-OCTOPUS-_.jpg", Entries{{"device", "Octopus"}},
         {X, "ParseFileName: not enough fields", "A_B_C_D_E_F_-OCTOPUS-_"}},
        {"A_B_C_D_E_F_G_H_I_J_-OCTOPUS-_.jpg", Entries{{"device", "Octopus"}},
         {X, "ParseFileName: too many fields", "A_B_C_D_E_F_G_H_I_J_-OCTOPUS-_"}},
    };
    for (const auto& [name, expected, report] : cases) {
        SCOPED_TRACE(name);
        ClearLogs();
        const auto r = Extract(name);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->Entries(), *expected);
        EXPECT_EQ(Errors(), std::vector<ErrorEntry>{report});
        // A misfit is only logged. An alert here would mean the name had gone down the failure
        // path that the next test covers.
        EXPECT_TRUE(Alerts().empty());
    }
}

// In contrast to a misfit, a failure sends one alert and logs one AutoSave entry with a fixed
// description. Entries read before the failure stay in the record, which may be empty.
TEST_F(FileNameExtraction, AFailureAlertsAndLogsOnceAndKeepsWhatWasRead) {
    const std::vector<std::pair<std::string, Entries>> cases = {
        {"SMITH_JOHN_-extracted-_.jpg", Entries{{"device", "HFA"}}},
        {"E1_DOE_JANE_a_b_c_-CA800-_.jpg", Entries{{"device", "CA-800"}}},
        {"A_-LIPIVIEW-_.jpg", Entries{{"device", "Lipiview"}}},
        {"DOE_JANE_-CENTRICITY-_.jpg", Entries{}},
        {"A_B_C_D_E_F_-OCTOPUS-_05171980_12345.jpg", Entries{{"device", "Octopus"}}}, // no eye after the EMR id
        {"IMG_-OPTOS-_.tif", Entries{{"device", "Optos"}}},                   // the properties cannot be read
    };
    for (const auto& [name, expected] : cases) {
        SCOPED_TRACE(name);
        ClearLogs();
        const auto r = Extract(name);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->Entries(), expected);
        const auto alerts = Alerts();
        // The size is asserted, not just expected, because the checks below index the first
        // element.
        ASSERT_EQ(alerts.size(), 1u);
        // The expected text is built with the same FileReference call, so the reference format may
        // change freely, while the wording, the order of extension and reference, and the \r\n
        // line ends are fixed.
        EXPECT_NE(alerts[0].find("> *Autosave extraction failed*\r\n> File could not be read for its patient data: "
                                 "extension=" + std::filesystem::path(name).extension().string() + " fileRef=" +
                                 TalWinRT::OutboundText::FileReference(name) + "\r\n"),
                  std::string::npos)
            << alerts[0];
        EXPECT_NE(alerts[0].find("|:grey_exclamation:"), std::string::npos);
        const auto errors = Errors();
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].Category, ErrorCategory::AutoSave);
        // The exception text is only required to be non-empty, since it differs with the cause.
        EXPECT_FALSE(errors[0].Exception.empty());
        EXPECT_EQ(errors[0].Description, "Auto-Save Extraction Failed");
    }

    // A title that lacks the pieces it must hold fails the same way.
    mImage->Props = TalWinRT::ImageProperties{"Patient ID: 1 Patient Name: JOHN   Right Eye   5/17/2021 10:32:15 AM",
                                              std::nullopt};
    // The last case of the loop also left one alert and one error; without clearing, the counts of
    // one below would not hold.
    ClearLogs();
    const auto r = Extract("IMG_-OPTOS-_.tif");
    ASSERT_TRUE(r);
    // The title does contain an id, an eye and a date, but just one word for the patient name.
    // None of those pieces reaches the record; only the device remains.
    EXPECT_EQ(r->Entries(), (Entries{{"device", "Optos"}}));
    EXPECT_EQ(Alerts().size(), 1u);
    EXPECT_EQ(Errors().size(), 1u);
}

// The error log may be the cloud, which can be down; the failure path must still hand
// back what the convention read.
TEST_F(FileNameExtraction, AFailingErrorLogDoesNotCostTheRecord) {
    // Throws directly from the call, despite the Async name, so the exception surfaces inside the
    // failure path itself.
    struct ThrowingSink : TalWinRT::IErrorLogSink {
        void WriteToErrorLogAsync(const std::string&, const std::string&, const std::string&) override {
            throw std::runtime_error("error log unreachable");
        }
    };
    TalWinRT::Utils::SetErrorLogSink(std::make_shared<ThrowingSink>());
    ClearLogs();
    // Declared outside the macro because EXPECT_NO_THROW wraps its statement in a block, and the
    // record is inspected afterwards.
    std::optional<MetadataRecord> r;
    EXPECT_NO_THROW(r = Extract("SMITH_JOHN_-extracted-_.jpg"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Entries(), (Entries{{"device", "HFA"}}));
    // The alert goes out even though logging throws, so the one must not depend on the other
    // succeeding.
    EXPECT_EQ(Alerts().size(), 1u);
}

// Shortening depends on the working folder, because the limit applies to the whole path. The
// folder is a static member, so it is set before the calls and cleared at the end.
TEST_F(FileNameExtraction, ShortenFileNameKeepsTheTagAndFits) {
    DataExtraction::aWorkingFolder = std::filesystem::path("/w");
    // The third and fourth fields are emptied but their separators stay, so X_Y_ becomes __ and
    // the field positions after the name are unchanged.
    EXPECT_EQ(DataExtraction::ShortenFileName("SMITH_JOHN_X_Y_-CIRRUS-_.jpg", ".jpg"), "SMITH_JOHN___-CIRRUS-_.jpg");
    // This tag's fields are separated by ^ instead of _, and the result comes back in upper case.
    EXPECT_EQ(DataExtraction::ShortenFileName("Doe^Jane^X^Y_-stratus-_.jpg", ".jpg"), "DOE^JANE^^_-STRATUS-_.jpg");
    // With no separator between name parts there are no fields to empty, and the result is an
    // empty string.
    EXPECT_EQ(DataExtraction::ShortenFileName("SMITHJOHN_-CIRRUS-_.jpg", ".jpg"), "");

    // Any other tag: the name before the tag gives way until the working path fits.
    const auto folder = mDir.Path() / "working";
    // The length of this folder varies by machine, so the checks below measure the joined path
    // instead of expecting a fixed file name.
    DataExtraction::aWorkingFolder = folder;
    const std::string longName = std::string(300, 'a') + "_b_-hfa3-_.pdf";
    const std::string shortened = DataExtraction::ShortenFileName(longName, ".pdf");
    // Guards the subtraction below: a result shorter than the 12-character tail would wrap around
    // and make substr throw. Being strictly longer also proves that some of the name is left.
    ASSERT_GT(shortened.size(), std::string("_-hfa3-_.pdf").size());
    EXPECT_EQ(shortened.substr(shortened.size() - 12), "_-hfa3-_.pdf");
    EXPECT_EQ(shortened.substr(0, 10), std::string(10, 'a'));
    // Exactly 255, not merely at most: no more of the name is dropped than needed.
    EXPECT_EQ((folder / shortened).string().size(), 255u);

    // Multi-byte letters are cut whole, counted as one character each.
    const std::string wide = DataExtraction::ShortenFileName(std::string(300, 'x') + "\xC3\xA9\xC3\xA9" +
                                                                 std::string(300, 'y') + "_-topcon-_.jpg",
                                                             ".jpg");
    // Each \xC3\xA9 pair is one letter in UTF-8. A cut between the two bytes would leave a \xC3
    // without its \xA9 and make the counts differ.
    EXPECT_EQ(std::count(wide.begin(), wide.end(), '\xC3'), std::count(wide.begin(), wide.end(), '\xA9'));
    EXPECT_EQ(wide.substr(wide.size() - 14), "_-topcon-_.jpg");

    // A cirrus name still too long after two cuts is cut further, keeping its fields' tail empty.
    const std::string cirrus = DataExtraction::ShortenFileName(std::string(400, 'd') + "_J_X_Y_-CIRRUS-_.jpg", ".jpg");
    EXPECT_EQ(cirrus.substr(cirrus.size() - 16), "___-CIRRUS-_.jpg");
    // Only an upper bound is checked for this tag, unlike the exact 255 above.
    EXPECT_LE((folder / cirrus).string().size(), 255u);

    // This folder is 251 characters long and the separator makes 252, leaving 3 of 255. The tag
    // and extension alone need 12, so no part of the name can fit and a fixed name with the
    // extension is returned.
    DataExtraction::aWorkingFolder = std::filesystem::path("/" + std::string(250, 'w'));
    EXPECT_EQ(DataExtraction::ShortenFileName(std::string(300, 'a') + "_-hfa3-_.pdf", ".pdf"), "LONG_FILE_NAME.pdf");
    DataExtraction::aWorkingFolder = std::nullopt;
}

// Flattens each row to its folder name followed by its alternates, joined with |, so one
// comparison covers content and order. Adding, removing or moving a table row means changing this
// list too.
TEST(DeviceNamesHelper, TableRowsInOrder) {
    std::vector<std::string> rows;
    for (const auto& t : TalWinRT::DeviceNamesHelper::LoadDeviceTypes()) {
        // A row without a folder name would show up as (none) instead of as an empty text that is
        // easy to overlook.
        std::string row = t.SubFolderName.value_or("(none)");
        for (const auto& a : t.AlternateNames) row += "|" + a;
        EXPECT_FALSE(t.StandardName);
        rows.push_back(row);
    }
    EXPECT_EQ(rows, (std::vector<std::string>{"3doct|3d-oct|3d oct-1", "canon|cr-1|cr-2", "cirrus", "drs", "galilei",
                                              "hfa3|hfa 3", "iseries|i-series", "ivue", "lipiview", "nw400|nw-400",
                                              "octopus", "stratus", "visucam", "wavescan", "atlas", "matrix",
                                              "optos|daytona", "maestro", "triton", "kr1w|kr-1w|kr1-w",
                                              "drs-plus|drs plus", "eidon", "easyfield", "cirrus photo|cirrus-photo"}));
}

// A row is found when its folder name or an alternate occurs in the device name, ignoring case,
// and the folder name is returned: "HFA 3 Field Analyzer" contains the alternate "hfa 3" and gives
// "hfa3". Taking the first matching row would not do, because "cirrus" stands before "cirrus
// photo" in the table.
TEST(DeviceNamesHelper, SubFolderNameOfARegisteredDevice) {
    const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> cases = {
        {"Cirrus 5000", "cirrus"},
        {"Daytona P200T", "optos"},
        {"HFA 3 Field Analyzer", "hfa3"},
        {"Atlas 9000", "atlas"},
        {"i-Series 750", "iseries"},
        {"Canon CR-2 AF", "canon"},
        // The more specific name wins, so these devices' files get their own convention.
        {"Cirrus Photo 800", "cirrus photo"},
        {"CIRRUS-PHOTO", "cirrus photo"},
        {"DRS Plus", "drs-plus"},
        {"drs-plus 2", "drs-plus"},
        {"DRS", "drs"},
        {"Topography X", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& [name, expected] : cases) {
        SCOPED_TRACE(name.value_or("(none)"));
        EXPECT_EQ(TalWinRT::DeviceNamesHelper::GetDeviceSubfolderName(name), expected);
    }
    EXPECT_TRUE(TalWinRT::DeviceNamesHelper::DeviceNameMatchesSubFolderName("matrix", "matrix"));
    // The device name must contain the whole folder name; being a part of it does not count.
    EXPECT_FALSE(TalWinRT::DeviceNamesHelper::DeviceNameMatchesSubFolderName("matri", "matrix"));
}

TEST(DeviceNamesHelper, ARegisteredDeviceIsLookedUpByItsName) {
    // A device whose name was never set yields no folder instead of failing.
    TalWinRT::Device device;
    EXPECT_EQ(TalWinRT::DeviceNamesHelper::GetDeviceSubfolderName(device), std::nullopt);
    // The matching text stands at the end here, so a maker's name in front does not prevent the
    // match.
    device.Name = "Zeiss HFA 3";
    EXPECT_EQ(TalWinRT::DeviceNamesHelper::GetDeviceSubfolderName(device), "hfa3");
}

// Without a registered reader the image's own tags are read: a TIFF written by libtiff's
// tools with the description an Optos device writes, and a JPEG without any EXIF.
TEST_F(FileNameExtraction, OptosAndFireflyReadTheFilesOwnTagsWithoutSetUp) {
    DataExtraction::SetImagePropertiesReader(nullptr);
    const auto ppm = mDir / "pixels.ppm";
    {
        // The inner block closes the stream before the external tool opens the file; otherwise
        // buffered bytes might not be on disk yet.
        std::ofstream out(ppm, std::ios::binary);
        out << "P6\n2 2\n255\n";
        // Two by two pixels with three channels need 12 bytes; the values repeat 0, 40, 80.
        for (int i = 0; i < 12; ++i) out.put(static_cast<char>(40 * (i % 3)));
    }
    const auto tif = mDir / "IMG1_-OPTOS-_.tif";
    const std::string title = "Patient ID: 12345 Patient Name: JOHN SMITH   Left Eye   5/17/2021 10:32:15 AM";
    // Needs ppm2tiff and tiffset on the search path. A non-zero exit status stops the test here,
    // before a missing file could look like an extraction error.
    ASSERT_EQ(std::system(("ppm2tiff '" + ppm.string() + "' '" + tif.string() + "'").c_str()), 0);
    // Tag 270 is the TIFF ImageDescription field, which carries the title that is read back.
    ASSERT_EQ(std::system(("tiffset -s 270 '" + title + "' '" + tif.string() + "'").c_str()), 0);
    auto r = Extract(tif.filename().string());
    ASSERT_TRUE(r);
    // The values come from the title: the words after Patient Name become first and last name,
    // Left Eye becomes OS, and the time is taken as local time.
    EXPECT_EQ(r->Entries(), (Entries{{"device", "Optos"}, {"capturedate", Local(2021, 5, 17, 10, 32, 15)},
                                     {"firstname", "JOHN"}, {"lastname", "SMITH"}, {"emrid", "12345"}, {"eye", "OS"}}));

    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Qt::red);
    // The id and the other patient fields stand in the name itself; only the capture time would
    // have to come from the image.
    const auto jpg = mDir / "DOE_JANE_1980-05-17_4711_od__-FIREFLY-_.jpg";
    ASSERT_TRUE(image.save(QString::fromStdString(jpg.string()), "JPEG"));
    r = Extract(jpg.filename().string());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Get("capturedate"), std::nullopt);
    EXPECT_EQ(r->Get("emrid"), "4711");
    // A missing capture time is therefore not a failure: the entry has no value, the rest of the
    // record is kept and no alert is sent.
    EXPECT_TRUE(Alerts().empty());
}

// Both parsers must accept and reject the same texts; they differ only in how the parsed time
// becomes milliseconds, which the Dob and Local helpers mirror.
TEST_F(FileNameExtraction, DatesInNamesMustMatchTheWholeFormat) {
    using TalWinRT::FileNameRules;
    // Expected holds year, month, day, hour, minute and second, with the hour on the 24-hour
    // clock; nullopt means the text must be rejected.
    struct Case {
        const char* Text;
        const char* Format;
        std::optional<std::array<int, 6>> Expected;
    };
    // Accepted rows include 12:00:00 AM, which becomes hour 0, and 1:02:03 PM, which becomes 13.
    // Rejected rows cover a day missing from the calendar (29 February 2021), a missing leading
    // zero, extra characters at either end, a wrong separator, and hour 13 where the format asks
    // for a 12-hour value.
    const std::vector<Case> cases = {
        {"19800517", "yyyyMMdd", std::array{1980, 5, 17, 0, 0, 0}},
        {"19160207", "yyyyMMdd", std::array{1916, 2, 7, 0, 0, 0}},
        {"20210517103215", "yyyyMMddHHmmss", std::array{2021, 5, 17, 10, 32, 15}},
        {"05-17-2021", "MM-dd-yyyy", std::array{2021, 5, 17, 0, 0, 0}},
        {"5/7/2021 1:02:03 PM", "M/d/yyyy h:mm:ss tt", std::array{2021, 5, 7, 13, 2, 3}},
        {"12/31/2021 12:00:00 AM", "M/d/yyyy h:mm:ss tt", std::array{2021, 12, 31, 0, 0, 0}},
        {"29022020", "ddMMyyyy", std::array{2020, 2, 29, 0, 0, 0}},
        {"29022021", "ddMMyyyy", std::nullopt},
        {"1980-5-17", "yyyy-MM-dd", std::nullopt},
        {" 19800517", "yyyyMMdd", std::nullopt},
        {"198005170", "yyyyMMdd", std::nullopt},
        {"19801317", "yyyyMMdd", std::nullopt},
        {"1980/05/17", "yyyy-MM-dd", std::nullopt},
        {"5/7/2021 13:02:03 PM", "M/d/yyyy h:mm:ss tt", std::nullopt},
        {"", "yyyyMMdd", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Text) + " / " + c.Format);
        const auto dob = FileNameRules::TryDobMillis(c.Text, c.Format);
        const auto local = FileNameRules::TryLocalMillis(c.Text, c.Format);
        ASSERT_EQ(dob.has_value(), c.Expected.has_value());
        ASSERT_EQ(local.has_value(), c.Expected.has_value());
        // The assertions above have tied both results to Expected, so past this line all three
        // hold a value and can be dereferenced.
        if (!dob) continue;
        const auto& e = *c.Expected;
        EXPECT_EQ(std::to_string(*dob), Dob(e[0], static_cast<unsigned>(e[1]), static_cast<unsigned>(e[2]), e[3], e[4], e[5]));
        EXPECT_EQ(std::to_string(*local), Local(e[0], static_cast<unsigned>(e[1]), static_cast<unsigned>(e[2]), e[3], e[4], e[5]));
    }
}

} // namespace
