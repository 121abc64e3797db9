/*
 * Checks the records kept with an export package: the ledger, the entry summary, the checkpoint
 * and the replacement of JSON files. AppendLedgerRecordAsync writes one row per call and advances
 * counters in both the manifest and the run summary, while BuildLedgerSummaryAsync derives the
 * ledger counts again from the file. BuildSummary and BuildCheckpoint work from entries and
 * manifests in memory. Several cases compare written text exactly, so property order, explicit
 * nulls and CRLF line ends are part of what must stay stable.
 */
#include "dicomhub/export/ExportService.h"
#include "platform/storage/AtomicFile.h"
#include "support/ForkedChild.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <regex>
#include <unistd.h>

using namespace Dicomhub::Export;
using Platform::Runtime::DateTime;
using Platform::Runtime::DateTimeOffset;

namespace {

// The entry key is derived from the image id, so "id-1" gives "image:id-1". The id is appended to
// a std::string and must not be null.
ManifestEntryPtr Entry(const char* status, const char* imageId) {
    auto e = std::make_shared<VirtualDicomDirectoryManifestEntry>();
    e->Status = status;
    e->ImageId = imageId;
    e->EntryKey = std::string("image:") + imageId;
    return e;
}

// Builds a row without going through AppendLedgerRecordAsync, so a test can prepare a ledger file
// with chosen sequences and statuses. The row has to stay on one line, because the ledger is read
// line by line.
std::string LedgerRow(int64_t sequence, const char* status) {
    VirtualDicomDirectoryLedgerRecord r;
    r.SchemaVersion = ExportService::LedgerRecordSchemaVersion;
    r.Sequence = sequence;
    r.Status = status;
    return PackageJson::Write(RecordJson::ToJson(r), false) + "\r\n";
}

} // namespace

TEST(ExportPackageLedger, RowIsOneCompactLineWithTheWholeEntry) {
    TestKit::TempDir dir;
    StorageFolder folder(dir.Path());
    auto ledger = ExportService::CreateLedgerFileAsync(folder);
    auto m = ExportService::CreateNewManifest("vde-1", {}, false, false, false, {});
    VirtualDicomDirectoryRunSummary run;
    run.RunId = "run-1";
    auto e = Entry("exported", "id-1");
    // The quote inside the error text checks escaping, both in the row's own Error and in the
    // nested entry.
    e->Error = "x\"y";
    ExportService::AppendLedgerRecordAsync(ledger, m.get(), "create", e.get(), &run);
    // The recording time differs on every run, so it is replaced by a fixed letter before the text
    // is compared.
    const std::string text = std::regex_replace(TestKit::ReadFile(dir / "ledger.ndjson"),
                                                std::regex("\"RecordedAtLocal\":\"[^\"]+\""), "\"RecordedAtLocal\":\"T\"");
    const std::string entryPrefix =
        "{\"Status\":\"exported\",\"LedgerStatus\":null,\"EntryKey\":\"image:id-1\",\"Disposition\":null,"
        "\"Error\":\"x\\\"y\",\"SkipReason\":null,";
    // The search text is eight characters long, so adding 8 lands on the entry's opening brace.
    // EntryKey appears earlier in the row but does not match, because the search includes the
    // closing quote and colon.
    const size_t entryAt = text.find("\"Entry\":") + 8;
    EXPECT_EQ(text.substr(0, entryAt),
              "{\"SchemaVersion\":\"taluwp-vde-ledger-record-v1\",\"Sequence\":1,\"BatchId\":\"vde-1\",\"RunId\":\"run-1\","
              "\"Mode\":\"create\",\"RecordedAtLocal\":\"T\",\"EntryKey\":\"image:id-1\",\"ImageId\":\"id-1\","
              "\"ExpectedSopInstanceUid\":null,\"Status\":\"exported\",\"Disposition\":null,\"SkipReason\":null,"
              "\"Error\":\"x\\\"y\",\"Entry\":");
    EXPECT_EQ(text.substr(entryAt, entryPrefix.size()), entryPrefix);
    // The first brace closes the entry and the second closes the row, so CompatibilityCopy is the
    // last property of the entry and Entry the last of the row.
    EXPECT_TRUE(text.ends_with("\"CompatibilityCopy\":null}}\r\n"));
    // The only line feed is the final character, which proves that the nested entry adds no line
    // breaks.
    EXPECT_EQ(text.find('\n'), text.size() - 1);
    EXPECT_EQ(run.LedgerRowCount, 1);
    EXPECT_EQ(run.LedgerTerminalRowCount, 1);
    EXPECT_EQ(m->Ledger->LastSequence, 1);
}

TEST(ExportPackageLedger, SequencesContinueAcrossRunsAndCutOffRowsAreCountedOut) {
    TestKit::TempDir dir;
    StorageFolder folder(dir.Path());
    std::string rows;
    // Odd numbers are terminal and even ones are not, which makes 20 terminal rows out of 40. The
    // capital letter in "Exported" checks that the status is matched ignoring case.
    for (int i = 1; i <= 40; ++i) rows += LedgerRow(i, i % 2 ? "Exported" : "pending");
    const std::string cut = LedgerRow(41, "exported");
    // Two blank lines and half a row without a line end follow the good rows. None of them may
    // count, so the last sequence stays 40 and not 41.
    dir.WriteFile("ledger.ndjson", rows + "\r\n  \r\n" + cut.substr(0, cut.size() / 2));

    auto counted = ExportService::BuildLedgerSummaryAsync(folder);
    EXPECT_EQ(counted.RowCount, 40);
    EXPECT_EQ(counted.TerminalRowCount, 20);
    EXPECT_EQ(counted.LastSequence, 40);

    // A resumed run recounts the file and carries on after its highest row, whatever the
    // manifest stored; the row after the broken line must stay readable.
    auto m = ExportService::CreateNewManifest("vde-1", {}, false, false, false, {});
    m->Ledger = counted;
    VirtualDicomDirectoryRunSummary run;
    // The run starts from the recounted sequence, so the two appends below take 41 and 42. Its row
    // counters start at zero and cover only its own rows: two rows, of which "skipped" is terminal
    // and "pending" is not.
    run.LastLedgerSequence = counted.LastSequence;
    auto ledger = ExportService::CreateLedgerFileAsync(folder);
    ExportService::AppendLedgerRecordAsync(ledger, m.get(), "resume", Entry("skipped", "a").get(), &run);
    ExportService::AppendLedgerRecordAsync(ledger, m.get(), "resume", Entry("pending", "b").get(), &run);
    EXPECT_EQ(run.LastLedgerSequence, 42);
    EXPECT_EQ(run.LedgerRowCount, 2);
    EXPECT_EQ(run.LedgerTerminalRowCount, 1);

    auto recount = ExportService::BuildLedgerSummaryAsync(folder);
    // 40 old rows plus 2 new ones give 42, and 20 terminal rows plus 1 give 21. Had the first new
    // row been joined to the broken fragment, it would be unreadable and the count would be 41.
    EXPECT_EQ(recount.RowCount, 42);
    EXPECT_EQ(recount.TerminalRowCount, 21);
    EXPECT_EQ(recount.LastSequence, 42);
    EXPECT_EQ(recount.RowCount, m->Ledger->RowCount);

    // Absent arguments do nothing; a missing ledger counts as empty.
    ExportService::AppendLedgerRecordAsync(std::nullopt, m.get(), "resume", Entry("x", "c").get(), &run);
    EXPECT_EQ(run.LastLedgerSequence, 42);
    TestKit::TempDir empty;
    EXPECT_EQ(ExportService::BuildLedgerSummaryAsync(StorageFolder(empty.Path())).RowCount, 0);
}

TEST(ExportPackageLedger, SummaryCountsSharedFilesOnce) {
    // Every DICOM part reports 5 source bytes, so the source total shows how many entries were
    // added up.
    auto dicom = [](const char* path, uint64_t length, const char* type) {
        VirtualDicomDirectoryDicomEntry d;
        d.RelativePath = path;
        d.FileLength = length;
        d.SourceBytesRead = 5;
        d.MaterializationType = type;
        return d;
    };
    auto a = Entry("exported", "a");
    a->Dicom = dicom("DICOM/P0000001/I0000001", 100, "cloud-materialized");
    a->Original = VirtualDicomDirectoryOriginalEntry{};
    a->Original->Status = "exported";
    a->Original->RelativePath = "originals/a.jpg";
    a->Original->FileLength = 7;
    auto b = Entry("EXPORTED", "b");
    // The path differs from that of a only in case, so both name one file and its 100 bytes count
    // once. The status and the type also vary in case and must still be recognised.
    b->Dicom = dicom("dicom/p0000001/i0000001", 100, "Generated-Dicom");
    b->Original = VirtualDicomDirectoryOriginalEntry{};
    // A skipped original adds neither a file nor its 9 bytes, so only the 7 bytes of a remain.
    b->Original->Status = "skipped";
    b->Original->RelativePath = "originals/b.jpg";
    b->Original->FileLength = 9;
    auto c = Entry("failed", "c");
    // The entry failed but still has a DICOM path, and that file is counted: 100 + 30 gives the
    // 130 package bytes expected below.
    c->Dicom = dicom("DICOM/P0000001/I0000002", 30, "virtual-encapsulated-pdf-dicom");
    c->SkipReason = "DUPLICATE-SOP-INSTANCE-CONFLICT";
    c->MaterializationFailureCode = "materialization-failed";
    auto d = Entry("skipped", "d");
    // The copy has its own status, so it counts as exported although the entry itself was skipped.
    d->CompatibilityCopy = VirtualDicomDirectoryCompatibilityCopyEntry{};
    d->CompatibilityCopy->Status = "exported";
    d->CompatibilityCopy->RelativePath = "dicom-compatibility/P0000001_I0000001.dcm";
    d->CompatibilityCopy->FileLength = 100;
    std::vector<ManifestEntryPtr> entries{a, b, nullptr, c, d};

    const auto s = ExportService::BuildSummary(&entries);
    // The null element is included in the total but in none of the status counts.
    EXPECT_EQ(s.TotalEntries, 5);
    EXPECT_EQ(s.ExportedDicomCount, 2);
    EXPECT_EQ(s.FailedCount, 1);
    EXPECT_EQ(s.SkippedCount, 1);
    EXPECT_EQ(s.DuplicateSopConflictCount, 1);
    EXPECT_EQ(s.MaterializationFailureDetailCount, 1);
    EXPECT_EQ(s.ExportedOriginalCount, 1);
    EXPECT_EQ(s.ExportedCompatibilityDicomCopyCount, 1);
    EXPECT_EQ(s.UniqueDicomFileCount, 2);
    EXPECT_EQ(s.PackageDicomBytesWritten, 130u);
    EXPECT_EQ(s.UniqueOriginalFileCount, 1);
    EXPECT_EQ(s.PackageOriginalBytesWritten, 7u);
    EXPECT_EQ(s.UniqueCompatibilityDicomCopyFileCount, 1);
    EXPECT_EQ(s.UniquePackageFileCount, 4);
    // 130 DICOM bytes, 7 original bytes and 100 copy bytes make 237, spread over 2 + 1 + 1 files.
    EXPECT_EQ(s.PackageBytesWritten, 237u);
    // Source bytes are not reduced for shared files: three entries of 5 bytes give 15, although a
    // and b point to the same file. The conversion counts below work per entry as well.
    EXPECT_EQ(s.SourceBytesRead, 15u);
    EXPECT_EQ(s.NativeDicomPassThroughCount, 1);
    EXPECT_EQ(s.ConvertedToDicomCount, 2);
    EXPECT_EQ(ExportService::BuildSummary(nullptr).TotalEntries, 0);
}

TEST(ExportPackageLedger, CheckpointIsDerivedFromTheManifest) {
    // The offset of 60 minutes must appear as +01:00 in the written timestamps.
    const DateTimeOffset created(DateTime(2026, 6, 9, 10, 15, 0), std::chrono::minutes(60));
    auto m = ExportService::CreateNewManifest("vde-20260609-101500", created, false, false, true, {});
    m->CostPolicy.reset(); // a package from before the price policy: the checkpoint carries the gap
    m->ActiveRunId = "run-20260609-101500";
    m->Entries->push_back(Entry("exported", "last-image"));
    m->Entries->back()->ExpectedSopInstanceUid = "1.2.3";
    // The manifest holds 7 and the run added later holds 9, so the two sequence fields in the
    // checkpoint show which source each came from.
    m->Ledger->LastSequence = 7;

    auto before = ExportService::BuildCheckpoint(*m);
    // With no run in the history, the mode and run summary stay absent and the last sequence falls
    // back to the manifest's 7.
    EXPECT_EQ(before.Mode, std::nullopt);
    EXPECT_EQ(before.RunSummary, nullptr);
    EXPECT_EQ(before.LastLedgerSequence, 7);
    EXPECT_EQ(before.LastImageId, "last-image");
    EXPECT_EQ(before.Summary->TotalEntries, 1);

    auto run = std::make_shared<VirtualDicomDirectoryRunSummary>();
    run->RunId = "run-20260609-101500";
    run->Mode = "create";
    run->LastLedgerSequence = 9;
    run->ProcessedCount = 3;
    m->RunHistory->push_back(run);
    TestKit::TempDir dir;
    auto checkpoint = ExportService::BuildCheckpoint(*m);
    ExportService::WriteJsonFileAsync(StorageFolder(dir.Path()), "checkpoint.json", checkpoint);
    const std::string text = TestKit::ReadFile(dir / "checkpoint.json");
    // Only the start and the end of the file are compared; properties between the two blocks are
    // not checked here. A completion time that was never set is written as the minimum date and
    // not as null.
    const std::string head =
        "{\r\n"
        "  \"SchemaVersion\": \"taluwp-virtual-dicom-directory-checkpoint-v1\",\r\n"
        "  \"BatchId\": \"vde-20260609-101500\",\r\n"
        "  \"RunId\": \"run-20260609-101500\",\r\n"
        "  \"Mode\": \"create\",\r\n"
        "  \"Status\": \"running\",\r\n"
        "  \"CreatedAtLocal\": \"2026-06-09T10:15:00+01:00\",\r\n"
        "  \"UpdatedAtLocal\": \"2026-06-09T10:15:00+01:00\",\r\n"
        "  \"CompletedAtLocal\": \"0001-01-01T00:00:00+00:00\",\r\n"
        "  \"Summary\": {\r\n"
        "    \"TotalEntries\": 1,\r\n";
    EXPECT_EQ(text.substr(0, head.size()), head);
    // Absent values are written as null instead of being left out, and the file ends at the
    // closing brace without a final line break.
    const std::string tail =
        "  \"IncludeDicomCompatibilityCopies\": true,\r\n"
        "  \"PackageReadmeFileName\": \"README-DICOM-EXPORT.txt\",\r\n"
        "  \"DicomCompatibilityFolderName\": \"dicom-compatibility\",\r\n"
        "  \"LastLedgerSequence\": 9,\r\n"
        "  \"LastManifestLedgerSequence\": 7,\r\n"
        "  \"ProcessedEntryCount\": 3,\r\n"
        "  \"LastImageId\": \"last-image\",\r\n"
        "  \"LastExpectedSopInstanceUid\": \"1.2.3\",\r\n"
        "  \"ManifestFileName\": \"manifest.json\",\r\n"
        "  \"DicomDirStatus\": \"pending\",\r\n"
        "  \"DicomDirDetail\": \"DICOMDIR will be generated after exported DICOM files are finalized.\",\r\n"
        "  \"DicomDirReferencedFileCount\": 0,\r\n"
        "  \"DicomDirFileLength\": 0,\r\n"
        "  \"DicomDirFileSha256\": null,\r\n"
        "  \"CostPolicy\": null,\r\n"
        "  \"CostEstimate\": null\r\n"
        "}";
    EXPECT_TRUE(text.ends_with(tail)) << text;

    // A manifest whose update time was never set shows when the checkpoint was made.
    m->UpdatedAtLocal = DateTimeOffset::MinValue();
    EXPECT_NE(ExportService::BuildCheckpoint(*m).UpdatedAtLocal, DateTimeOffset::MinValue());
}

TEST(ExportPackageLedger, ProcessKilledMidFlushLeavesTheManifestReadable) {
    TestKit::TempDir dir;
    StorageFolder folder(dir.Path());
    auto m = ExportService::CreateNewManifest("vde-old", {}, false, false, false, {});
    ExportService::WriteJsonFileAsync(folder, "manifest.json", *m);
    // The 2000 entries and the new batch id exist only in memory at this point. The file on disk
    // still holds "vde-old" without entries, so a later read shows which version survived.
    for (int i = 0; i < 2000; ++i) m->Entries->push_back(Entry("exported", "image"));
    m->BatchId = "vde-new";

    const auto child = TestKit::ForkedChild::Run([&](const TestKit::ForkedChild::Point&) {
        // The child inherits the parent's temporary-name sequence; step past the name the
        // parent will take next so the left-over file does not stand in its way.
        ExportService::WriteJsonFileAsync(folder, "checkpoint.json", *m);
        // The hook is set after the checkpoint write, since otherwise the child would end there
        // and never reach the manifest. It is set in the child process, so the parent's own writes
        // are not affected. _exit skips destructors, which keeps the child from running the
        // cleanup of the shared temporary folder.
        Platform::Storage::AtomicFile::BeforeRenameHookForTesting = [](const std::filesystem::path&) { ::_exit(9); };
        ExportService::WriteJsonFileAsync(folder, "manifest.json", *m);
    });
    ASSERT_TRUE(child.ExitedWith(9)) << child.Describe();
    auto read = ExportService::TryReadManifestAsync(folder);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->BatchId, "vde-old");

    // The same write must succeed in the parent after the child's interrupted one, and the 2000
    // entries show that the new content is now in place.
    ExportService::WriteJsonFileAsync(folder, "manifest.json", *m);
    read = ExportService::TryReadManifestAsync(folder);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->Entries->size(), 2000u);
}
