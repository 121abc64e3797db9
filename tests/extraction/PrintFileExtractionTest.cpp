/*
 * Checks the reading of printer files in layers: name splitting, validation and field cutting are
 * called directly, while the fixture's tests write small files from hand-built escape sequences
 * and run the whole extraction over them. Expected pages are ordered entry lists, so the order of
 * the keys counts as much as their values. Dates of birth are expected as UTC and capture dates as
 * local time, so the tests that compare capture dates first set the zone two hours east that
 * Local() assumes.
 */
#include "FileNameTestKit.h"

#include "extraction/InvalidDataException.h"
#include "model/RecordingErrorLogSink.h"
#include "support/ScopedTimeZone.h"

#include <fstream>

using namespace FileNameTest;
using TalWinRT::DataExtraction;
using TalWinRT::IndexedMetadataRecord;
using TalWinRT::InvalidDataException;

namespace {

// Kept apart from the text after it: in a single literal, "\x1bE" would take the E as one more hex
// digit.
const std::string ESC = "\x1b";
// The first line that lets a file through; with 12 in place of 13 the extraction gives no result.
const std::string kLayout = ESC + "E" + ESC + "*c13D" + ESC + "&l0O";

// Header lines as the analysers print them: each label behind its cursor command.
std::string NameLine(const std::string& name) { return ESC + "&a120h80V" + ESC + "(s0B6HName: " + name + ESC + "&a0R"; }
std::string IdLine(const std::string& id) { return ESC + "&a120h95V1HID: " + id + ESC + "&a0R"; }
std::string DobLine(const std::string& dob) { return ESC + "&a420h95V1HDOB: " + dob + ESC + "(13X" + ESC + "&a0R"; }
// Unlike the name, ID and DOB lines, the eye and date lines have no closing command, so the value
// runs to the end of the line.
std::string EyeLine(const std::string& eye) { return ESC + "&a620h95V1HEye: " + eye; }
std::string DateLine(const std::string& date) { return ESC + "&a620h80V4HDate: " + date; }

class PrintFileExtraction : public ::testing::Test {
protected:
    void SetUp() override {
        TalWinRT::Utils::SetErrorLogSink(mSink);
        TalWinRT::App::aDebug = false;
    }
    void TearDown() override {
        // Waits before the sink is taken away, so that a report started by this test still lands
        // in this test's sink.
        TalWinRT::Utils::WaitForStartedErrorLogs();
        TalWinRT::Utils::SetErrorLogSink(nullptr);
        TalWinRT::App::aDebug = false;
    }

    // The last line gets no line ending, so an empty list gives an empty file. The running number
    // keeps files written by one test apart.
    std::filesystem::path Write(const std::vector<std::string>& lines, const std::string& eol = "\r\n") {
        const auto path = mDir.Path() / ("print" + std::to_string(++mFiles) + ".PRN");
        // Binary mode keeps the bytes as given, which the tests with LF or CR alone depend on.
        std::ofstream out(path, std::ios::binary);
        for (size_t i = 0; i < lines.size(); ++i) out << lines[i] << (i + 1 < lines.size() ? eol : "");
        return path;
    }
    std::optional<IndexedMetadataRecord> Extract(const std::vector<std::string>& lines) {
        return DataExtraction::ExtractPrnData(Write(lines));
    }
    std::vector<TalWinRT::ErrorLogEntry> Logged() {
        TalWinRT::Utils::WaitForStartedErrorLogs();
        return mSink->Entries();
    }

    TestKit::TempDir mDir;
    int mFiles = 0;
    std::shared_ptr<TalWinRT::RecordingErrorLogSink> mSink = std::make_shared<TalWinRT::RecordingErrorLogSink>();
};

// Lists the keys in the order validation must give them, with the raw "name" replaced by its three
// parts. Passing {} means a key without a value, which differs from "", a value that is empty.
Entries Page(Value first, Value middle, Value last, Value emrid, Value dob, Value eye, Value capture) {
    return {{"firstname", first}, {"middlename", middle}, {"lastname", last}, {"emrid", emrid},
            {"dob", dob},         {"eye", eye},           {"capturedate", capture}};
}

TEST(PrintFileNames, PatientNamesSplitAtTheFirstCommaOrIntoWords) {
    using List = std::optional<std::vector<std::string>>;
    // With a comma, the text before it stays as it is, trailing blank included, and at most two
    // words after it are kept, so SMITH and the X behind a second comma are dropped. Without a
    // comma the words keep their written order.
    const std::vector<std::pair<Value, List>> cases = {
        {"DOE, JOHN A", List{{"DOE", "JOHN", "A"}}},
        {"DOE,JOHN", List{{"DOE", "JOHN"}}},
        {"DOE, JOHN ALBERT SMITH", List{{"DOE", "JOHN", "ALBERT"}}},
        {"DOE , JOHN, X", List{{"DOE ", "JOHN"}}},
        {"JOHN A DOE", List{{"JOHN", "A", "DOE"}}},
        {"  DOE  ", List{{"DOE"}}},
        {"", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& [name, list] : cases) {
        SCOPED_TRACE(name.value_or("(null)"));
        EXPECT_EQ(DataExtraction::ParsePatientName(name), list);
    }
    // An empty name gives no list, but these throw. In the last one JOHN does not help, because it
    // stands behind the second comma.
    for (const char* wordless : {"   ", "DOE,", "DOE,  ,JOHN"}) {
        SCOPED_TRACE(wordless);
        EXPECT_THROW(DataExtraction::ParsePatientName(std::string(wordless)), InvalidDataException);
    }
}

TEST(PrintFileNames, ValidationSplitsNamesMapsEyesAndConvertsDates) {
    // POSIX zone strings count west as positive, so UTC-2 is two hours east.
    TestKit::ScopedTimeZone zone("UTC-2");
    auto raw = [](Value name, Value emrid, Value dob, Value eye, Value capture) {
        TalWinRT::MetadataRecord r;
        r.Set("name", name);
        r.Set("emrid", emrid);
        r.Set("dob", dob);
        r.Set("eye", eye);
        r.Set("capturedate", capture);
        return r;
    };
    IndexedMetadataRecord in;
    in[1] = raw(std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    // The last name loses its apostrophe while the middle name keeps it, blanks around ID and date
    // are trimmed, and the leap day is accepted.
    in[2] = raw("O'BRIEN, JOHN AL-B'ERT", " 12345 ", " 02-29-1960 ", "right", "05-17-2021");
    // A single word gives no name parts, the slash is taken out of the ID, dates not written as
    // MM-DD-YYYY give no value, and an eye text other than right or left passes unchanged.
    in[3] = raw("DOE", "X/1", "2/3/1960", "Right eye", "2021-05-17");
    // Empty strings stay empty instead of turning into missing values, and the eye is matched
    // without regard to case.
    in[4] = raw("SMITH-JONES,MARY", "", "", "LEFT", "");
    const IndexedMetadataRecord out = DataExtraction::ValidatePrnData(in);
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out.at(1).Entries(), Page({}, {}, {}, {}, {}, {}, {}));
    EXPECT_EQ(out.at(2).Entries(),
              Page("JOHN", "AL-B'ERT", "OBRIEN", "12345", Dob(1960, 2, 29), "OD", Local(2021, 5, 17)));
    EXPECT_EQ(out.at(3).Entries(), Page({}, {}, {}, "X1", {}, "Right eye", {}));
    EXPECT_EQ(out.at(4).Entries(), Page("MARY", {}, "SMITH-JONES", "", "", "OS", ""));
    // The input is left as it was.
    EXPECT_EQ(in.at(2).Get("name"), "O'BRIEN, JOHN AL-B'ERT");

    // Keys without a value are accepted, as on page 1 above, but a record lacking the keys
    // themselves is refused.
    IndexedMetadataRecord incomplete;
    incomplete[1].Set("name", "DOE, JOHN");
    EXPECT_THROW(DataExtraction::ValidatePrnData(incomplete), InvalidDataException);
}

TEST(PrintFileNames, DatesOfBirthAreTheWrittenDayInEveryZone) {
    // Eight hours west, UTC and ten hours east must all give the same milliseconds; a conversion
    // through local time would shift two of them.
    for (const char* tz : {"UTC8", "UTC0", "UTC-10"}) {
        SCOPED_TRACE(tz);
        TestKit::ScopedTimeZone zone(tz);
        IndexedMetadataRecord in;
        // The other keys must be present, even without values, or validation would throw.
        for (const char* k : {"name", "emrid", "eye", "capturedate"}) in[1].Set(k, std::nullopt);
        in[1].Set("dob", "05-17-1980");
        EXPECT_EQ(DataExtraction::ValidatePrnData(in).at(1).Get("dob"), Dob(1980, 5, 17));
    }
}

TEST(PrintFileNames, FieldsAreCutBetweenTheirMarkers) {
    struct Case {
        std::string line, start, end;
        bool backwards;
        Value field;
    };
    // The leading xx matters: a start marker counts only from position 2 on. Searching backwards
    // with an empty end marker takes the last A= and the rest of the line, giving 2, where the
    // forward search stops at the first and gives 1. A missing end marker gives nothing.
    const std::vector<Case> cases = {
        {"xxID: 42;rest", "ID: ", ";", false, "42"},
        {"xxID: 42", "ID: ", ";", false, std::nullopt},
        {"ID: 42;", "ID: ", ";", false, std::nullopt},  // at position 0
        {"xID: 42;", "ID: ", ";", false, std::nullopt}, // at position 1
        {"xxA=1 A=2", "A=", "", true, "2"},
        {"xxA=1 A=2", "A=", " ", false, "1"},
        {"xxÄÖ=1;", "=", ";", false, "1"},
        {"nothing", "ID:", ";", false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(DataExtraction::ParsePrnField(c.line, c.start, c.end, c.backwards), c.field);
    }
}

TEST_F(PrintFileExtraction, OnlyTheAnalysersLayoutIsRead) {
    const std::vector<std::string> header = {NameLine("DOE, JOHN"), IdLine("4711")};
    std::vector<std::string> other = {ESC + "E" + ESC + "*c12D"};
    other.insert(other.end(), header.begin(), header.end());
    EXPECT_FALSE(Extract(other));
    EXPECT_FALSE(DataExtraction::ExtractPrnData(Write({})));
    EXPECT_TRUE(Logged().empty());

    // The same refusal is reported only in debug mode. Nothing was logged up to here, so the
    // single entry expected below comes from the next call.
    TalWinRT::App::aDebug = true;
    EXPECT_FALSE(Extract(other));
    EXPECT_EQ(Logged(), (std::vector<TalWinRT::ErrorLogEntry>{
                            {"DataExtraction", "Non-HFA prn detected", "Non-HFA prn detected"}}));

    // The layout check alone gives an empty map.
    const auto empty = Extract({kLayout});
    // A recognised file without pages gives an empty map, which callers can tell from the missing
    // result of a foreign layout.
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

TEST_F(PrintFileExtraction, APageIsMadeOnceItsNameAndIdAreCut) {
    TestKit::ScopedTimeZone zone("UTC-2");
    // Name, ID and DOB on one line right after the check: page 1 only.
    const std::string oneLine = NameLine("DOE, JOHN A") + IdLine("4711") + DobLine("05-17-1980");
    auto r = Extract({kLayout, oneLine});
    ASSERT_TRUE(r);
    ASSERT_EQ(r->size(), 1u);
    EXPECT_EQ(r->at(1).Entries(), Page("JOHN", "A", "DOE", "4711", Dob(1980, 5, 17), {}, {}));

    // An empty line first: page 0 with nothing.
    r = Extract({kLayout, "", oneLine});
    ASSERT_TRUE(r);
    ASSERT_EQ(r->size(), 2u);
    EXPECT_EQ(r->at(0).Entries(), Page({}, {}, {}, {}, {}, {}, {}));

    // Name, ID, DOB, eye, date on lines of their own: the page is made at the ID, so only its
    // date follows it; DOB and eye would go to the next page.
    r = Extract({kLayout, NameLine("DOE, JOHN"), IdLine("4711"), DobLine("05-17-1980"), EyeLine("Left"),
                 DateLine("06-01-2021")});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->at(1).Entries(), Page("JOHN", {}, "DOE", "4711", {}, {}, Local(2021, 6, 1)));

    // Two printed pages of one patient, labels in print order.
    const std::vector<std::string> page = {DateLine("06-01-2021"), EyeLine("Right"), DobLine("05-17-1980"),
                                           NameLine("DOE, JOHN"), IdLine("4711")};
    // Here date, eye and DOB stand before the name and ID that complete the page, so they all land
    // on their own page, and the second copy becomes page 2.
    std::vector<std::string> twoPages = {kLayout};
    twoPages.insert(twoPages.end(), page.begin(), page.end());
    twoPages.insert(twoPages.end(), page.begin(), page.end());
    r = Extract(twoPages);
    ASSERT_TRUE(r);
    // The extraction hands back validated records: the name is split, Right has become OD and both
    // dates are milliseconds.
    const Entries expected = Page("JOHN", {}, "DOE", "4711", Dob(1980, 5, 17), "OD", Local(2021, 6, 1));
    EXPECT_EQ(r->at(1).Entries(), expected);
    EXPECT_EQ(r->at(2).Entries(), expected);
}

TEST_F(PrintFileExtraction, IdsNamesAndLabelsAtTheEdges) {
    // An ID ended by a bare font select is cut by the second try.
    auto r = Extract({kLayout, NameLine("DOE, JOHN"), "xxID: 12345(13X" + ESC + "*p5Y"});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->at(1).Get("emrid"), "12345");

    // A name label at position 0 or 1 does not count: no page is ever made for it.
    r = Extract({kLayout, "6HName: DOE, JOHN" + ESC + "&a", IdLine("1")});
    // The file still gives a result; only page 1 is missing, although an ID line follows the name.
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->contains(1));
    r = Extract({kLayout, "x6HName: DOE, JOHN" + ESC + "&a", IdLine("1")});
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->contains(1));

    // Raster bytes that are not UTF-8 count as one character each.
    r = Extract({kLayout, "\xff\xfe" + NameLine("DOE, JOHN") + "\x80", IdLine("4711")});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->at(1).Get("lastname"), "DOE");

    // A label that ends its line gives nothing for the whole file, never a read past it.
    for (const std::string& edge : {std::string("xxDate:"), std::string("xxHEye:"), std::string("xx6HName:")}) {
        SCOPED_TRACE(edge);
        // The name and ID lines would make a page by themselves, so the missing result comes from
        // the edge line.
        EXPECT_FALSE(Extract({kLayout, NameLine("DOE, JOHN"), IdLine("4711"), edge}));
    }
    // Lines may end in LF or CR alone.
    const auto lf = DataExtraction::ExtractPrnData(Write({kLayout, NameLine("DOE, JOHN"), IdLine("7")}, "\n"));
    const auto cr = DataExtraction::ExtractPrnData(Write({kLayout, NameLine("DOE, JOHN"), IdLine("7")}, "\r"));
    ASSERT_TRUE(lf && cr);
    EXPECT_EQ(lf->at(1), cr->at(1));

    // A name without a word fails the extraction.
    EXPECT_THROW(Extract({kLayout, NameLine("DOE,  "), IdLine("4711")}), InvalidDataException);
}

} // namespace
