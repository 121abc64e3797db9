/*
 * Pins down the JSON text of an export package's manifest and the rules that fill its records,
 * using real files in temporary folders. Manifests are built in memory by ExportService, turned
 * into text either through a JSON tree (RecordJson::ToJson, then PackageJson::Write) or straight
 * from the record (RecordJson::Write), and read back by ParseManifest or TryReadManifestAsync. The
 * tests compare whole texts, so a changed key order, number form, escape or line end fails them.
 * The remaining tests call the small helpers for keys, names, dates, modalities and normalization
 * directly, with edge values chosen by hand.
 */
#include "appcore/App.h"
#include "dicomhub/export/ExportService.h"
#include "model/Img.h"
#include "model/Patient.h"
#include "platform/runtime/Formats.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

using namespace Dicomhub::Export;
using Platform::Runtime::DateTime;
using Platform::Runtime::DateTimeOffset;

namespace {

// A clock time on one fixed day with its UTC offset in minutes. The time is the local reading and
// is not shifted by the offset: At(10, 15, 0, 250, 120) is written as
// 2026-06-09T10:15:00.25+02:00.
DateTimeOffset At(int h, int m, int s, int ms, int offsetMinutes) {
    return DateTimeOffset(DateTime(2026, 6, 9, h, m, s, ms), std::chrono::minutes(offsetMinutes));
}

// Joins with CRLF between the lines and nothing after the last, so a text compared with the result
// must use CRLF and must end at its closing brace without a line break.
std::string Lines(std::initializer_list<const char*> lines) {
    std::string out;
    bool first = true;
    for (const char* line : lines) {
        if (!first) out += "\r\n";
        first = false;
        out += line;
    }
    return out;
}

} // namespace

TEST(ExportPackageManifest, NewManifestIsWrittenWithEveryKeyInOrder) {
    // The three flags land in IncludeOriginals, IncludePatientInfoInOriginalFilenames and
    // IncludeDicomCompatibilityCopies, in that order. The blank modality is there to be dropped.
    auto m = ExportService::CreateNewManifest("vde-20260609-101500", At(10, 15, 0, 250, 120), true, false, true,
                                              std::vector<std::string>{"OCT", " ", "Fundus-ü"});
    TestKit::TempDir dir;
    ExportService::WriteJsonFileAsync(StorageFolder(dir.Path()), "manifest.json", *m);
    const std::string expected = Lines({
        "{",
        "  \"SchemaVersion\": \"taluwp-virtual-dicom-directory-export-v1\",",
        "  \"BatchId\": \"vde-20260609-101500\",",
        "  \"Status\": \"running\",",
        "  \"CreatedAtLocal\": \"2026-06-09T10:15:00.25+02:00\",",
        "  \"UpdatedAtLocal\": \"2026-06-09T10:15:00.25+02:00\",",
        "  \"CompletedAtLocal\": \"0001-01-01T00:00:00+00:00\",",
        "  \"ActiveRunId\": null,",
        "  \"SelectionMode\": \"selected-patients\",",
        "  \"IncludeOriginals\": true,",
        "  \"IncludePatientInfoInOriginalFilenames\": false,",
        "  \"IncludeDicomCompatibilityCopies\": true,",
        "  \"ManifestFlushInterval\": 25,",
        "  \"LedgerReplayAppliedCount\": 0,",
        "  \"SelectedModalities\": [",
        "    \"OCT\",",
        "    \"Fundus-ü\"",
        "  ],",
        "  \"Ledger\": {",
        "    \"SchemaVersion\": \"taluwp-vde-ledger-v1\",",
        "    \"Kind\": \"ndjson\",",
        "    \"RelativePath\": \"ledger.ndjson\",",
        "    \"RowCount\": 0,",
        "    \"TerminalRowCount\": 0,",
        "    \"LastSequence\": 0,",
        "    \"ManifestLedgerLength\": 0",
        "  },",
        "  \"DicomDirStatus\": \"pending\",",
        "  \"DicomDirDetail\": \"DICOMDIR will be generated after exported DICOM files are finalized.\",",
        "  \"DicomDirReferencedFileCount\": 0,",
        "  \"DicomDirFileLength\": 0,",
        "  \"DicomDirFileSha256\": null,",
        "  \"DicomDirInputDigest\": null,",
        "  \"DicomDirFileStamp\": null,",
        "  \"CostPolicy\": {",
        "    \"SchemaVersion\": \"taluwp-dicom-export-cost-policy-v1\",",
        "    \"PolicyVersion\": \"taluwp-dicom-export-cost-policy-20260609-v1\",",
        "    \"PriceSnapshotId\": \"azure-retail-eastus-lrs-20260609\",",
        "    \"Currency\": \"USD\",",
        "    \"Region\": \"eastus\",",
        "    \"Redundancy\": \"LRS\",",
        "    \"SourceTierAssumptionWhenUnknown\": \"archive-priority\",",
        "    \"EstimateMode\": \"actual-source-bytes-conservative-unknown-tier\",",
        "    \"MarkupMultiplier\": 5.0,",
        "    \"MinimumCustomerChargeUsd\": 0.0,",
        "    \"EgressUsdPerGb\": 0.087,",
        "    \"HotReadOperationUsdPer10k\": 0.004,",
        "    \"CoolRetrievalUsdPerGb\": 0.01,",
        "    \"CoolReadOperationUsdPer10k\": 0.01,",
        "    \"ColdRetrievalUsdPerGb\": 0.03,",
        "    \"ColdReadOperationUsdPer10k\": 0.10,",
        "    \"ArchiveStandardRetrievalUsdPerGb\": 0.02,",
        "    \"ArchiveStandardReadOperationUsdPer10k\": 5.00,",
        "    \"ArchivePriorityRetrievalUsdPerGb\": 0.10,",
        "    \"ArchivePriorityReadOperationUsdPer10k\": 50.00,",
        "    \"FreeEgressPoolAppliedGb\": 0.0,",
        "    \"Notes\": \"Client-side policy estimate. Store raw/internal cost in diagnostics and Slack; show customer charge as the customer-facing number.\"",
        "  },",
        "  \"CostEstimate\": null,",
        "  \"Summary\": null,",
        "  \"Entries\": [],",
        "  \"RunHistory\": []",
        "}",
    });
    EXPECT_EQ(TestKit::ReadFile(dir / "manifest.json"), expected);
    // No temporary file is left beside the manifest.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);
}

TEST(ExportPackageManifest, EntryRoundTripsThroughTheFileForm) {
    auto m = ExportService::CreateNewManifest("b", At(1, 2, 3, 0, -300), false, false, false, std::nullopt);
    auto e = std::make_shared<VirtualDicomDirectoryManifestEntry>();
    e->Status = "exported";
    e->ImageId = "3f2504e0-4f89-11d3-9a0c-0305e82c3301";
    // Holds both a non-ASCII letter and quotes, so the text has to be escaped on writing and
    // unescaped on reading to come back the same.
    e->PatientName = "Müller^Anne \"Q\"";
    e->ExportedAtLocal = At(1, 2, 3, 7, 0);
    e->RunAttempts = 2;
    e->Dicom = VirtualDicomDirectoryDicomEntry{};
    e->Dicom->RelativePath = "DICOM/P0000001/I0000001";
    // The largest unsigned 64-bit value, 2^64 - 1. Passing through a signed integer or a double on
    // the way would change it.
    e->Dicom->FileLength = 18446744073709551615ull;
    e->Dicom->InstanceNumber = 7;
    m->Entries->push_back(e);
    const std::string text = PackageJson::Write(RecordJson::ToJson(*m), true);
    auto back = ExportService::ParseManifest(text);
    ASSERT_TRUE(back);
    // Writing the parsed manifest again covers every written member at once: a value lost or
    // altered in reading shows up as a difference in the text.
    EXPECT_EQ(PackageJson::Write(RecordJson::ToJson(*back), true), text);
    // 7 ms must keep its leading zeros as .007, and a zero offset is written +00:00, not Z.
    EXPECT_NE(text.find("\"ExportedAtLocal\": \"2026-06-09T01:02:03.007+00:00\""), std::string::npos);
    EXPECT_EQ(back->CreatedAtLocal.Offset(), std::chrono::minutes(-300));
}

TEST(ExportPackageManifest, ReadingAcceptsOnlyTheV1SchemaAndWholeFiles) {
    const std::string good = PackageJson::Write(
        RecordJson::ToJson(*ExportService::CreateNewManifest("vde-x", At(0, 0, 0, 0, 0), false, false, false, {})), true);
    struct Case { std::string name, text; bool readable; };
    std::string upper = good;
    // 40 is the length of the schema name, so the replacement swaps it whole and leaves the rest
    // of the file as it was.
    upper.replace(upper.find("taluwp-virtual-dicom-directory-export-v1"), 40, "TALUWP-VIRTUAL-DICOM-DIRECTORY-EXPORT-V1");
    std::string v2 = good;
    v2.replace(v2.find("export-v1"), 9, "export-v2");
    std::string nullCount = good;
    // Were the key and its value not in the text, find would give npos and replace would throw, so
    // the case can't quietly run on an unchanged manifest.
    nullCount.replace(nullCount.find("\"ManifestFlushInterval\": 25"), 27, "\"ManifestFlushInterval\": null");
    // The lower-case case also shows that absent members don't stop a manifest from being read.
    // Null is accepted where a member may be empty, as ActiveRunId is in the good text, but a null
    // count makes the whole manifest unreadable.
    const std::vector<Case> cases = {
        {"as written", good, true},
        {"with byte-order mark", "\xEF\xBB\xBF" + good, true},
        {"schema in upper case", upper, true},
        {"lower-case keys", "{\"schemaversion\":\"taluwp-virtual-dicom-directory-export-v1\",\"batchid\":\"vde-low\"}", true},
        {"v2 schema", v2, false},
        {"truncated", good.substr(0, good.size() / 2), false},
        {"null for a count", nullCount, false},
        {"not an object", "[]", false},
        {"empty", "", false},
    };
    for (const auto& c : cases) {
        TestKit::TempDir dir;
        dir.WriteFile("manifest.json", c.text);
        // An unreadable manifest comes back as an empty result, not as an exception, whether the
        // JSON is broken or only the schema is wrong.
        auto m = ExportService::TryReadManifestAsync(StorageFolder(dir.Path()));
        EXPECT_EQ(static_cast<bool>(m), c.readable) << c.name;
    }
    // Being readable doesn't prove that values under lower-case keys arrive, so the batch id
    // itself is checked here.
    TestKit::TempDir dir;
    dir.WriteFile("manifest.json", "{\"schemaversion\":\"taluwp-virtual-dicom-directory-export-v1\",\"batchid\":\"vde-low\"}");
    auto low = ExportService::TryReadManifestAsync(StorageFolder(dir.Path()));
    ASSERT_TRUE(low);
    EXPECT_EQ(low->BatchId, "vde-low");
    // A folder without a manifest and no folder at all give the same empty result.
    TestKit::TempDir empty;
    EXPECT_FALSE(ExportService::TryReadManifestAsync(StorageFolder(empty.Path())));
    EXPECT_FALSE(ExportService::TryReadManifestAsync(std::nullopt));
}

// A record's members are found whatever their order in the file, an exact name before one
// that differs in case, the first of those otherwise, and a member read twice is the same.
TEST(ExportPackageManifest, MembersAreFoundInAnyOrderExactNameFirst) {
    // No key is spelled exactly FileLength, so that name has to fall back on case. The exact
    // Status stands after its lower-case twin, so taking the first match regardless of case would
    // return "low".
    const Json record = PackageJson::Parse(
        R"({"status":"low","Detail":"d","RelativePath":"p","Status":"exact","fileLength":7,"FILELENGTH":8})");
    // Each expected value as JSON text.
    struct Case { const char* key; const char* expected; };
    const std::vector<Case> reads = {
        {"RelativePath", R"("p")"}, {"Detail", R"("d")"}, {"fileLength", "7"}, {"Status", R"("exact")"},
        {"RelativePath", R"("p")"}, {"STATUS", R"("low")"}, {"relativepath", R"("p")"}, {"Missing", nullptr},
        {"FILELENGTH", "8"}, {"Detail", R"("d")"}, {"FileLength", "7"},
    };
    // One reader serves all the lookups, which jump back and forth and repeat names, so an answer
    // must not depend on what was looked up before.
    JsonFields fields(record);
    for (const auto& c : reads) {
        const Json* v = fields.Find(c.key);
        if (!c.expected) {
            EXPECT_EQ(v, nullptr) << c.key;
            continue;
        }
        ASSERT_NE(v, nullptr) << c.key;
        // Comparing JSON text tells types apart as well: the number 7 dumps as 7, a string as "7"
        // with its quotes.
        EXPECT_EQ(v->dump(), c.expected) << c.key;
    }
    uint64_t length = 0;
    // The typed read follows the same rule as Find: it takes 7 from fileLength, the first key
    // differing only in case, and not 8 from FILELENGTH.
    fields.Read("FileLength", length);
    EXPECT_EQ(length, 7u);
    Text wrong;
    // A number read into a text member is an error and is not converted.
    EXPECT_THROW(fields.Read("fileLength", wrong), PackageJsonError);
}

TEST(ExportPackageManifest, ModalitiesAreFilteredAndMergedIgnoringCase) {
    auto m = ExportService::CreateNewManifest("b", {}, false, false, false,
                                              std::vector<std::string>{"OCT", "  ", "OCT"});
    // Creating a manifest drops blank modalities but keeps repeats; repeats go only when lists are
    // merged, even when a list is merged with itself.
    EXPECT_EQ(*m->SelectedModalities, (std::vector<std::string>{"OCT", "OCT"}));
    EXPECT_EQ(ExportService::MergeSelectedModalities(m->SelectedModalities, m->SelectedModalities),
              (std::vector<std::string>{"OCT"}));
    // The first spelling and position win: "oct" is swallowed by the earlier "OCT", "VF" goes to
    // the end and the empty name is dropped.
    EXPECT_EQ(ExportService::MergeSelectedModalities(std::vector<std::string>{"OCT", "Fundus"},
                                                     std::vector<std::string>{"oct", "VF", ""}),
              (std::vector<std::string>{"OCT", "Fundus", "VF"}));
    EXPECT_TRUE(ExportService::MergeSelectedModalities(std::nullopt, std::nullopt).empty());
}

TEST(ExportPackageManifest, NormalizationRepairsKeyAttemptsAndFileNameMode) {
    struct Case { int runAttempts, attemptCount, wantRun, wantAttempt; };
    // A zero counter takes the other's value, so {2, 0} becomes 2 and 2, and {0, 3} becomes 3 and
    // 3. Two counters already set are left alone even when they differ, as {1, 4} shows.
    for (const Case c : {Case{2, 0, 2, 2}, Case{0, 3, 3, 3}, Case{0, 0, 0, 0}, Case{1, 4, 1, 4}}) {
        VirtualDicomDirectoryManifestEntry e;
        e.RunAttempts = c.runAttempts;
        e.AttemptCount = c.attemptCount;
        ExportService::NormalizeManifestEntry(&e);
        EXPECT_EQ(e.RunAttempts, c.wantRun);
        EXPECT_EQ(e.AttemptCount, c.wantAttempt);
    }
    VirtualDicomDirectoryManifestEntry e;
    // A blank key counts as missing, and so does the empty UID, which leaves the image id to build
    // the key from.
    e.EntryKey = " ";
    e.ExpectedSopInstanceUid = "";
    e.ImageId = "abc";
    e.Original = VirtualDicomDirectoryOriginalEntry{};
    ExportService::NormalizeManifestEntry(&e);
    EXPECT_EQ(e.EntryKey, "image:abc");
    EXPECT_EQ(e.Original->FileNameMode, "image-id");
    e.EntryKey.reset();
    // The image id is still abc, so the result shows that a SOP instance UID goes before it.
    e.ExpectedSopInstanceUid = "1.2.3";
    ExportService::NormalizeManifestEntry(&e);
    EXPECT_EQ(e.EntryKey, "sop:1.2.3");
    // A null entry is accepted; the check is simply that the call returns.
    ExportService::NormalizeManifestEntry(nullptr);
}

TEST(ExportPackageManifest, EntryKeyPatientNameAndCaptureDate) {
    TalWinRT::Img img;
    // An empty Guid counts as no id: with a blank UID beside it there is no key at all.
    img.Id = Platform::Runtime::Guid::Empty();
    EXPECT_EQ(ExportService::BuildEntryKey("1.2.840.9", &img), "sop:1.2.840.9");
    EXPECT_EQ(ExportService::BuildEntryKey(" ", &img), std::nullopt);
    // Parsed from upper case, the id must appear in the key in lower case, so one image has one
    // key however its id was spelled.
    img.Id = Platform::Runtime::Guid::ParseOrEmpty("3F2504E0-4F89-11D3-9A0C-0305E82C3301");
    EXPECT_EQ(ExportService::BuildEntryKey(std::nullopt, &img), "image:3f2504e0-4f89-11d3-9a0c-0305e82c3301");

    // The location id is global state. It is set only while the patient is constructed and cleared
    // straight after, so it doesn't carry over into later code.
    TalWinRT::App::aLocationId = std::string("0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9");
    TalWinRT::Patient patient;
    TalWinRT::App::aLocationId = std::nullopt;
    patient.Lastname = "  Smith ";
    patient.Firstname = "Anne";
    // Names are trimmed and joined with a caret. When only one of the two is known, it stands
    // alone without a caret, as the Doe and Jo cases below show.
    EXPECT_EQ(ExportService::BuildManifestPatientName(&patient, nullptr), "Smith^Anne");
    TalWinRT::Img doe;
    doe.PatientLastName = "Doe";
    EXPECT_EQ(ExportService::BuildManifestPatientName(nullptr, &doe), "Doe");
    doe.PatientLastName.reset();
    doe.PatientFirstName = "Jo";
    EXPECT_EQ(ExportService::BuildManifestPatientName(nullptr, &doe), "Jo");
    EXPECT_EQ(ExportService::BuildManifestPatientName(nullptr, nullptr), std::nullopt);

    TalWinRT::Img captured;
    // Zero stands for no capture date, not for 1 January 1970.
    captured.CaptureDate = 0;
    EXPECT_EQ(ExportService::BuildCaptureDateLocal(&captured), std::nullopt);
    captured.CaptureDate = 1709649000000; // 2024-03-05 14:30 UTC
    // Unlike the manifest's own times, this text keeps all seven fraction digits even when they
    // are zero, and ends in Z.
    EXPECT_EQ(ExportService::BuildCaptureDateLocal(&captured), "2024-03-05T14:30:00.0000000Z");
}

// The package files are written straight from the records; the text must stay the one the
// tree form gives, member for member, for every kind of value a record holds.
TEST(ExportPackageManifest, DirectWriterGivesTheTreeFormText) {
    auto m = ExportService::CreateNewManifest("vde-1", At(23, 59, 59, 999, -570), true, true, true,
                                              std::vector<std::string>{"OCT", "Fundus-ü"});
    m->Ledger = ExportService::CreateEmptyLedgerSummary();
    m->DicomDirFileLength = 18446744073709551615ull;
    m->DicomDirReferencedFileCount = -2;
    // Null pointers in RunHistory and Entries must be written by the direct writer just as the
    // tree form writes them, without being dereferenced.
    m->RunHistory->push_back(nullptr);
    auto run = std::make_shared<VirtualDicomDirectoryRunSummary>();
    run->RunId = "run-1";
    // An empty list, unlike one that was never set: the two writers must agree on its form in both
    // layouts.
    run->SelectedModalities = std::vector<std::string>{};
    run->LastLedgerSequence = -9000000000;
    m->RunHistory->push_back(run);
    m->Entries->push_back(nullptr);
    // Besides quotes, control characters and non-ASCII letters, the list has a UTF-8 lead byte
    // without its continuation, an empty text, and texts of exactly 8 and 17 bytes, at and just
    // past a multiple of eight.
    const char* awkward[] = {"plain", "quote \" and back\\slash", "tab\tnew\nline\x01", "Müller 日本",
                             "bad \xC3( utf8", "del\x7F", "", "exactly8", "seventeen chars.."};
    for (const char* text : awkward) {
        auto e = std::make_shared<VirtualDicomDirectoryManifestEntry>();
        e->Status = "exported";
        e->PatientName = std::string(text);
        // Doubling the text puts the same awkward bytes at other offsets and behind other lengths.
        e->Error = std::string(text) + std::string(text);
        // 1234567 ticks of 100 ns are 0.1234567 s, which needs all seven fraction digits. The
        // offset of 345 minutes on the next line is +05:45, not a whole hour.
        e->ExportedAtLocal = At(0, 0, 0, 0, 0).AddTicks(1234567);
        e->ReusedAtLocal = At(12, 30, 5, 100, 345);
        e->Dicom = VirtualDicomDirectoryDicomEntry{};
        e->Dicom->RelativePath = std::string(text);
        e->Dicom->InstanceNumber = -5;
        e->Original = VirtualDicomDirectoryOriginalEntry{};
        e->Original->FileLength = 1;
        m->Entries->push_back(e);
    }
    m->Summary = ExportService::BuildSummary(&*m->Entries);
    // A new manifest's CostEstimate is null, so the estimate has to be applied before its maps can
    // be given the extra tiers below.
    ExportService::ApplyCostEstimate(m.get());
    m->CostEstimate->SourceBytesByAccessTier["hot"] = 77;
    m->CostEstimate->SourceReadOperationsByAccessTier["Extra-Tier"] = -3;
    auto checkpoint = ExportService::BuildCheckpoint(*m);

    VirtualDicomDirectoryLedgerRecord row;
    row.Sequence = 4;
    row.Entry = m->Entries->back();
    // A record with nothing filled in compares the two writers on default and missing members; the
    // estimate below does so for maps without entries.
    VirtualDicomDirectoryLedgerRecord bare;

    VirtualDicomDirectoryCostEstimate emptyMaps;

    for (const bool indented : {true, false}) {
        SCOPED_TRACE(indented ? "indented" : "compact");
        EXPECT_EQ(RecordJson::Write(*m, indented), PackageJson::Write(RecordJson::ToJson(*m), indented));
        EXPECT_EQ(RecordJson::Write(checkpoint, indented), PackageJson::Write(RecordJson::ToJson(checkpoint), indented));
        EXPECT_EQ(RecordJson::Write(row, indented), PackageJson::Write(RecordJson::ToJson(row), indented));
        EXPECT_EQ(RecordJson::Write(bare, indented), PackageJson::Write(RecordJson::ToJson(bare), indented));
        EXPECT_EQ(RecordJson::Write(emptyMaps, indented), PackageJson::Write(RecordJson::ToJson(emptyMaps), indented));
    }
    // And the written text reads back as the same manifest.
    const auto back = ExportService::ParseManifest(RecordJson::Write(*m, true));
    ASSERT_TRUE(back);
    // The malformed UTF-8 was already replaced in the first writing, so it doesn't make the second
    // differ.
    EXPECT_EQ(RecordJson::Write(*back, true), RecordJson::Write(*m, true));
}

TEST(ExportPackageManifest, TextsAreEscapedAsTheLibraryEscapesThem) {
    std::vector<std::string> texts = {"plain", "quote \" and back\\slash", "DICOM\\P0000001\\I0000001",
                                      "tab\tnew\nline\x01", "Müller 日本 \\ \"", "bad \xC3( utf8 \\", "del\x7F",
                                      "", "\\", "\"\"", "ends in a control\x1F"};
    // Each ASCII byte from 0 to 127 is tried between two letters. The count-and-character
    // constructor is needed for byte 0, which would end a C string.
    for (int c = 0; c < 0x80; ++c) texts.push_back("a" + std::string(1, static_cast<char>(c)) + "b");
    for (const auto& text : texts) {
        SCOPED_TRACE(testing::PrintToString(text));
        // The arguments ask for no indentation and unescaped non-ASCII, with malformed UTF-8
        // replaced; the library's default handler would throw on the bad text instead.
        EXPECT_EQ(PackageJson::Write(Json(text), false), Json(text).dump(-1, ' ', false, Json::error_handler_t::replace));
    }
}

TEST(ExportPackageManifest, DateTimesAreWrittenAsTheCustomPatternGivesThem) {
    // The values sit at the edges of the format: the earliest time, offsets with half and
    // three-quarter hours, the widest ones at +14:00 and -12:00, and fractions from one tick
    // (.0000001) to 9999999 ticks. The year 9999 value adds 9999 ticks to 999 ms and so reaches
    // .9999999, the last tick that can be represented.
    const DateTimeOffset cases[] = {
        DateTimeOffset::MinValue(),
        At(10, 15, 0, 250, 120),
        At(1, 2, 3, 7, -300),
        At(23, 59, 59, 999, -570),
        At(0, 0, 0, 0, 840),
        At(0, 0, 0, 0, -720).AddTicks(1),
        At(0, 0, 0, 0, 0).AddTicks(9999999),
        At(0, 0, 0, 0, 0).AddTicks(1000000),
        DateTimeOffset(DateTime(9999, 12, 31, 23, 59, 59, 999), std::chrono::minutes(0)).AddTicks(9999),
        DateTimeOffset(DateTime(1970, 1, 1, 0, 0, 0, 0), std::chrono::minutes(45)),
    };
    for (const auto& value : cases) {
        // The general formatter is the reference for PackageJson's own. Its F digits drop trailing
        // zeros, so 1000000 ticks give .1 and a whole second has no fraction.
        const std::string expected =
            Platform::Runtime::Formats::Format(value, "yyyy'-'MM'-'dd'T'HH':'mm':'ss'.'FFFFFFFzzz");
        EXPECT_EQ(PackageJson::FormatDateTime(value), expected);
    }
}
