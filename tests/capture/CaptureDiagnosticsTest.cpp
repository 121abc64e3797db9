/*
 * Pins the text that the capture pipeline produces about itself: support-log lines, outgoing
 * alerts, and the key=value descriptions of files, folders, sidecars and the pipeline's state. A
 * recorded stage puts its full detail in the support log, while the alert, if one goes out,
 * carries only the stage, the device, the extension and a file reference. The alert throttle is
 * static state in CaptureMgr, so tests either advance the fixture's clock or reset it. Many
 * expectations compare whole strings, so renaming or reordering a token in CaptureMgr means
 * changing them here too.
 */
#include "CapturePipelineFixture.h"

#include "appcore/OutboundText.h"

#include <cstdio>

using namespace CaptureTestKit;

namespace {

class CaptureDiagnostics : public CapturePipelineTest {
protected:
    // The blank after the stage stops one stage from matching a longer one that begins with it.
    // The search is case-sensitive, so an alert sent under an upper-case stage would show up only
    // in the total count.
    size_t AlertsOf(const std::string& stage) {
        size_t n = 0;
        for (const auto& a : Alerts())
            if (a.find("AutosavePipeline stage recorded on this workstation: stage=" + stage + " ") !=
                std::string::npos)
                ++n;
        return n;
    }
};

TEST_F(CaptureDiagnostics, AlertsOfAStageAreThrottledToOnePerFifteenMinutes) {
    CaptureMgr::AppendCapturePipelineDiagnosticAsync("watch-delete-failed", "first");  // 10:00
    mClock->AdvanceBy(std::chrono::minutes(1));
    CaptureMgr::AppendCapturePipelineDiagnosticAsync("working-folder-missing", "other"); // 10:01
    mClock->AdvanceBy(std::chrono::minutes(13) + std::chrono::seconds(59));
    // Arrives 14 minutes 59 seconds after the first and is held back, so stages are compared
    // without regard to case. The held-back record does not restart the window: one second later
    // the full 15 minutes since the first alert are reached, and the third goes out.
    CaptureMgr::AppendCapturePipelineDiagnosticAsync("WATCH-DELETE-FAILED", "second"); // 10:14:59
    mClock->AdvanceBy(std::chrono::seconds(1));
    CaptureMgr::AppendCapturePipelineDiagnosticAsync("watch-delete-failed", "third"); // 10:15:00
    // This stage and the blank one are written to the log but raise no alert. That makes six log
    // lines against three alerts: two for the deletion stage, one for the missing folder.
    CaptureMgr::AppendCapturePipelineDiagnosticAsync("worker-busy", "never alerts");
    CaptureMgr::AppendCapturePipelineDiagnosticAsync("", "blank stage");

    EXPECT_EQ(AlertsOf("watch-delete-failed"), 2u);
    EXPECT_EQ(AlertsOf("working-folder-missing"), 1u);
    EXPECT_EQ(Alerts().size(), 3u);
    const std::string log = SupportLog();
    EXPECT_EQ(Count(log, "AutosavePipeline"), 6u);
    EXPECT_NE(log.find("stage= detail=blank stage autoSave="), std::string::npos);
    ASSERT_FALSE(Alerts().empty());
    const std::string alert = Alerts()[0];
    EXPECT_NE(alert.find("Autosave pipeline diagnostic"), std::string::npos);
    // This detail, "first", names no file, so the alert says file=(none), and the detail text
    // itself must not appear in it.
    EXPECT_NE(alert.find("AutosavePipeline stage recorded on this workstation: stage=watch-delete-failed "
                         "supportLog=written file=(none)"),
              std::string::npos)
        << alert;
    EXPECT_EQ(alert.find("first"), std::string::npos);

    // Alerts off: nothing is sent and nothing stored, so the first alert after is immediate.
    App::aAutosavePipelineSlackAlertsEnabled = false;
    CaptureMgr::AppendCapturePipelineDiagnosticAsync("dicom-invalid-deleted", "off");
    App::aAutosavePipelineSlackAlertsEnabled = true;
    CaptureMgr::AppendCapturePipelineDiagnosticAsync("dicom-invalid-deleted", "on");
    EXPECT_EQ(AlertsOf("dicom-invalid-deleted"), 1u);
}

// A working file's name carries the patient's name and date of birth: the alert names the
// device, the extension and a reference that finds the support-log line holding the name.
TEST_F(CaptureDiagnostics, AlertsCarryNoPatientData) {
    // The name is the one expected to be picked out of the detail; device and extension are the
    // tokens expected in the alert.
    struct Case {
        const char* stage;
        std::string detail, name, device, extension;
    };
    // No device list here: the device is named by the list alone, so every tag is unknown.
    const std::string kUnknown = "device=(unknown device)";
    // Each detail carries the name under a different key: workingFile, incomingFileName,
    // sourceFileName and originalFileName. The first name contains a blank, so reading it cannot
    // stop at the first blank, and upper-case extensions must come out in lower case.
    const std::vector<Case> cases = {
        {"process-working-folder-event-exception",
         "ProcessWorkingFolder set a working file aside after its import failed. "
         "workingFile=DOE JANE_19800517_OD_-cirrus-_.jpg setAsideAs=DOE JANE_19800517_OD_-cirrus-_.jpg.err "
         "exceptionType=Exception message=DOE JANE unreadable",
         "DOE JANE_19800517_OD_-cirrus-_.jpg", kUnknown, ".jpg"},
        {"watch-delete-failed",
         "Failed deleting incoming file. exceptionType=Exception message=denied "
         "incomingFileName=SMITH_JOHN_19500101.PDF incomingFilePath=/inbox/hfa3/smith/SMITH_JOHN_19500101.PDF",
         "SMITH_JOHN_19500101.PDF", kUnknown, ".pdf"},
        {"source-image-unavailable",
         "HandleNewImgFileAsync returned. sourceFileName=ROE_RICHARD_19700101_-ISERIES-_.TIF sourceFilePath=/w/x",
         "ROE_RICHARD_19700101_-ISERIES-_.TIF", kUnknown, ".tif"},
        {"fallback-autosave-failed",
         "autosaveStage=fallback-autosave-failed reason=x imageId=1 originalFileName=POE_EDGAR_18090119_-eidon-_.png "
         "sourceDisplayName=POE_EDGAR_18090119_-eidon-_",
         "POE_EDGAR_18090119_-eidon-_.png", kUnknown, ".png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stage);
        // Clears the throttle, so whether a case alerts does not depend on what was recorded
        // before it.
        CaptureMgr::ResetCapturePipelineSlackAlerts();
        const size_t before = Alerts().size();
        CaptureMgr::AppendCapturePipelineDiagnosticAsync(c.stage, c.detail);
        ASSERT_EQ(Alerts().size(), before + 1);
        const std::string alert = Alerts().back();
        // Computed here from the bare name, so the test also requires that the same name gives the
        // same reference again while the process runs.
        const std::string reference = TalWinRT::OutboundText::FileReference(c.name);
        EXPECT_NE(alert.find("AutosavePipeline stage recorded on this workstation: stage=" + std::string(c.stage) +
                             " supportLog=written " + c.device + " extension=" + c.extension + " fileRef=" + reference),
                  std::string::npos)
            << alert;
        // The reference is random hex digits, which may spell a year of birth by chance.
        std::string withoutReference = alert;
        // Each round removes one occurrence and searches again, ending when none is left. The loop
        // relies on the reference not being empty.
        for (size_t at; (at = withoutReference.find(reference)) != std::string::npos;)
            withoutReference.erase(at, reference.size());
        // The lower-case "smith" is the folder in the second case's path: folder names can
        // identify a patient just as file names can.
        for (const char* patient : {"DOE", "JANE", "SMITH", "ROE", "POE", "1980", "1950", "1970", "1809", "smith"})
            EXPECT_EQ(withoutReference.find(patient), std::string::npos) << patient << " in " << alert;
        // The support log keeps the whole line, found by the reference.
        const std::string log = SupportLog();
        const size_t line = log.find("fileRef=" + reference);
        ASSERT_NE(line, std::string::npos);
        // Steps back from the reference to the start of its line. When no line break precedes it,
        // the line is the log's first and the search starts at 0.
        const size_t start = log.rfind('\n', line);
        EXPECT_NE(log.find(c.name, start == std::string::npos ? 0 : start), std::string::npos);
    }
}

TEST_F(CaptureDiagnostics, DetailTrimAndKeySummaries) {
    // The text is cut to 900 characters and gets three dots, hence 903. A text of exactly 900 is
    // returned whole, so the limit itself still fits. Line breaks must not survive, because they
    // would split the one-line record.
    std::string longDetail(1000, 'a');
    longDetail[10] = '\n';
    longDetail[20] = '\r';
    const std::string trimmed = CaptureMgr::TrimSlackDetail(longDetail, 900);
    EXPECT_EQ(trimmed.size(), 903u);
    EXPECT_EQ(trimmed.find_first_of("\r\n"), std::string::npos);
    EXPECT_EQ(trimmed.substr(900), "...");
    EXPECT_EQ(CaptureMgr::TrimSlackDetail(std::string(900, 'b'), 900), std::string(900, 'b'));
    EXPECT_EQ(CaptureMgr::TrimSlackDetail("  ", 900), "(none)");

    TalWinRT::MetadataRecord page0, page1;
    page0.Set("lastname", "DOE");
    page0.Set("dob", "1950");
    page1.Set("eye", "OD");
    // Page 1 is given first, yet the output follows the page numbers, with the keys of a page in
    // alphabetical order. Only keys are printed; the values DOE and 1950 stay out.
    EXPECT_EQ(CaptureMgr::FormatExtractedDataKeys(TalWinRT::IndexedMetadataRecord{{1, page1}, {0, page0}}),
              "page0:dob,lastname;page1:eye");
    TalWinRT::IndexedMetadataRecord seven;
    // Filled from page 6 down to 0; the summary stops after five pages and lists 0 to 4.
    for (int p = 6; p >= 0; --p) seven[p] = page1;
    EXPECT_EQ(CaptureMgr::FormatExtractedDataKeys(seven), "page0:eye;page1:eye;page2:eye;page3:eye;page4:eye");
    // No data at all and a record without keys read the same.
    EXPECT_EQ(CaptureMgr::FormatExtractedDataKeys(std::nullopt), "(none)");
    EXPECT_EQ(CaptureMgr::FormatDictionaryKeys(TalWinRT::MetadataRecord{}), "(none)");
}

TEST_F(CaptureDiagnostics, AnAutosaveRecordWithoutImageOrFile) {
    // Every absent or empty argument is printed as (none), except the origin lookup, which says
    // missing. The stage appears twice, once for the record and once inside its detail, and
    // autoSave= already belongs to the state that follows the detail.
    CaptureMgr::AppendAutoSaveDiagnosticAsync("fallback-no-metadata", "no data", std::nullopt, std::nullopt, "orig.jpg",
                                              "orig_-cirrus-_", std::nullopt, std::nullopt, "", "");
    EXPECT_NE(SupportLog().find(
                  "stage=fallback-no-metadata detail=autosaveStage=fallback-no-metadata reason=no data imageId=(none) "
                  "originalFileName=orig.jpg sourceDisplayName=orig_-cirrus-_ sourceFileType=(none) "
                  "sourceFileAvailable=(none) filenameDataKeys=(none) extractedDataKeys=(none) originLookup=missing "
                  "originPath=(none) deviceId=(none) deviceName=(none) modalityId=(none) patientId=(none) "
                  "imgFileType=(none) resultDetail=(none) expectedSidecar=(none) autoSave=True"),
              std::string::npos);
}

TEST_F(CaptureDiagnostics, TheSnapshotListsItsTokensInOrder) {
    for (int i = 0; i < 25; ++i) Put(Working() / ("w" + std::to_string(i) + ".jpg"));
    const std::string s = CaptureMgr::BuildCapturePipelineSnapshotAsync();
    // The blank at the end of most entries closes the value, so workingFileCount=25 cannot match a
    // longer number. Entries ending in = leave the value open because it varies.
    std::vector<std::string> keys = {"autoSave=True ", "tenantStatus=", "limitConcurrentUploads=False ",
                                     "retryUploads=False ", "autosavePipelineSlackAlerts=True ",
                                     "watcherWorking=False ", "workerWorking=False ", "watchQueryActive=False ",
                                     "workingQueryActive=False ", "originMapCount=0 ", "watchFolder=(null) ",
                                     "workingFolderPath=" + Working().string() + " ", "workingFileCount=25 ",
                                     "workingOldestSampleFileName=w", "imginboxFolderPath=", "imginboxFileCount=0 ",
                                     "unsavedFolderPath=", "uploadingFolderPath=", "backgroundUploadCount=0"};
    size_t at = 0;
    for (const auto& k : keys) {
        // Searching on from the previous hit checks the order, while still allowing other tokens
        // in between.
        const size_t found = s.find(k, at);
        ASSERT_NE(found, std::string::npos) << k << " in " << s;
        at = found;
    }
    EXPECT_EQ(Count(s, "OldestSample"), 7u); // one sample, seven fields
    // An empty folder reports its count but adds no sample fields.
    EXPECT_EQ(Count(s, "imginboxOldestSample"), 0u);
}

TEST_F(CaptureDiagnostics, FileDescriptionsAndTheOpenTest) {
    const auto f = Put(Working() / "a.jpg", "12345");
    const std::string d = CaptureMgr::BuildStorageFileDiagnosticAsync("source", StorageFile(f));
    // A result of 0 means that the description begins with this text. The two dates are checked by
    // key only, as their values depend on when the file was written.
    EXPECT_EQ(d.find("sourceFileName=a.jpg sourceFilePath=" + f.string() +
                     " sourceFileType=.jpg sourceIsAvailable=True sourceSize=5 sourceDateCreated="),
              0u);
    EXPECT_NE(d.find(" sourceDateModified="), std::string::npos);
    // Having no file object gives a single (null) token, whereas an object whose file is gone
    // gives its name along with the error type, code and message.
    EXPECT_EQ(CaptureMgr::BuildStorageFileDiagnosticAsync("source", std::nullopt), "sourceFile=(null)");
    EXPECT_EQ(CaptureMgr::BuildStorageFileDiagnosticAsync("gone", StorageFile(Working() / "gone.jpg")),
              "goneFileName=gone.jpg goneFileErrorType=FileNotFoundException goneFileHResult=0x80070002 goneFileError=" +
                  Platform::Storage::StorageException::NotFound(Working() / "gone.jpg").Message());
    EXPECT_EQ(CaptureMgr::BuildFileAvailabilityDiagnosticAsync(StorageFile(f)), "fileOpenCheck=available");
    {
        // Append mode leaves the five bytes in place. While this handle is open the check reports
        // a failed open, and after fclose the same file is available again.
        std::FILE* writer = std::fopen(f.c_str(), "a");
        ASSERT_NE(writer, nullptr);
        EXPECT_EQ(CaptureMgr::BuildFileAvailabilityDiagnosticAsync(StorageFile(f))
                      .find("fileOpenCheck=failed fileOpenErrorType=IOException fileOpenHResult=0x80070020 "
                            "fileOpenError="),
                  0u);
        std::fclose(writer);
    }
    EXPECT_EQ(CaptureMgr::BuildFileAvailabilityDiagnosticAsync(StorageFile(f)), "fileOpenCheck=available");
    EXPECT_EQ(CaptureMgr::BuildFolderDiagnosticAsync("empty", StorageFolder(mRoot.Path() / "unsaved")),
              "emptyFolderPath=" + (mRoot.Path() / "unsaved").string() + " emptyFileCount=0");
}

TEST_F(CaptureDiagnostics, ExpectedSidecarsOfTheThreeKinds) {
    const auto canon = StorageFile(Put(Working() / "Z_-CANON-_.JPG"));
    // The sidecar name keeps the image's own extension and adds .imageinfo to it. Presence is
    // looked up on each call, so the same image changes from False to True once the sidecar is
    // written.
    EXPECT_EQ(CaptureMgr::BuildExpectedSidecarDiagnosticAsync(canon, canon.Name()),
              "expectedSidecar=canonImageInfo expectedSidecarName=Z_-CANON-_.JPG.imageinfo expectedSidecarPresent=False");
    Put(Working() / "Z_-CANON-_.JPG.imageinfo");
    EXPECT_EQ(CaptureMgr::BuildExpectedSidecarDiagnosticAsync(canon, canon.Name()),
              "expectedSidecar=canonImageInfo expectedSidecarName=Z_-CANON-_.JPG.imageinfo expectedSidecarPresent=True");
    // This file is not created: the name alone decides the kind. With both tags present the
    // ISERIES rule wins, and the extension is replaced by .XML instead of being added to.
    const auto both = StorageFile(Working() / "Q_-ISERIES-_-OPTOPOL-_.pdf");
    EXPECT_EQ(CaptureMgr::BuildExpectedSidecarDiagnosticAsync(both, both.Name()),
              "expectedSidecar=iseriesXml expectedSidecarName=Q_-ISERIES-_-OPTOPOL-_.XML expectedSidecarPresent=False");
    const std::string prefix = "A_B_C_D_E_F_G_H";
    // Sidecars of this kind are found by prefix, so several can match. Four are written to show
    // that the list of matches stops at three.
    for (int i = 1; i <= 4; ++i) Put(Working() / (prefix + "_x" + std::to_string(i) + ".xml"));
    const auto opt = StorageFile(Working() / (prefix + "_-OPTOPOL-_.pdf"));
    EXPECT_EQ(CaptureMgr::BuildExpectedSidecarDiagnosticAsync(opt, opt.Name()),
              "expectedSidecar=optopolXml expectedSidecarPrefix=" + prefix +
                  " expectedSidecarPresent=True expectedSidecarMatches=" + prefix + "_x1.xml," + prefix + "_x2.xml," +
                  prefix + "_x3.xml");
    // Without a name or without a file no kind is derived, even when the other one would give it.
    EXPECT_EQ(CaptureMgr::BuildExpectedSidecarDiagnosticAsync(opt, ""), "expectedSidecar=(none)");
    EXPECT_EQ(CaptureMgr::BuildExpectedSidecarDiagnosticAsync(std::nullopt, "x_-CANON-_.JPG"), "expectedSidecar=(none)");
}

} // namespace
