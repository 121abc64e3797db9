/*
 * Queries the worklist over the network as a modality would and checks the answers. A test fills
 * the cache, either directly through Seed or by letting the query sync from the simulated cloud,
 * starts the listener and sends keys with findscu. Each response is stored as a DICOM file, which
 * Read turns back into plain values for comparison. The tests also look at the final status,
 * because an empty success and a failure both arrive without responses, and at the log lines a
 * query leaves behind.
 */
#include "dicomhub/services/WorklistFixture.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctk.h>
#include <fmt/format.h>

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

namespace WorklistTest {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using Json = nlohmann::ordered_json;
using TestKit::CloudFault;

// Date is written as YYYYMMDD and Time as HHMMSS. An empty Name or Modality leaves that field
// unset in the seeded entry.
struct ItemSpec {
    std::string Id, Name, Modality, Date, Time;
};

class WorklistQueryTest : public WorklistFixture {
protected:
    // Writes the items as the cache of the current location after a fresh successful sync
    // of the active preset, so that a query answers from them without asking the cloud.
    void Seed(const std::vector<ItemSpec>& specs) {
        std::vector<LocalDicomModalityWorklistEntry> entries;
        for (const auto& s : specs) {
            LocalDicomModalityWorklistEntry e;
            e.WorklistItemId = "corlane-patient-today:" + s.Id;
            e.LocationId = cloud.DefaultLocationId();
            e.SourceItemId = s.Id;
            // The patient ID repeats the item's ID, so that an answer can be traced back to the
            // spec it came from.
            e.PatientId = s.Id;
            // Left unset rather than stored as an empty text, to seed an item that has no name at
            // all.
            if (!s.Name.empty()) e.PatientName = s.Name;
            if (!s.Modality.empty()) e.Modality = s.Modality;
            e.RequestedProcedureId = "RP" + s.Id;
            e.RequestedProcedureDescription = "OCT recent patient";
            e.ScheduledProcedureStepId = "SPS" + s.Id;
            e.ScheduledProcedureStepDescription = "OCT acquisition";
            e.ScheduledStationName = "WORKSTATION-01";
            // The same for every item; what sets the items apart in date and time queries are the
            // two fields after it.
            e.ScheduledStartUtc = "2025-03-10T08:00:00.0000000+00:00";
            e.ScheduledStartDate = s.Date;
            e.ScheduledStartTime = s.Time;
            e.SourceKind = "corlane-patient-today";
            entries.push_back(e);
        }
        Store().ReplaceEntriesAsync(cloud.DefaultLocationId(), "corlane-authoritative-hub",
                                    "source=Patient/today; modalityMap=Modality/dicom; maxEntries=100", entries,
                                    NowText(), NowText(), std::nullopt, "success", std::nullopt);
    }

    // Returns a marker for a missing attribute, so that it can be told from one that is present
    // with an empty value. Several values come back joined by backslashes.
    static std::string Value(DcmItem& item, const DcmTagKey& tag) {
        OFString v;
        return item.findAndGetOFStringArray(tag, v).good() ? std::string(v.c_str()) : std::string("<absent>");
    }
    struct Answer {
        std::string PatientId, PatientName, StudyUid, StationAe, Modality, Charset;
        std::vector<std::string> Tags; // every top-level and step attribute, in order
    };
    // Yields one answer per response file, in the order received. The load check is non-fatal
    // because GoogleTest's fatal assertions cannot be used in a function that returns a value.
    static std::vector<Answer> Read(const FindResult& r) {
        std::vector<Answer> out;
        for (const auto& file : r.Responses) {
            DcmFileFormat ff;
            EXPECT_TRUE(ff.loadFile(OFFilename(file.c_str())).good()) << file;
            DcmDataset& ds = *ff.getDataset();
            Answer a;
            a.PatientId = Value(ds, DCM_PatientID);
            a.PatientName = Value(ds, DCM_PatientName);
            a.StudyUid = Value(ds, DCM_StudyInstanceUID);
            a.Charset = Value(ds, DCM_SpecificCharacterSet);
            // Points into the data set of this round and dies with it, so the values are copied
            // into the answer. Without a step, station and modality stay empty strings.
            DcmItem* step = nullptr;
            if (ds.findAndGetSequenceItem(DCM_ScheduledProcedureStepSequence, step, 0).good()) {
                a.StationAe = Value(*step, DCM_ScheduledStationAETitle);
                a.Modality = Value(*step, DCM_Modality);
            }
            // Walks the data set's own elements in order; the step sequence counts as one entry,
            // (0040,0100).
            for (unsigned long i = 0; i < ds.card(); ++i) {
                a.Tags.push_back(ds.getElement(i)->getTag().toString().c_str());
            }
            out.push_back(a);
        }
        return out;
    }
    static std::vector<std::string> PatientIds(const FindResult& r) {
        std::vector<std::string> ids;
        for (const auto& a : Read(r)) ids.push_back(a.PatientId);
        return ids;
    }
};

// Builds a findscu key for an attribute inside the first step item. The single quotes keep the
// shell from interpreting brackets and backslashes.
std::string Step(const std::string& key) { return "-k 'ScheduledProcedureStepSequence[0]." + key + "'"; }

TEST_F(WorklistQueryTest, KeysMatchNamesModalitiesDatesAndTimes) {
    // The items are given in order of date and time, which is also the order expected in the
    // answers. B has no modality, D has no name, and E and F lie on either side of a midnight.
    Seed({{"I", "Ioe^Ed", "OPT", "20250310", "070000"},
          {"A", "Doe^Jane^Q", "OPT", "20250310", "090000"},
          {"H", "Hoe^Di", "OPT", "20250310", "093000"},
          {"B", "Doe^John", "", "20250310", "100000"},
          {"D", "", "OPT", "20250310", "190000"},
          {"C", "Smith^Ann", "OP", "20250311", "070000"},
          {"E", "Roe^Bob", "OPT", "20250311", "233000"},
          {"F", "Poe^Al", "OPT", "20250312", "050000"},
          {"G", "Moe^Cy", "OPT", "20250312", "120000"}});
    StartListener();
    // Name keys ignore case, and without a wildcard they must match the whole name: Doe^Jane does
    // not find Doe^Jane^Q, while doe* finds A and B. A backslash separates alternatives. An item
    // without a modality fits whichever one is asked for, so CT or OP finds B as well as C.
    struct Case {
        std::string keys;
        // Compared in order, so a case fails on a wrong sequence as well as on a missing or extra
        // item.
        std::vector<std::string> ids;
    } cases[] = {
        {"-k 'PatientName=doe*'", {"A", "B"}},
        {"-k 'PatientName=Doe^Jane'", {}},
        {"-k 'PatientName=*'", {"I", "A", "H", "B", "D", "C", "E", "F", "G"}}, // universal: the nameless too
        {"-k 'PatientName=Smith^Ann\\Roe^Bob'", {"C", "E"}},
        {Step("Modality=OP\\OPT"), {"I", "A", "H", "B", "D", "C", "E", "F", "G"}},
        {Step("Modality=CT\\OP"), {"B", "C"}},
        {"-k PatientID=b", {"B"}},
        {Step("Modality=OPT"), {"I", "A", "H", "B", "D", "E", "F", "G"}},
        {Step("ScheduledProcedureStepStartDate=20250310"), {"I", "A", "H", "B", "D"}},
        {Step("ScheduledProcedureStepStartDate=20250311-"), {"C", "E", "F", "G"}},
        {Step("ScheduledProcedureStepStartDate=20250312-20250310"), {}},
        {Step("ScheduledProcedureStepStartTime=0900-1000"), {"A", "H", "B"}},
        {Step("ScheduledProcedureStepStartTime=2200-0600"), {"E", "F"}},
        {Step("ScheduledProcedureStepStartTime=0930"), {"H"}},
        {Step("ScheduledProcedureStepStartDate=20250310-20250311") + " " +
             Step("ScheduledProcedureStepStartTime=1800-0800"),
         {"D", "C"}},
        {"-k 'PatientName=doe*' " + Step("ScheduledProcedureStepStartDate=20250309-20250310"), {"A", "B"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        const auto r = FindWorklist(c.keys);
        EXPECT_EQ(r.Command.ExitCode, 0) << r.Command.Output;
        EXPECT_THAT(PatientIds(r), ElementsAreArray(c.ids)) << r.Command.Output;
    }
    // An item without a modality answers with the one asked for.
    const auto opt = Read(FindWorklist(Step("Modality=OPT")));
    // Index 3 follows from the expected order I, A, H, B.
    EXPECT_EQ(opt[3].PatientId, "B");
    EXPECT_EQ(opt[3].Modality, "OPT");
    // This line stems from the last case of the table. It names the keys that were sent, without
    // their values.
    EXPECT_THAT(LogMessages("DicomMwl"),
                Contains("stage=query-request callingAe=MODALITY1 requestedKeys=PatientName,ScheduledProcedureStepStartDate"));
}

TEST_F(WorklistQueryTest, AnEmptyIdentifierGivesEveryItemWithTheCallersStationAndAStableStudy) {
    // The two items differ on purpose: A is plain ASCII with a modality, B has umlauts in its name
    // and no modality.
    Seed({{"A", "Doe^Jane", "OPT", "20250310", "090000"}, {"B", "Müller^Jürgen", "", "20250310", "100000"}});
    StartListener();
    // findscu wants a key: an empty PatientName only asks for the attribute back.
    const auto r = FindWorklist("-k PatientName", "OCT-ROOM-2");
    EXPECT_EQ(r.Command.ExitCode, 0) << r.Command.Output;
    const auto answers = Read(r);
    // Fatal, because both answers are indexed below.
    ASSERT_EQ(answers.size(), 2u);
    for (const auto& a : answers) {
        // The station in the answer is the title the caller used for this query, so a device that
        // filters on its own title finds its items.
        EXPECT_EQ(a.StationAe, "OCT-ROOM-2");
        // UIDs under 2.25 carry one decimal number, which must not start with a zero; DICOM limits
        // a UID to 64 characters.
        EXPECT_THAT(a.StudyUid, ::testing::MatchesRegex("2\\.25\\.[1-9][0-9]*"));
        EXPECT_LE(a.StudyUid.size(), 64u);
    }
    EXPECT_NE(answers[0].StudyUid, answers[1].StudyUid);
    // No modality was asked for this time, so there is none to fill in and the attribute is left
    // out.
    EXPECT_EQ(answers[1].Modality, "<absent>");
    // Exactly the worklist's attributes; birth date, sex and accession present and empty.
    EXPECT_THAT(answers[0].Tags, ElementsAre("(0008,0050)", "(0010,0010)", "(0010,0020)", "(0010,0030)", "(0010,0040)",
                                             "(0020,000d)", "(0032,1060)", "(0040,0100)", "(0040,1001)"));
    EXPECT_EQ(answers[0].Charset, "<absent>") << "plain ASCII needs no character set";

    // A name from the cloud in UTF-8 is declared so and reads back whole.
    EXPECT_EQ(answers[1].Charset, "ISO_IR 192");
    const auto dump = HubTest::Run("dcmdump '" + r.Responses[1].string() + "'");
    EXPECT_THAT(dump.Output, HasSubstr("(0008,0005) CS [ISO_IR 192]"));
    EXPECT_THAT(dump.Output, HasSubstr("(0010,0010) PN [Müller^Jürgen]"));

    // The study of an item is the same on every query, and a name key in UTF-8 matches.
    const auto again = Read(FindWorklist("-k 'PatientName=MÜLLER*' -k SpecificCharacterSet='ISO_IR 192'"));
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].StudyUid, answers[1].StudyUid);
    // Written by the first query, the one with two results; the second query has since logged its
    // own line, hence a search through all of them.
    EXPECT_THAT(LogMessages("DicomMwl"),
                Contains("stage=query-completed resultCount=2 cacheEntryCount=2 syncStatus=healthy lastSuccessUtc=" +
                         NowText()));
}

// A Success closes a complete answer: every match goes out, however many.
TEST_F(WorklistQueryTest, EveryMatchIsAnsweredBeyondAHundred) {
    std::vector<ItemSpec> items;
    for (int i = 0; i < 250; ++i) {
        // Padding to three digits makes text order equal to numeric order, so P000 comes first and
        // P249 last.
        items.push_back({fmt::format("P{:03}", i), fmt::format("Doe^N{:03}", i), "OPT", "20250310", "090000"});
    }
    Seed(items);
    StartListener();
    const auto r = FindWorklist("-k 'PatientName=doe*'");
    // The final status is checked along with the count, since a shortened list closed with Success
    // would look complete to the modality.
    EXPECT_THAT(r.Command.Output, HasSubstr("Received Final Find Response (Success)")) << r.Command.Output;
    const auto ids = PatientIds(r);
    ASSERT_EQ(ids.size(), 250u);
    EXPECT_EQ(ids.front(), "P000");
    EXPECT_EQ(ids.back(), "P249");
}

TEST_F(WorklistQueryTest, AnEmptyCacheIsAnsweredUnableToProcessUnlessTheCloudHadNobody) {
    StartListener();
    const std::string loc = cloud.DefaultLocationId();
    // The cases build on each other and must keep their order: each starts from the cache, faults,
    // clock and location that the one before left behind.
    struct Case {
        const char* name;
        std::function<void()> arrange;
        bool success;
        size_t items;
        // A function, because the expected text may contain the current time, which is right only
        // after arrange has moved the clock.
        std::function<std::vector<std::string>()> lines; // the last lines of the request
    } cases[] = {
        {"the cloud list fails",
         [&] { cloud.InjectFault("GET", "/Patient/today", CloudFault::WithStatus(500, "down")); }, false, 0,
         [] {
             // The sync failed and there are no older items to fall back on, so the query reports
             // a failure instead of claiming that nobody is scheduled. The cause appears in both
             // lines.
             return std::vector<std::string>{
                 "stage=query-empty-unavailable detail=load-mwl-preset-patients-failed:Unable to load today's "
                 "patients syncStatus=failed",
                 "stage=query-failed detail=load-mwl-preset-patients-failed:Unable to load today's patients"};
         }},
        {"the cloud has nobody today (the next attempt, five minutes on)",
         [&] {
             // Removing the fault alone is not enough; the clock has to move on as well before the
             // query tries the cloud again.
             cloud.ClearFaults();
             runtime.AdvanceBy(5min);
         },
         true, 0,
         [] {
             return std::vector<std::string>{
                 "stage=query-completed resultCount=0 cacheEntryCount=0 syncStatus=empty lastSuccessUtc=" + NowText()};
         }},
        {"a clear is refilled by the query's own sync",
         [&] {
             // The clock stands where the last successful sync left it, so it is the clear that
             // makes the query fetch the list again and find the new patient.
             AddToday(Json{{"lastname", "Doe"}, {"emrid", "E1"}});
             LocalDicomModalityWorklistService::Instance()->ClearCacheAsync("ConfigPage.manual-clear");
         },
         true, 1,
         [] {
             return std::vector<std::string>{
                 "stage=query-completed resultCount=1 cacheEntryCount=1 syncStatus=healthy lastSuccessUtc=" + NowText()};
         }},
        {"no location anywhere",
         [&] {
             // Both places are emptied, the app's location and the one kept with the cached state,
             // so that the query has none to fall back on.
             TalWinRT::App::aLocationId = std::nullopt;
             Store().ReplaceEntriesAsync(std::nullopt, "corlane-authoritative-hub", "x", {}, std::nullopt,
                                         std::nullopt, std::nullopt, "cleared", std::nullopt);
         },
         false, 0,
         [] {
             // The query's line, then the listener's.
             return std::vector<std::string>{"stage=query-failed detail=missing-active-location",
                                             "stage=query-failed detail=missing-active-location"};
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        // Remembers the length of the log, so that the first line of this very request can be
        // picked out below.
        const size_t before = LogMessages("DicomMwl").size();
        const auto r = FindWorklist("-k PatientName");
        EXPECT_EQ(r.Responses.size(), c.items);
        if (c.success) {
            EXPECT_THAT(r.Command.Output, HasSubstr("Received Final Find Response (Success)")) << r.Command.Output;
        } else {
            EXPECT_THAT(r.Command.Output, HasSubstr("Received Final Find Response (Failed: UnableToProcess)")) << r.Command.Output;
        }
        const auto lines = LogMessages("DicomMwl");
        const auto expected = c.lines();
        // Guards the iterator arithmetic and the index that follow, which would run outside the
        // vector if too few lines had been logged.
        ASSERT_GE(lines.size(), before + expected.size());
        EXPECT_THAT(std::vector<std::string>(lines.end() - expected.size(), lines.end()), ElementsAreArray(expected));
        // An empty PatientName only requests the attribute, so it does not count as a key.
        EXPECT_EQ(lines[before], "stage=query-request callingAe=MODALITY1 requestedKeys=(none)");
    }
}

TEST_F(WorklistQueryTest, AStoreThatCannotOpenIsAnsweredUnableToProcess) {
    // SQLite cannot open a directory as a database, so the store fails at its first use.
    std::filesystem::create_directories(MwlDbPath()); // a folder where the file belongs
    StartListener();
    const auto r = FindWorklist("-k PatientName");
    EXPECT_THAT(r.Command.Output, HasSubstr("Received Final Find Response (Failed: UnableToProcess)")) << r.Command.Output;
    // The exception must end just this query: the caller still gets a final response and can
    // release the association in the normal way.
    EXPECT_THAT(r.Command.Output, HasSubstr("Releasing Association"));
    // The only line in the log; not even the request line of the other tests is written, and the
    // detail is a fixed code, not the text of the exception.
    EXPECT_THAT(LogMessages("DicomMwl"), ElementsAre("stage=query-exception detail=provider-exception"));
}

} // namespace
} // namespace WorklistTest
