/*
 * Checks how device file names are turned into metadata records, one table of names per group of
 * conventions. ExpectAll passes each name to Extract and compares the whole record, so the order
 * of keys counts as well as their values. Three results have to be told apart throughout: no
 * record at all, a record holding little more than the device, and a record in which a key is
 * present without a value. Some conventions also read the image's title or date taken, which the
 * tests set through mImage before extracting.
 */
#include "FileNameTestKit.h"

#include "extraction/FieldCountNameConventions.h"

#include "support/ScopedTimeZone.h"

using namespace FileNameTest;

namespace {

// The dob expected from the NW400, Maestro and Triton names, which carry no date of birth of their
// own.
const std::string kFixedDob = "-3885360000000";

class FileNameConventions : public ExtractionTest {
protected:
    // Runs a table of names. An empty Expected means that the name must give no record, which is
    // stricter than a record with only a device. The trace names the file, since a failure inside
    // the loop would otherwise not show which case it belongs to.
    void ExpectAll(const std::vector<NameCase>& cases) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.FileName);
            const auto got = Extract(c.FileName);
            if (!c.Expected) {
                EXPECT_FALSE(got) << Describe(got);
                continue;
            }
            // Guards the dereference below. ASSERT returns from this helper only, so the remaining
            // names of the table are skipped while the calling test goes on.
            ASSERT_TRUE(got);
            EXPECT_EQ(got->Entries(), *c.Expected) << Describe(got);
        }
    }
};

// The number of parts between underscores selects the layout, and the empty text after the last
// underscore counts. A complete -extracted- name has eight; with five, the tag itself lands in
// emrid. HFA3 takes seven parts, or eight with an extra leading one that is ignored, and with nine
// keeps only the device. MATRIX takes eight without an EMR id and nine or eleven with one, while
// ten give no record. Escapes are undone after splitting, so E%5F1%25 becomes E_1%.
TEST_F(FileNameConventions, HfaMatrixAndOctNames) {
    // Unreadable dates are treated differently by each convention. HFA3 and MATRIX reject the
    // whole name, as for 1970-01-01 or month 13. Stratus, Cirrus and Huvitz keep the record and
    // leave out the key concerned. Eye texts are matched per convention too: after -extracted-
    // "left" gives OS but a single r gives OU. For Cirrus Photo the type O changes the device to
    // "Cirrus Photo - OCT".
    ExpectAll({
        // Names the processors build from extracted data keep their millisecond texts.
        {"SMITH_JOHN_-3885360000000_12345_OD_1621245135000_-extracted-_.jpg",
         Entries{{"device", "HFA"}, {"lastname", "SMITH"}, {"firstname", "JOHN"}, {"emrid", "12345"},
                 {"eye", "OD"}, {"dob", "-3885360000000"}, {"capturedate", "1621245135000"}}},
        {"SMITH_JOHN_-100_E1_left_200_-EXTRACTED-_.jpg",
         Entries{{"device", "HFA"}, {"lastname", "SMITH"}, {"firstname", "JOHN"}, {"emrid", "E1"},
                 {"eye", "OS"}, {"dob", "-100"}, {"capturedate", "200"}}},
        {"SMITH_JOHN_-100_E1_r_200_-extracted-_.jpg",
         Entries{{"device", "HFA"}, {"lastname", "SMITH"}, {"firstname", "JOHN"}, {"emrid", "E1"},
                 {"eye", "OU"}, {"dob", "-100"}, {"capturedate", "200"}}},
        // A "_" inside a value comes escaped by the processors. One that is not gives more
        // parts than the name's eight, and the name then names nobody rather than a patient
        // read from the neighbouring fields.
        {"O%5FBRIEN_MARY%5FANN_-100_E%5F1%25_OD_200_-extracted-_.jpg",
         Entries{{"device", "HFA"}, {"lastname", "O_BRIEN"}, {"firstname", "MARY_ANN"}, {"emrid", "E_1%"},
                 {"eye", "OD"}, {"dob", "-100"}, {"capturedate", "200"}}},
        {"O_BRIEN_MARY_-100_E1_OD_200_-extracted-_.jpg", Entries{{"device", "HFA"}}},
        {"SMITH_MARY_ANN_-100_E1_OD_200_-extracted-_.jpg", Entries{{"device", "HFA"}}},
        {"SMITH_JOHN_-100_E_1_OD_200_-extracted-_.jpg", Entries{{"device", "HFA"}}},
        // Exactly 5 parts: no capture date.
        {"SMITH_JOHN_-100_-extracted-_.jpg",
         Entries{{"device", "HFA"}, {"lastname", "SMITH"}, {"firstname", "JOHN"}, {"emrid", "-extracted-"},
                 {"eye", "OU"}, {"dob", "-100"}}},

        {"SMITH_JOHN_19500203_od_12345_-HFA3-_.pdf",
         Entries{{"device", "HFA"}, {"emrid", "12345"}, {"lastname", "SMITH"}, {"firstname", "JOHN"},
                 {"dob", Dob(1950, 2, 3)}, {"eye", "OD"}}},
        {"smith_SMITH_JOHN_19500203_OS_12345_-HFA3-_.pdf",
         Entries{{"device", "HFA"}, {"emrid", "12345"}, {"lastname", "SMITH"}, {"firstname", "JOHN"},
                 {"dob", Dob(1950, 2, 3)}, {"eye", "OS"}}},
        {"A_B_C_D_E_F_G_-HFA3-_.pdf", Entries{{"device", "HFA"}}},
        {"SMITH_JOHN_1970-01-01_OD_12345_-HFA3-_.pdf", std::nullopt},

        {"DOE_JANE_1950_02_03_OD_-MATRIX-_.pdf",
         Entries{{"device", "MATRIX"}, {"emrid", std::nullopt}, {"lastname", "DOE"}, {"firstname", "JANE"},
                 {"dob", Dob(1950, 2, 3)}, {"eye", "OD"}}},
        // Nine parts: the eye stands after the EMR id, not in the empty part after the tag.
        {"DOE_JANE_1980_05_17_4711_os_-MATRIX-_.pdf",
         Entries{{"device", "MATRIX"}, {"emrid", "4711"}, {"lastname", "DOE"}, {"firstname", "JANE"},
                 {"dob", Dob(1980, 5, 17)}, {"eye", "OS"}}},
        {"DOE_JANE_1980_05_17_4711_A_B_OD_-MATRIX-_.pdf",
         Entries{{"device", "MATRIX"}, {"emrid", "4711"}, {"lastname", "DOE"}, {"firstname", "JANE"},
                 {"dob", Dob(1980, 5, 17)}, {"eye", "OD"}}},
        {"DOE_JANE_1980_05_17_4711_A_OD_-MATRIX-_.pdf", std::nullopt}, // 10 parts
        {"DOE_JANE_1980_13_17_OD_-MATRIX-_.pdf", std::nullopt},

        {"DOE^JANE^Q^DR^JR^4711^19800517^F^20210517103215^OD^MACULA^2^THICKNESS^X_-STRATUS-_.jpg",
         Entries{{"device", "Stratus"}, {"lastname", "DOE"}, {"firstname", "JANE"}, {"middlename", "Q"},
                 {"prefix", "DR"}, {"suffix", "JR"}, {"emrid", "4711"}, {"sex", "F"}, {"eye", "OD"},
                 {"scantype", "MACULA"}, {"pages", "2"}, {"analysis", "THICKNESS"}, {"dob", Dob(1980, 5, 17)},
                 {"capturedate", Local(2021, 5, 17, 10, 32, 15)}}},
        {"DOE^JANE^Q^DR^JR^4711^1980-05-17^F^2021-05-17^OD^MACULA^2^THICKNESS^X_-STRATUS-_.jpg",
         Entries{{"device", "Stratus"}, {"lastname", "DOE"}, {"firstname", "JANE"}, {"middlename", "Q"},
                 {"prefix", "DR"}, {"suffix", "JR"}, {"emrid", "4711"}, {"sex", "F"}, {"eye", "OD"},
                 {"scantype", "MACULA"}, {"pages", "2"}, {"analysis", "THICKNESS"}}},

        {"DOE_JANE_Q_4711_19800517_F_MAC_20210517103215_OD_-CIRRUS-_.jpg",
         Entries{{"device", "Cirrus"}, {"lastname", "DOE"}, {"firstname", "JANE"}, {"middlename", "Q"},
                 {"emrid", "4711"}, {"dob", Dob(1980, 5, 17)}, {"sex", "F"}, {"type", "MAC"}, {"eye", "OD"},
                 {"capturedate", Local(2021, 5, 17, 10, 32, 15)}}},
        {"DOE_JANE_Q_4711_1980_F_MAC_20210517_OD_-Huvitz-_.jpg",
         Entries{{"device", "Huvitz"}, {"lastname", "DOE"}, {"firstname", "JANE"}, {"middlename", "Q"},
                 {"emrid", "4711"}, {"sex", "F"}, {"type", "MAC"}, {"eye", "OD"}}},

        {"4711_DOE_JANE_19800517_20210517_OD_BSCAN_-CIRRUS PHOTO-_.jpg",
         Entries{{"lastname", "DOE"}, {"firstname", "JANE"}, {"emrid", "4711"}, {"dob", Dob(1980, 5, 17)},
                 {"type", "BSCAN"}, {"device", "Cirrus Photo"}, {"eye", "OD"}, {"capturedate", Local(2021, 5, 17)}}},
        {"4711_DOE_JANE_19800517_20210517_OS_O_-CIRRUS PHOTO-_.jpg",
         Entries{{"lastname", "DOE"}, {"firstname", "JANE"}, {"emrid", "4711"}, {"dob", Dob(1980, 5, 17)},
                 {"type", "O"}, {"device", "Cirrus Photo - OCT"}, {"eye", "OS"}, {"capturedate", Local(2021, 5, 17)}}},
    });
}

TEST_F(FileNameConventions, DatesOfBirthAreTheWrittenDayInEveryZone) {
    // One written date of birth, 1980-05-17, through every convention that carries one.
    mImage->Props = TalWinRT::ImageProperties{"", TalWinRT::ImageDateTaken{2021, 5, 17, 10, 32, 15}};
    // The same day appears as 19800517, 1980_05_17, 1980-05-17, 05171980, 05-17-1980 and 17051980,
    // and for KR1W as 5171980, without the leading zero of the month. Names tagged -extracted- are
    // not in the list because they carry milliseconds and not a written date.
    const char* names[] = {
        "SMITH_JOHN_19800517_od_12345_-HFA3-_.pdf",
        "smith_SMITH_JOHN_19800517_OS_12345_-HFA3-_.pdf",
        "DOE_JANE_1980_05_17_4711_os_-MATRIX-_.pdf",
        "DOE^JANE^Q^DR^JR^4711^19800517^F^20210517103215^OD^MACULA^2^THICKNESS^X_-STRATUS-_.jpg",
        "DOE_JANE_Q_4711_19800517_F_MAC_20210517103215_OD_-CIRRUS-_.jpg",
        "4711_DOE_JANE_19800517_20210517_OD_BSCAN_-CIRRUS PHOTO-_.jpg",
        "4711_DOE_JANE_Q_A_B_C_2021-05-17_D_E_F_1980-05-17_-ICAM-_.jpg",
        "4711_DOE_JANE_Q_A_B_l_2021-05-17_D_E_1980-05-17_-IVUE-_.jpg",
        "DOE_JANE_1980-05-17_4711_od__-FIREFLY-_.jpg",
        "(DOE)(JANE)(_)(1980-05-17)(X)(2021-05-17)(Y)(Z)(W)_-EyeRes-_.jpg",
        "5171980.JANE.DOE_20210517_X_Y_r_-KR1W-_.jpg",
        "E1_DOE_JANE_a_b_c_05_17_1980_od__-CA-800-_06_01_2021.jpg",
        "DOE_JANE_17051980_4711_left_17052021_-EASYFIELD-_.jpg",
        "4711_DOE_JANE_19800517_20210517_OD_00.01.23.456_A_-VISUCAM-_.jpg",
        "12345_DOE_JANE_19800517_X_PAGE1_-LIPIVIEW-_.jpg",
        "DOE_JANE_05171980_12345_06012021_OS_X_-OCTOPUS-_.jpg",
        "DOE_JANE_Q_19800517_X_4711_OD_-CENTRICITY-_.jpg",
        "DOE_JANE_Q_05-17-1980_X_4711_OD_-CENTRICITY-_.jpg",
    };
    for (const char* zone : {"PST8", "UTC0", "EET-2", "AEST-10"}) {
        // The zone must be set before Extract runs. If a convention took local midnight instead of
        // the written day, at least three of the four zones would give a different number.
        TestKit::ScopedTimeZone tz(zone);
        for (const char* name : names) {
            SCOPED_TRACE(std::string(zone) + " " + name);
            const auto got = Extract(name);
            ASSERT_TRUE(got);
            EXPECT_EQ(got->Get("dob"), Dob(1980, 5, 17)) << Describe(got);
        }
    }
    EXPECT_TRUE(Errors().empty());
}

// These conventions take each value from a fixed position. A date in another form drops its key
// and nothing else: ICAM does not read 17-05-2021, and IVUE does not read 1980-5-17 because the
// month lacks its zero.
TEST_F(FileNameConventions, FixedFieldNames) {
    // The IVUE, GALILEI and WAVESCAN cases accept a single letter for the eye, l for OS and R for
    // OD, and an unknown x becomes OU. EyeRes splits at parentheses and needs nine groups; with
    // eight only the device is kept. Its "(_)" stands for an empty EMR id, so that key is present
    // without a value.
    ExpectAll({
        {"4711_DOE_JANE_Q_A_B_C_2021-05-17_D_E_F_1980-05-17_-ICAM-_.jpg",
         Entries{{"device", "ICAM"}, {"capturedate", Local(2021, 5, 17)}, {"lastname", "DOE"}, {"firstname", "JANE"},
                 {"middlename", "Q"}, {"emrid", "4711"}, {"dob", Dob(1980, 5, 17)}}},
        {"4711_DOE_JANE_Q_A_B_C_17-05-2021_D_E_F_1980-05-17_-ICAM-_.jpg",
         Entries{{"device", "ICAM"}, {"lastname", "DOE"}, {"firstname", "JANE"}, {"middlename", "Q"},
                 {"emrid", "4711"}, {"dob", Dob(1980, 5, 17)}}},
        {"4711_DOE_JANE_Q_A_B_l_2021-05-17_D_E_1980-05-17_-IVUE-_.jpg",
         Entries{{"device", "IVUE"}, {"capturedate", Local(2021, 5, 17)}, {"lastname", "DOE"}, {"firstname", "JANE"},
                 {"middlename", "Q"}, {"emrid", "4711"}, {"dob", Dob(1980, 5, 17)}, {"eye", "OS"}}},
        {"4711_DOE_JANE_Q_A_B_x_2021-05-17_D_E_1980-5-17_-IVUE-_.jpg",
         Entries{{"device", "IVUE"}, {"capturedate", Local(2021, 5, 17)}, {"lastname", "DOE"}, {"firstname", "JANE"},
                 {"middlename", "Q"}, {"emrid", "4711"}, {"eye", "OU"}}},
        {"DOE_JANE_R_X_4711_-GALILEI-_.jpg",
         Entries{{"device", "GALILEI"}, {"lastname", "DOE"}, {"firstname", "JANE"}, {"emrid", "4711"}, {"eye", "OD"}}},
        {"DOE_JANE_4711_l_-WAVESCAN-_.jpg",
         Entries{{"device", "WAVESCAN"}, {"lastname", "DOE"}, {"firstname", "JANE"}, {"emrid", "4711"}, {"eye", "OS"}}},
        {"(DOE)(JANE)(_)(1980-05-17)(X)(2021-05-17)(Y)(Z)(W)_-EyeRes-_.jpg",
         Entries{{"device", "EyeRes"}, {"firstname", "JANE"}, {"lastname", "DOE"}, {"emrid", std::nullopt},
                 {"eye", "OU"}, {"dob", Dob(1980, 5, 17)}, {"capturedate", Local(2021, 5, 17)}}},
        {"(DOE)(JANE)(_)(1980-05-17)(X)(Y)(Z)(W)_-EyeRes-_.jpg", Entries{{"device", "EyeRes"}}},
    });
}

TEST_F(FileNameConventions, OptosReadsTheImageTitleOfTifFilesOnly) {
    // The Optos name itself says nothing about the patient; id, name, eye and capture time are all
    // cut out of this title. The text after AM, here a backslash and a path, must not disturb the
    // time.
    mImage->Props = TalWinRT::ImageProperties{
        "Patient ID: 12345 Patient Name: JOHN SMITH   Right Eye   5/17/2021 10:32:15 AM\\C:\\export\\x", std::nullopt};
    // Only the extension .tif is accepted, and .tiff is refused like .jpg. The .TIF case further
    // down shows that upper case makes no difference.
    ExpectAll({
        {"IMG1_-OPTOS-_.tif",
         Entries{{"device", "Optos"}, {"capturedate", Local(2021, 5, 17, 10, 32, 15)}, {"firstname", "JOHN"},
                 {"lastname", "SMITH"}, {"emrid", "12345"}, {"eye", "OD"}}},
        {"IMG1_-OPTOS-_.jpg", std::nullopt},
        {"IMG1_-OPTOS-_.tiff", std::nullopt},
    });
    EXPECT_TRUE(Errors().empty());

    // The refusal is the same with the flag set, but now it is also logged. Before this line the
    // same .jpg name left Errors() empty.
    TalWinRT::App::aDebug = true;
    EXPECT_FALSE(Extract("IMG1_-OPTOS-_.jpg"));
    EXPECT_EQ(Errors(), (std::vector<ErrorEntry>{{TalWinRT::ErrorCategory::DataExtraction, "Optos file must be TIF",
                                                   "Optos file must be TIF"}}));

    // Covers the afternoon and a dirty end: 1:05:00 PM must become 13:05:00 although an X and a
    // second line follow directly.
    mImage->Props->Title = "Patient ID: 12345 Patient Name: JOHN SMITH   Left Eye   9/1/2021 1:05:00 PMX\r\nmore";
    ExpectAll({{"IMG1_-OPTOS-_.TIF",
                Entries{{"device", "Optos"}, {"capturedate", Local(2021, 9, 1, 13, 5, 0)}, {"firstname", "JOHN"},
                        {"lastname", "SMITH"}, {"emrid", "12345"}, {"eye", "OS"}}}});
    // A title without the expected pattern is no error. The record is still produced, with the
    // device alone.
    mImage->Props->Title = "Scan of the right eye";
    ExpectAll({{"IMG1_-OPTOS-_.tif", Entries{{"device", "Optos"}}}});
}

TEST_F(FileNameConventions, FireflyCaptureTimeFromDateTakenElseFromTheName) {
    // Date taken and name disagree on purpose: 10:32:15 here and 093000 in the name. The expected
    // capturedate shows that the image wins.
    mImage->Props = TalWinRT::ImageProperties{"", TalWinRT::ImageDateTaken{2021, 5, 17, 10, 32, 15}};
    ExpectAll({
        {"DOE_JANE_1980-05-17_4711_od_093000_-FIREFLY-_.jpg",
         Entries{{"device", "Firefly"}, {"lastname", "DOE"}, {"firstname", "JANE"}, {"emrid", "4711"},
                 {"dob", Dob(1980, 5, 17)}, {"eye", "OD"}, {"capturedate", Local(2021, 5, 17, 10, 32, 15)}}},
    });

    mImage->Props->DateTaken.reset();
    // Without a date taken the name supplies only a time of day, which is put on the current local
    // day. The expected value therefore has to be built from today's date.
    const std::time_t now = std::time(nullptr);
    std::tm today{};
    localtime_r(&now, &today);
    // 093000 is read as 9:30:00. The time needs all six digits, so 0930 and an empty part both
    // leave capturedate present without a value. The dotted date of birth does the same to dob,
    // unlike ICAM and IVUE, which drop the key.
    ExpectAll({
        {"DOE_JANE_17.05.1980_4711_l_093000_-FIREFLY-_.jpg",
         Entries{{"device", "Firefly"}, {"lastname", "DOE"}, {"firstname", "JANE"}, {"emrid", "4711"},
                 {"dob", std::nullopt}, {"eye", "OS"},
                 {"capturedate", Local(today.tm_year + 1900, today.tm_mon + 1, today.tm_mday, 9, 30, 0)}}},
        {"DOE_JANE_1980-05-17_4711_od__-FIREFLY-_.jpg",
         Entries{{"device", "Firefly"}, {"lastname", "DOE"}, {"firstname", "JANE"}, {"emrid", "4711"},
                 {"dob", Dob(1980, 5, 17)}, {"eye", "OD"}, {"capturedate", std::nullopt}}},
        {"DOE_JANE_1980-05-17_4711_od_0930_-FIREFLY-_.jpg",
         Entries{{"device", "Firefly"}, {"lastname", "DOE"}, {"firstname", "JANE"}, {"emrid", "4711"},
                 {"dob", Dob(1980, 5, 17)}, {"eye", "OD"}, {"capturedate", std::nullopt}}},
    });
}

// Names that lack the expected parts are accepted quietly and give what can be read. NW400 takes
// the patient from one part with a blank or from two parts: "JOHN SMITH" splits into first and
// last name, but "JOHN Q SMITH" has three words and leaves only the device. A KR1W name needs
// birth date, first and last name joined by dots, so 5171980.JANE also gives the device alone.
TEST_F(FileNameConventions, QuietShapeNames) {
    // Date order and eye spelling belong to the device. Maestro reads 05172021 as month first,
    // whereas Triton wants 20210517 and gets no capture date from 05172021. EasyField writes the
    // day first, so 17051980 is 17 May. A small r means OD for KR1W but is unknown to Maestro and
    // 3DOCT, which answer OU. EasyField passes the eye on in upper case as LEFT and does not turn
    // it into OS.
    ExpectAll({
        {"JOHN SMITH_X_12345_Y_R_Z_-NW400-_.jpg",
         Entries{{"device", "NW400"}, {"firstname", "JOHN"}, {"lastname", "SMITH"}, {"emrid", "12345"},
                 {"eye", "OD"}, {"dob", kFixedDob}}},
        {"JOHN Q SMITH_X_12345_Y_R_Z_-NW400-_.jpg", Entries{{"device", "NW400"}}},
        {"JOHN_SMITH_X_12345_Y_l_Z_-NW400-_.jpg",
         Entries{{"device", "NW400"}, {"firstname", "JOHN"}, {"lastname", "SMITH"}, {"emrid", "12345"},
                 {"eye", "OS"}, {"dob", kFixedDob}}},
        {"A_B_C_D_E_-NW400-_.jpg", Entries{{"device", "NW400"}, {"eye", "OU"}, {"dob", kFixedDob}}},
        {"A_B_C_-NW400-_.jpg", Entries{{"device", "NW400"}}},

        {"A_B_C_D_-MAESTRO-_.jpg", Entries{{"device", "Maestro"}}},
        {"4711_JANE_DOE_05172021_X_Y_R_-MAESTRO-_.jpg",
         Entries{{"device", "Maestro"}, {"emrid", "4711"}, {"firstname", "JANE"}, {"lastname", "DOE"},
                 {"eye", "OD"}, {"capturedate", Local(2021, 5, 17)}, {"dob", kFixedDob}}},
        {"4711_JANE_DOE_05172021_X_Y_r_-MAESTRO-_.jpg",
         Entries{{"device", "Maestro"}, {"emrid", "4711"}, {"firstname", "JANE"}, {"lastname", "DOE"},
                 {"eye", "OU"}, {"capturedate", Local(2021, 5, 17)}, {"dob", kFixedDob}}},
        {"4711_JANE_DOE_05172021_X_Y_LEFT_-TRITON-_.jpg",
         Entries{{"device", "Triton"}, {"emrid", "4711"}, {"firstname", "JANE"}, {"lastname", "DOE"},
                 {"eye", "OS"}, {"capturedate", std::nullopt}, {"dob", kFixedDob}}},
        {"4711_JANE_DOE_20210517_X_Y_L_-TRITON-_.jpg",
         Entries{{"device", "Triton"}, {"emrid", "4711"}, {"firstname", "JANE"}, {"lastname", "DOE"},
                 {"eye", "OS"}, {"capturedate", Local(2021, 5, 17)}, {"dob", kFixedDob}}},

        {"5171980.JANE.DOE_20210517_X_Y_r_-KR1W-_.jpg",
         Entries{{"device", "KR1-w"}, {"firstname", "JANE"}, {"lastname", "DOE"}, {"eye", "OD"},
                 {"capturedate", Local(2021, 5, 17)}, {"dob", Dob(1980, 5, 17)}, {"emrid", std::nullopt}}},
        {"517198.JANE.DOE_2021-05-17_X_Y_left_KR-1W_.jpg",
         Entries{{"device", "KR1-w"}, {"firstname", "JANE"}, {"lastname", "DOE"}, {"eye", "OS"},
                 {"capturedate", std::nullopt}, {"dob", std::nullopt}, {"emrid", std::nullopt}}},
        {"5171980.JANE_20210517_X_Y_r_-KR1W-_.jpg", Entries{{"device", "KR1-w"}}},

        // p10 set: the eye becomes OU and the capture date moves one part right.
        {"E1_DOE_JANE_a_b_c_05_17_1980_od_X_-CA800-_y_06_01_2021.jpg",
         Entries{{"device", "CA-800"}, {"firstname", "JANE"}, {"lastname", "DOE"}, {"emrid", "E1"}, {"eye", "OU"},
                 {"capturedate", Local(2021, 6, 1)}, {"dob", Dob(1980, 5, 17)}}},
        {"E1_DOE_JANE_a_b_c_05_17_1980_od__-CA-800-_06_01_2021.jpg",
         Entries{{"device", "CA-800"}, {"firstname", "JANE"}, {"lastname", "DOE"}, {"emrid", "E1"}, {"eye", "OD"},
                 {"capturedate", Local(2021, 6, 1)}, {"dob", Dob(1980, 5, 17)}}},

        {"4711_X_20210517_Y_r_JANE_DOE_-3DOCT-_.jpg",
         Entries{{"device", "3D-OCT"}, {"firstname", "JANE"}, {"lastname", "DOE"}, {"emrid", "4711"},
                 {"eye", "OU"}, {"capturedate", Local(2021, 5, 17)}}},
        {"4711_X_2021_Y_right_JANE_DOE_-3DOCT-_.jpg",
         Entries{{"device", "3D-OCT"}, {"firstname", "JANE"}, {"lastname", "DOE"}, {"emrid", "4711"},
                 {"eye", "OD"}, {"capturedate", std::nullopt}}},
        {"DOE_JANE_17051980_4711_left_17052021_-EASYFIELD-_.jpg",
         Entries{{"device", "EasyField"}, {"firstname", "JANE"}, {"lastname", "DOE"}, {"emrid", "4711"},
                 {"eye", "LEFT"}, {"capturedate", Local(2021, 5, 17)}, {"dob", Dob(1980, 5, 17)}}},
    });
    // No name in the table may raise an error or an alert, including those that gave only a
    // device.
    EXPECT_TRUE(Errors().empty());
    EXPECT_TRUE(Alerts().empty());
}

// The number of parts decides where the fields stand. The short DRS-PLUS form starts with the EMR
// id and keeps the eye as written, so od stays od. The long form starts with the last name and
// takes the id from the third part, or from the last part before the tag if the third is empty:
// 4711 is preferred and 9999 fills in. EIDON also has a form split at hyphens, where the date
// covers three parts and the T10 after the day is cut off.
TEST_F(FileNameConventions, FieldCountNames) {
    ExpectAll({
        {"4711_DOE_JANE_20210517_A_B_OD_C_D_-DRS-_.jpg",
         Entries{{"device", "DRS"}, {"firstname", "JANE"}, {"lastname", "DOE"}, {"emrid", "4711"}, {"eye", "OD"},
                 {"capturedate", Local(2021, 5, 17)}}},
        {"4711_DOE_JANE_2021_A_B_od_C_D_-DRS-PLUS-_.jpg",
         Entries{{"device", "DRS-PLUS"}, {"firstname", "JANE"}, {"lastname", "DOE"}, {"emrid", "4711"},
                 {"eye", "od"}, {"capturedate", std::nullopt}}},
        {"DOE_JANE__OS_A_B_05-17-2021_C_D_E_9999_-DRS-PLUS-_.jpg",
         Entries{{"device", "DRS-PLUS"}, {"firstname", "JANE"}, {"lastname", "DOE"}, {"emrid", "9999"},
                 {"eye", "OS"}, {"capturedate", Local(2021, 5, 17)}}},
        {"DOE_JANE_4711_OS_A_B_05-17-2021_C_D_E_9999_-DRS-PLUS-_.jpg",
         Entries{{"device", "DRS-PLUS"}, {"firstname", "JANE"}, {"lastname", "DOE"}, {"emrid", "4711"},
                 {"eye", "OS"}, {"capturedate", Local(2021, 5, 17)}}},

        {"4711_DOE_JANE_20210517_A_B_OS_C_D_-EIDON-_.jpg",
         Entries{{"device", "EIDON"}, {"firstname", "JANE"}, {"lastname", "DOE"}, {"emrid", "4711"}, {"eye", "OS"},
                 {"capturedate", Local(2021, 5, 17)}}},
        {"DOE-JANE-4711-a-b-c-d-left-e-f-2021-05-17T10-g-h-i-j_-EIDON-_.jpg",
         Entries{{"device", "EIDON"}, {"firstname", "JANE"}, {"lastname", "DOE"}, {"emrid", "4711"}, {"eye", "OS"},
                 {"capturedate", Local(2021, 5, 17)}}},

        {"4711_DOE_JANE_19800517_20210517_OD_00.01.23.456_A_-VISUCAM-_.jpg",
         Entries{{"device", "VISUCAM"}, {"fatime", "00:01:23"}, {"firstname", "JANE"}, {"lastname", "DOE"},
                 {"dob", Dob(1980, 5, 17)}, {"emrid", "4711"}, {"eye", "OD"}, {"capturedate", Local(2021, 5, 17)}}},
        {"4711_DOE_JANE_19800517_20210517_OD_0001_A_-VISUCAM-_.jpg", Entries{{"device", "VISUCAM"}}},
        {"4711_DOE_JANE_1980_20210517_OS_A_-visucam-_.jpg",
         Entries{{"device", "VISUCAM"}, {"firstname", "JANE"}, {"lastname", "DOE"}, {"dob", std::nullopt},
                 {"emrid", "4711"}, {"eye", "OS"}, {"capturedate", Local(2021, 5, 17)}}},

        {"12345_DOE_JANE_19800517_X_PAGE1_-LIPIVIEW-_.jpg",
         Entries{{"device", "Lipiview"}, {"firstname", "JANE"}, {"lastname", "DOE"}, {"emrid", "12345"},
                 {"dob", Dob(1980, 5, 17)}, {"eye", "OU"}}},
        {"X_DOE_JANE_19800517_-LIPIVIEW-_.jpg",
         Entries{{"device", "Lipiview"}, {"firstname", "JANE"}, {"lastname", "DOE"}, {"emrid", std::nullopt},
                 {"dob", Dob(1980, 5, 17)}, {"eye", "OU"}}},
        {"4711_DOE_JANE_19800517_OS_-LIPIVIEW-_.jpg",
         Entries{{"device", "Lipiview"}, {"firstname", "JANE"}, {"lastname", "DOE"}, {"emrid", "4711"},
                 {"dob", Dob(1980, 5, 17)}, {"eye", "OS"}}},
        // Known: "PAGE" is case-sensitive, so a lower-case page part shifts every field.
        {"12345_DOE_JANE_19800517_X_page1_-LIPIVIEW-_.jpg",
         Entries{{"device", "Lipiview"}, {"firstname", "19800517"}, {"lastname", "JANE"}, {"emrid", "DOE"},
                 {"eye", "OU"}}},

        {"DOE_JANE_05171980_12345_06012021_OS_X_-OCTOPUS-_.jpg",
         Entries{{"device", "Octopus"}, {"firstname", "DOE"}, {"lastname", "JANE"}, {"capturedate", Local(2021, 6, 1)},
                 {"emrid", "12345"}, {"dob", Dob(1980, 5, 17)}, {"eye", "OS"}}},
        {"DOE_MARY_JANE_05171980_12345_0601_od_-OCTOPUS-_.jpg",
         Entries{{"device", "Octopus"}, {"firstname", "MARY JANE"}, {"lastname", "DOE"}, {"capturedate", std::nullopt},
                 {"emrid", "12345"}, {"dob", Dob(1980, 5, 17)}, {"eye", "OD"}}},
        {"A_B_C_D_E_F_G_-OCTOPUS-_.jpg", Entries{{"device", "Octopus"}}},
        // Known: with an unreadable date of birth the search settles on the capture date.
        {"DOE_JANE_1980-05-17_12345_06012021_OS_X_-OCTOPUS-_.jpg",
         Entries{{"device", "Octopus"}, {"firstname", "1980-05-17 12345"}, {"lastname", "DOE JANE"},
                 {"capturedate", std::nullopt}, {"emrid", "OS"}, {"dob", Dob(2021, 6, 1)}, {"eye", "OU"}}},

        // No device key; the written date of birth is stored as milliseconds like every other.
        {"DOE_JANE_Q_19800517_X_4711_OD_-CENTRICITY-_.jpg",
         Entries{{"lastname", "DOE"}, {"firstname", "JANE"}, {"middlename", "Q"}, {"dob", Dob(1980, 5, 17)},
                 {"emrid", "4711"}, {"eye", "OD"}}},
        {"DOE_JANE_Q_05-17-1980_X_4711_OD_-CENTRICITY-_.jpg",
         Entries{{"lastname", "DOE"}, {"firstname", "JANE"}, {"middlename", "Q"}, {"dob", Dob(1980, 5, 17)},
                 {"emrid", "4711"}, {"eye", "OD"}}},
        // Only a text that is no date in these forms gives none.
        {"DOE_JANE_Q_1980-05-17_X_4711_OD_-CENTRICITY-_.jpg",
         Entries{{"lastname", "DOE"}, {"firstname", "JANE"}, {"middlename", "Q"}, {"dob", std::nullopt},
                 {"emrid", "4711"}, {"eye", "OD"}}},
        {"DOE_JANE_Q_17-05-1980_X_4711_OD_-CENTRICITY-_.jpg",
         Entries{{"lastname", "DOE"}, {"firstname", "JANE"}, {"middlename", "Q"}, {"dob", std::nullopt},
                 {"emrid", "4711"}, {"eye", "OD"}}},
    });
    EXPECT_TRUE(Errors().empty());
}

// A slash cannot be part of a file name on disk, but the convention reads the name as the
// device wrote it.
TEST_F(FileNameConventions, CentricityReadsTheSlashedDateOfBirth) {
    // The convention is called directly because Extract starts from a file name, in which the
    // slashes would act as directory separators. The name and the extension therefore have to be
    // filled in by hand, already separated.
    TalWinRT::FileNameInput in;
    in.DisplayName = "DOE_JANE_Q_05/17/1980_X_4711_OD_-CENTRICITY-_";
    in.FileType = ".JPG";
    TalWinRT::MetadataRecord record;
    // The function reports success by its result and writes into the record passed in, so the
    // result is checked before dob is read.
    ASSERT_TRUE(TalWinRT::FieldCountNameConventions::Centricity(in, record));
    EXPECT_EQ(record.Get("dob"), Dob(1980, 5, 17));
}

} // namespace
