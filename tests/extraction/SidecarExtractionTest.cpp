/*
 * Feeds small hand-built export files to the DataExtraction readers and checks the records, dates
 * and error log entries that come back. Most tests write a file into the fixture's temporary
 * directory, parse it, compare the record stored under key 1, then drain the log sink to see what
 * was reported. Two builders supply the XML: a struct whose defaults form a complete HFA export,
 * and a pair of functions for Optopol. Because the sink is shared by all steps of a test, it has
 * to be drained after a parse that may log before the next count means anything.
 */
#include "FileNameTestKit.h"

#include "model/RecordingErrorLogSink.h"
#include "support/ScopedTimeZone.h"

#include <sys/resource.h>

#include <chrono>
#include <fstream>

using namespace FileNameTest;
using TalWinRT::DataExtraction;
using TalWinRT::ErrorLogEntry;
using TalWinRT::IndexedMetadataRecord;
using Logged = std::vector<ErrorLogEntry>;

namespace {

class SidecarExtraction : public ::testing::Test {
protected:
    void SetUp() override { TalWinRT::Utils::SetErrorLogSink(mSink); }
    // Waiting first lets log entries that are already under way reach this test's sink; removing
    // the sink first could send them elsewhere or into the next test.
    void TearDown() override {
        TalWinRT::Utils::WaitForStartedErrorLogs();
        TalWinRT::Utils::SetErrorLogSink(nullptr);
    }
    // The stream is a temporary, so it is flushed and closed before the path is returned and the
    // parser sees the full content. An existing file of the same name is replaced. Binary mode
    // keeps line endings as the test wrote them.
    std::filesystem::path Write(const std::string& name, const std::string& content) {
        const auto path = mDir.Path() / name;
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    // Returns what was logged since the previous call: it waits for pending entries, copies them
    // and clears the sink. Calling it twice in a row therefore gives an empty second result.
    Logged TakeLogged() {
        TalWinRT::Utils::WaitForStartedErrorLogs();
        Logged l = mSink->Entries();
        mSink->Clear();
        return l;
    }

    TestKit::TempDir mDir;
    // In POSIX notation the sign is inverted, so this zone is two hours ahead of UTC. With a zone
    // other than UTC, a mix-up of local time and UTC shows up as a wrong hour or day.
    TestKit::ScopedTimeZone mZone{"UTC-2"};
    std::shared_ptr<TalWinRT::RecordingErrorLogSink> mSink = std::make_shared<TalWinRT::RecordingErrorLogSink>();
};

// The defaults describe an export that parses without complaint, so a test changes just the field
// it is about. The middle and series strings hold whole elements instead of bare text, which lets
// a case drop an element, empty it or put another in its place.
struct Hfa {
    std::string family = "DOE", given = "JOHN", middle = "<middle_name>A</middle_name>", prefix = "", suffix = "";
    std::string dob = "1950-01-01", studyDate = "2021-05-17";
    std::vector<std::string> series = {"<laterality>R</laterality>"};
    std::string root = "Export";
    bool dataSetBelowRoot = true;
    bool studyDateElement = true;

    // The separator goes between elements, so an empty one yields the whole export on a single
    // line after the declaration. Values are inserted unescaped: a given name of "<b>JOHN</b>"
    // becomes a nested element, which one of the edge cases relies on.
    std::string Xml(const std::string& nl = "\n  ") const {
        std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + nl + "<" + root + ">" + nl + (dataSetBelowRoot ? "<DataSet>" + nl : "") +
                        "<CZM_HFA_EMR_IOD>" + nl + "<Patient_M>" + nl + "<patients_name>" + nl + "<family_name>" +
                        family + "</family_name>" + nl + "<given_name>" + given + "</given_name>" + nl + middle + nl +
                        "<name_prefix>" + prefix + "</name_prefix>" + nl + "<name_suffix>" + suffix +
                        "</name_suffix>" + nl + "</patients_name>" + nl + "<patient_id>P-0042</patient_id>" + nl +
                        "<patients_birth_date>" + dob + "</patients_birth_date>" + nl +
                        "<patients_sex>M</patients_sex>" + nl + "</Patient_M>" + nl + "<GeneralStudy_M>" + nl +
                        (studyDateElement ? "<study_date>" + studyDate + "</study_date>" + nl : "") +
                        "<study_description>24-2</study_description>" + nl + "</GeneralStudy_M>" + nl;
        // Writes one series block per entry in list order, so the last entry is also the last
        // laterality in the document. An empty list writes no block at all.
        for (const auto& s : series) x += "<GeneralSeries_M>" + nl + s + nl + "</GeneralSeries_M>" + nl;
        return x + "</CZM_HFA_EMR_IOD>" + nl + (dataSetBelowRoot ? "</DataSet>" + nl : "") + "</" + root + ">" + nl;
    }
};

// Builds the expected entries in the order the reader produces them. An absent birth or capture
// date leaves its key out completely, while the eye key stays in place even when its value is
// empty.
Entries HfaRecord(Value first, Value last, Value middle, Value eye, std::optional<Value> dob, std::optional<Value> cap) {
    Entries e = {{"firstname", first}, {"lastname", last}, {"middlename", middle}, {"emrid", "P-0042"}, {"eye", eye}};
    if (dob) e.emplace_back("dob", *dob);
    if (cap) e.emplace_back("capturedate", *cap);
    return e;
}

TEST_F(SidecarExtraction, HfaXmlReadsThePatientStudyAndLastLaterality) {
    const Hfa hfa;
    const Entries expected = HfaRecord("JOHN", "DOE", "A", "R", Dob(1950, 1, 1), Local(2021, 5, 17));
    // Indented and one-line exports read the same.
    for (const std::string& nl : {std::string("\n  "), std::string()}) {
        const auto r = DataExtraction::ParseXml(Write("hfa.xml", hfa.Xml(nl)));
        ASSERT_TRUE(r) << TakeLogged().size();
        ASSERT_EQ(r->size(), 1u);
        // The single record sits under key 1, not 0.
        EXPECT_EQ(r->at(1).Entries(), expected);
    }
    EXPECT_TRUE(TakeLogged().empty());
}

// Each case changes one aspect of a good export and expects either a record with a silent log or
// no record with exactly one log entry.
TEST_F(SidecarExtraction, HfaXmlEdgeCases) {
    const std::string kFailed = "Failed to parse iseries XML";
    const std::string kInsufficient = "Insufficent info in iseries XML";
    struct Case {
        const char* what;
        std::function<void(Hfa&)> change;
        std::optional<Entries> record;
        // An empty first string means the exception text is not checked; otherwise it is compared
        // in full.
        std::optional<std::pair<std::string, std::string>> logged; // exception prefix, description
    };
    // Absent parts are treated differently. No series leaves the eye empty, but a series without
    // laterality fails the parse. A missing or short study date such as "2021-3-5", or a birth
    // date such as "01.01.1950", costs that one entry and the record survives. A name packed into
    // one field is split at the comma: "DOE, JOHN A" gives last name DOE, first name JOHN, middle
    // name A, and "ROE,JANE" in the suffix replaces family name X while the middle name still
    // comes from its own element.
    const std::vector<Case> cases = {
        {"root is DataSet", [](Hfa& h) {
             // The record then sits directly below a root named DataSet. The reader does not find
             // it there, so the report is about a missing date of birth and not about a failed
             // parse.
             h.root = "DataSet";
             h.dataSetBelowRoot = false;
         }, std::nullopt,
         std::pair{"No DOB found in file: hfa.xml", kInsufficient}},
        {"no middle_name", [](Hfa& h) { h.middle = ""; }, std::nullopt, std::pair{"", kFailed}},
        {"name in the family name", [](Hfa& h) { h.given = ""; h.family = "DOE, JOHN A"; h.middle = "<middle_name/>"; },
         HfaRecord("JOHN", "DOE", "A", "R", Dob(1950, 1, 1), Local(2021, 5, 17)), std::nullopt},
        {"name in the suffix", [](Hfa& h) { h.given = ""; h.family = "X"; h.suffix = "ROE,JANE"; },
         HfaRecord("JANE", "ROE", "A", "R", Dob(1950, 1, 1), Local(2021, 5, 17)), std::nullopt},
        {"no name", [](Hfa& h) { h.given = ""; }, std::nullopt, std::pair{"No name found in file: hfa.xml", kInsufficient}},
        {"two series", [](Hfa& h) { h.series = {"<laterality>R</laterality>", "<laterality>L</laterality>"}; },
         HfaRecord("JOHN", "DOE", "A", "L", Dob(1950, 1, 1), Local(2021, 5, 17)), std::nullopt},
        {"no series", [](Hfa& h) { h.series = {}; },
         HfaRecord("JOHN", "DOE", "A", std::nullopt, Dob(1950, 1, 1), Local(2021, 5, 17)), std::nullopt},
        {"series without laterality", [](Hfa& h) { h.series = {"<modality>OPV</modality>"}; }, std::nullopt,
         std::pair{"", kFailed}},
        {"study without study_date", [](Hfa& h) { h.studyDateElement = false; },
         HfaRecord("JOHN", "DOE", "A", "R", Dob(1950, 1, 1), std::nullopt), std::nullopt},
        {"short study date", [](Hfa& h) { h.studyDate = "2021-3-5"; },
         HfaRecord("JOHN", "DOE", "A", "R", Dob(1950, 1, 1), std::nullopt), std::nullopt},
        {"odd birth date", [](Hfa& h) { h.dob = "01.01.1950"; },
         HfaRecord("JOHN", "DOE", "A", "R", std::nullopt, Local(2021, 5, 17)), std::nullopt},
        {"apostrophe", [](Hfa& h) { h.family = "O'BRIEN"; },
         HfaRecord("JOHN", "OBRIEN", "A", "R", Dob(1950, 1, 1), Local(2021, 5, 17)), std::nullopt},
        {"text with elements", [](Hfa& h) { h.given = "<b>JOHN</b>"; }, std::nullopt, std::pair{"", kFailed}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Hfa hfa;
        c.change(hfa);
        // The file name is the same for every case because the expected exception texts contain
        // it.
        const auto r = DataExtraction::ParseXml(Write("hfa.xml", hfa.Xml()));
        if (c.record) {
            ASSERT_TRUE(r);
            EXPECT_EQ(r->at(1).Entries(), *c.record);
        } else {
            EXPECT_FALSE(r);
        }
        // Drained for successful cases as well, so an unexpected entry is charged to the case that
        // caused it.
        const Logged logged = TakeLogged();
        if (!c.logged) {
            EXPECT_TRUE(logged.empty());
            continue;
        }
        ASSERT_EQ(logged.size(), 1u);
        EXPECT_EQ(logged[0].Category, "AutoSave");
        EXPECT_EQ(logged[0].Desc, c.logged->second);
        if (!c.logged->first.empty()) {
            EXPECT_EQ(logged[0].Exception, c.logged->first);
        }
    }
}

// The first content swaps the XML declaration for a doctype with an internal entity and is
// otherwise intact. The second loses its last 30 characters: 28 of them cover the closing DataSet
// and root tags with their separators, so the text stops two characters short of the end of
// "</CZM_HFA_EMR_IOD>", after all the patient data. Complete data does not rescue a damaged HFA
// file.
TEST_F(SidecarExtraction, HfaXmlRefusesDoctypesAndDamagedFiles) {
    const std::string xml = Hfa().Xml();
    const std::string withDoctype = "<!DOCTYPE Export [<!ENTITY n \"JOHN\">]>" + xml.substr(xml.find("<Export>"));
    for (const std::string& content : {withDoctype, xml.substr(0, xml.size() - 30)}) {
        EXPECT_FALSE(DataExtraction::ParseXml(Write("hfa.xml", content)));
        const Logged logged = TakeLogged();
        ASSERT_EQ(logged.size(), 1u);
        EXPECT_EQ(logged[0].Desc, "Failed to parse iseries XML");
    }
    // A file that cannot be opened raises an exception to the caller instead of being logged and
    // answered with no record.
    EXPECT_ANY_THROW(DataExtraction::ParseXml(mDir.Path() / "missing.xml"));
}

// A hostile export nested tens of thousands deep reads in one walk of the document, and a
// file too large for any device's export is refused unread.
TEST_F(SidecarExtraction, DeepAndOversizedSidecarsFailThroughTheParse) {
    std::string deep;
    for (int i = 0; i < 40000; ++i) deep += "<a>";
    for (int i = 0; i < 40000; ++i) deep += "</a>";
    const std::string hfa = Hfa().Xml();
    // Offset just past the opening DataSet tag, so the nested elements become a sibling in front
    // of the record and the reader has to get through them first.
    const size_t dataSet = hfa.find("<DataSet>") + std::string("<DataSet>").size();
    // Deep nesting before the record: the record is still found.
    EXPECT_TRUE(DataExtraction::ParseXml(Write("deep.xml", hfa.substr(0, dataSet) + deep + hfa.substr(dataSet))));
    EXPECT_TRUE(TakeLogged().empty());
    // Deep nesting alone: nothing to read, reported as a missing date of birth.
    EXPECT_FALSE(DataExtraction::ParseXml(Write("deep.xml", "<Export><DataSet>" + deep + "</DataSet></Export>")));
    EXPECT_EQ(TakeLogged().size(), 1u);
    // Deep and never closed: the damage fails the parse.
    std::string open = "<Export><DataSet><CZM_HFA_EMR_IOD>";
    for (int i = 0; i < 40000; ++i) open += "<Patient_M>";
    EXPECT_FALSE(DataExtraction::ParseXml(Write("open.xml", open)));
    EXPECT_EQ(TakeLogged().size(), 1u);

    struct Case {
        const char* what;
        // A plain function pointer lets the three readers share one table and one loop.
        std::optional<IndexedMetadataRecord> (*parse)(const std::filesystem::path&);
        std::string description;
        std::string content;
    };
    // As long as the bound itself, so each content plus padding exceeds it and can be cut to the
    // exact length wanted. Spaces after the root element keep the XML well formed.
    const std::string padding(DataExtraction::MaxSidecarBytes, ' ');
    const std::vector<Case> cases = {
        {"hfa", &DataExtraction::ParseXml, "Failed to parse iseries XML", hfa + padding},
        {"optopol", &DataExtraction::ParseOptopolXml, "Failed to parse optopol XML",
         "<PeriXmlExport><patient><pat_id>1</pat_id><ref_no>1</ref_no><name>ANNA</name><surname>BERG</surname>"
         "<dob>2451545</dob></patient></PeriXmlExport>" + padding},
        {"imageinfo", &DataExtraction::ParseImageInfo, "ParseImageInfo: sidecar too large",
         "imagecomments=Timer:00:35:12\r\n" + padding},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // At the bound the file still reads; one byte more and it is refused.
        const std::string atBound = c.content.substr(0, DataExtraction::MaxSidecarBytes);
        c.parse(Write("sidecar", atBound));
        // Discards whatever the file at the bound logged, so that the count below covers the
        // oversized file alone.
        TakeLogged();
        EXPECT_FALSE(c.parse(Write("sidecar", c.content.substr(0, DataExtraction::MaxSidecarBytes + 1))));
        const Logged logged = TakeLogged();
        ASSERT_EQ(logged.size(), 1u);
        EXPECT_EQ(logged[0].Desc, c.description);
        // For HFA the description is the same as for a broken document, so this fragment of the
        // exception text is what shows that the size was the cause.
        EXPECT_NE(logged[0].Exception.find("more than the"), std::string::npos) << logged[0].Exception;
    }
    // Below the bound the padded exports still give their records.
    const std::string small = hfa + std::string(1000, ' ');
    EXPECT_TRUE(DataExtraction::ParseXml(Write("hfa.xml", small)));
}

// The zones lie eight hours behind UTC, on it and ten hours ahead. A birth date converted through
// UTC would slip to a neighbouring day in at least one of them.
TEST_F(SidecarExtraction, DatesOfBirthAreTheWrittenDayInEveryZone) {
    for (const char* tz : {"UTC8", "UTC0", "UTC-10"}) {
        SCOPED_TRACE(tz);
        // Overrides the fixture's zone for this pass of the loop.
        TestKit::ScopedTimeZone zone(tz);
        const auto hfa = DataExtraction::ParseXml(Write("hfa.xml", Hfa().Xml()));
        ASSERT_TRUE(hfa);
        EXPECT_EQ(hfa->at(1).Get("dob"), Dob(1950, 1, 1));
        const auto opto = DataExtraction::ParseOptopolXml(
            Write("o.xml", "<PeriXmlExport><patient><pat_id>1</pat_id><ref_no/><name>A</name><surname>B</surname>"
                           "<dob>2451545</dob></patient></PeriXmlExport>"));
        ASSERT_TRUE(opto);
        // 2451545 is the Julian day number of 1 January 2000.
        EXPECT_EQ(opto->at(1).Get("dob"), Dob(2000, 1, 1));
    }
}

// The patient id carries an apostrophe, so records built from this text are expected to show
// "O42". An empty declaration lets a caller put its own prolog in front, and an empty exam leaves
// the examination out.
std::string Optopol(const std::string& name, const std::string& surname, const std::string& dob,
                    const std::string& exam, const std::string& decl = "<?xml version=\"1.0\"?>") {
    return decl + "\n<PeriXmlExport>\n <patient>\n  <pat_id>O'42</pat_id>\n  <ref_no>9</ref_no>\n  <name>" + name +
           "</name>\n  <surname>" + surname + "</surname>\n  <dob>" + dob + "</dob>\n </patient>\n" + exam +
           "</PeriXmlExport>\n";
}

// The eye argument is a whole element, so an empty string omits it altogether.
std::string Exam(const std::string& when, const std::string& eye) {
    return " <examination>\n  <edatetime>" + when + "</edatetime>\n  " + eye + "\n </examination>\n";
}

TEST_F(SidecarExtraction, OptopolXmlRecords) {
    const std::string exam = Exam("2021-05-17T14:07:09+05:00", "<eye>1</eye>");
    // The byte DC is Ü in ISO-8859-1, and the expected names are UTF-8, so this also checks that
    // the declared encoding is honoured. The escapes end where they should because R and L are not
    // hexadecimal digits.
    auto r = DataExtraction::ParseOptopolXml(Write(
        "o.xml", Optopol("J\xDCRGEN", "M\xDCLLER", "2451545", exam, "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>")));
    ASSERT_TRUE(r);
    // The offset is ignored: the clock reading is the workstation's local time.
    EXPECT_EQ(r->at(1).Entries(), (Entries{{"firstname", "JÜRGEN"},
                                           {"lastname", "MÜLLER"},
                                           {"emrid", "O42"},
                                           {"eye", "OS"},
                                           {"dob", Dob(2000, 1, 1)},
                                           {"capturedate", Local(2021, 5, 17, 14, 7, 9)}}));

    // 0 and 1 name one eye each; the value 2, an empty element and a missing element all come out
    // as OU.
    const std::vector<std::pair<std::string, std::string>> eyes = {
        {"<eye>0</eye>", "OD"}, {"<eye>1</eye>", "OS"}, {"<eye>2</eye>", "OU"}, {"<eye></eye>", "OU"}, {"", "OU"}};
    for (const auto& [element, eye] : eyes) {
        SCOPED_TRACE(element);
        // "x" is no readable time, and the record is then expected to lack the capture date key.
        r = DataExtraction::ParseOptopolXml(Write("o.xml", Optopol("A", "B", "2451545", Exam("x", element))));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->at(1).Get("eye"), eye);
        EXPECT_FALSE(r->at(1).Contains("capturedate"));
    }

    // With no first name the surname is split at the comma. The unreadable birth date drops just
    // its own entry, and without an examination the eye falls back to OU with no capture date.
    r = DataExtraction::ParseOptopolXml(Write("o.xml", Optopol("", "DOE, JOHN", "abc", "")));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->at(1).Entries(),
              (Entries{{"firstname", "JOHN"}, {"lastname", "DOE"}, {"emrid", "O42"}, {"eye", "OU"}}));

    // Broken off inside the examination: what was read stays.
    const std::string whole = Optopol("A", "B", "2451545", exam);
    // The cut falls three characters into the eye tag, leaving "<ey". Names read before the break
    // are kept and nothing is logged, unlike a truncated HFA file, which is rejected.
    r = DataExtraction::ParseOptopolXml(Write("o.xml", whole.substr(0, whole.find("<eye>") + 3)));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->at(1).Get("firstname"), "A");
    EXPECT_EQ(r->at(1).Get("eye"), "OU");
    EXPECT_TRUE(TakeLogged().empty());
}

// An empty birth date yields no record, whereas unreadable text such as "abc" merely loses the
// date. A surname without a comma cannot stand in for a missing first name. A doctype stops the
// reader before it has collected anything, so it is reported as a missing date of birth.
TEST_F(SidecarExtraction, OptopolXmlWithoutBirthDateOrNameGivesNothing) {
    const std::string kInsufficient = "Insufficent info in optopol XML";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {Optopol("A", "B", "", ""), "No DOB found in file: o.xml"},
        {Optopol("", "DOE", "2451545", ""), "No name found in file: o.xml"},
        {"<!DOCTYPE PeriXmlExport>" + Optopol("A", "B", "2451545", "", ""), "No DOB found in file: o.xml"},
    };
    for (const auto& [content, exception] : cases) {
        SCOPED_TRACE(exception);
        EXPECT_FALSE(DataExtraction::ParseOptopolXml(Write("o.xml", content)));
        EXPECT_EQ(TakeLogged(), (Logged{{"AutoSave", exception, kInsufficient}}));
    }
}

// Empty fields count too: eight underscores followed by x begin with eight empty fields, which
// joined again make seven underscores. A name with fewer than eight fields is returned unchanged.
TEST(OptopolPrefix, TheFirstEightFieldsOfTheName) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"A_B_C_D_E_F_G_H_I_J", "A_B_C_D_E_F_G_H"},
        {"A_B_C_D_E_F_G_H", "A_B_C_D_E_F_G_H"},
        {"A__B", "A__B"},
        {"________x", "_______"},
        {"plain", "plain"},
    };
    for (const auto& [name, prefix] : cases) {
        EXPECT_EQ(DataExtraction::BuildOptopolXmlFilenamePrefix(name), prefix) << name;
    }
}

// The prefix here is "A_B_C_D_E_F_G_1". What follows it must start a new field or the extension,
// so the eighth fields "10" and "1x" do not match, and neither does the bare prefix without
// ".xml".
TEST(OptopolPrefix, AMatchEndsAtAFieldBoundary) {
    const std::string prefix = DataExtraction::BuildOptopolXmlFilenamePrefix("A_B_C_D_E_F_G_1_OD_-optopol-_");
    const std::vector<std::pair<std::string, bool>> cases = {
        {"A_B_C_D_E_F_G_1_-optopol-_.xml", true},
        {"A_B_C_D_E_F_G_1.xml", true},
        {"A_B_C_D_E_F_G_10_-optopol-_.xml", false},
        {"A_B_C_D_E_F_G_1x.xml", false},
        {"A_B_C_D_E_F_G_1", false},
        {"A_B_C_D_E_F_G_", false},
    };
    for (const auto& [name, matches] : cases) {
        EXPECT_EQ(DataExtraction::HasOptopolXmlFilenamePrefix(name, prefix), matches) << name;
    }
}

TEST_F(SidecarExtraction, ImageInfoTimerAndCaptureDate) {
    struct Case {
        std::string content;
        std::optional<Entries> record;
    };
    // The time loses its last colon part, so "00:35:12" gives "00:35" and "0:35" gives "0". It is
    // taken from a fixed column: two leading blanks move the text right by two, and "r:1:02"
    // results. Of two timer lines the later one wins. Dates are month first with a 12-hour clock,
    // so "3/05/2021 2:07:09 PM" is 5 March, 14:07:09. Without an accepted date the key stays with
    // an empty value, and without a timer there is no record, even when a date is present.
    const std::vector<Case> cases = {
        {"imagecomments=Timer:00:35:12\r\nCaptureDate=3/05/2021 2:07:09 PM\r\n",
         Entries{{"fatime", "00:35"}, {"capturedate", Local(2021, 3, 5, 14, 7, 9)}}},
        {"imagecomments=Timer:0:35\nCaptureDate=03/05/2021 14:07:09\n", Entries{{"fatime", "0"}, {"capturedate", {}}}},
        {"imagecomments=Timer:1:00\nImageCaptureDate=3/05/2021 2:07:09 AM\n",
         Entries{{"fatime", "1"}, {"capturedate", {}}}},
        {"  imagecomments=Timer:1:02:03\n", Entries{{"fatime", "r:1:02"}, {"capturedate", {}}}},
        {"imagecomments=Timer:9:00\nimagecomments=Timer:10:00:00\n", Entries{{"fatime", "10:00"}, {"capturedate", {}}}},
        {"CaptureDate=3/05/2021 2:07:09 PM\n", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        const auto r = DataExtraction::ParseImageInfo(Write("x.JPG.imageinfo", c.content));
        if (!c.record) {
            EXPECT_FALSE(r);
            continue;
        }
        ASSERT_TRUE(r);
        EXPECT_EQ(r->at(1).Entries(), *c.record);
    }
    // Covers the file without a timer too: having none is normal and goes unreported.
    EXPECT_TRUE(TakeLogged().empty());

    // A timer without ":" gives no record and a report, so the image goes on without it.
    EXPECT_FALSE(DataExtraction::ParseImageInfo(Write("x.JPG.imageinfo", "imagecomments=Timer:120\n")));
    const Logged logged = TakeLogged();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].Category, "DataExtraction");
    EXPECT_EQ(logged[0].Desc, "ParseImageInfo: unreadable FA timer");
    EXPECT_ANY_THROW(DataExtraction::ParseImageInfo(mDir.Path() / "missing.imageinfo"));
}

} // namespace

// Outside text files have a stated size bound and are read once, a line at a time: a file
// past the bound is refused before it is read (a sparse file, so the test writes nothing),
// and one of short lines just under it takes a few times its size in memory, not the thirty
// a string per line took. Bounds are generous.
TEST_F(SidecarExtraction, ImageInfoAndPrintFilesAreReadWithinTheirBounds) {
    // The kernel reports the highest memory use the process has reached so far, so the difference
    // counts growth beyond the peak left by earlier tests.
    struct rusage before {};
    getrusage(RUSAGE_SELF, &before);
    const auto start = std::chrono::steady_clock::now();
    // A null refusal means the file is within its bound and its log is not examined; such a file
    // still yields no record, as it holds nothing but line ends.
    struct Case {
        const char* Name;
        uint64_t Size;
        bool Sparse;
        const char* Refusal;
    };
    const Case cases[] = {
        {"big.JPG.imageinfo", DataExtraction::MaxSidecarBytes + 1, true, "ParseImageInfo: sidecar too large"},
        {"newlines.JPG.imageinfo", DataExtraction::MaxSidecarBytes - 16, false, nullptr},
        {"big.prn", DataExtraction::MaxPrintFileBytes + 1, true, "ExtractPrnData: print file too large"},
        {"newlines.prn", 8u << 20, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const auto path = mDir.Path() / c.Name;
        if (c.Sparse) {
            std::ofstream(path, std::ios::binary).close();
            // Growing an empty file sets its length without writing data.
            std::filesystem::resize_file(path, c.Size);
        } else {
            // One empty line per byte is the worst case for a reader that keeps something for
            // every line.
            std::ofstream(path, std::ios::binary) << std::string(c.Size, '\n');
        }
        const bool prn = std::string(c.Name).ends_with(".prn");
        EXPECT_FALSE(prn ? DataExtraction::ExtractPrnData(path) : DataExtraction::ParseImageInfo(path));
        // Taken for each case, so entries of one file are not counted against the next.
        const Logged logged = TakeLogged();
        if (c.Refusal) {
            ASSERT_EQ(logged.size(), 1u);
            EXPECT_EQ(logged[0].Desc, c.Refusal);
        }
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    struct rusage after {};
    getrusage(RUSAGE_SELF, &after);
    // The peak grows by at most a few times the largest file read (8 MiB). ThreadSanitizer's
    // shadow of every byte touched counts in the peak too, so the plain and AddressSanitizer
    // passes hold this bound.
#if !defined(__SANITIZE_THREAD__)
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 160 * 1024) << "KiB";
#endif
}
