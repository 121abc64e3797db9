/*
 * Exercises the C-GET part of the configuration page in two ways: through the page's own boxes and
 * buttons, and by calling its static describing functions on results built by hand. The end-to-end
 * tests follow images from the study detail into the local index and on into the ingest pipeline,
 * whose calls the acceptance object records. In the first test each stage relies on the rows,
 * dialogs and index records left by the one before, so its steps cannot be reordered. The table
 * tests fix the exact wording for the listed flags, counts and failure codes, and the last one
 * also shows a result on a page.
 */
#include "pages/configuration/ConfigPageRemoteFixture.h"

#include "platform/runtime/Text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace ConfigPageTest {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using DetailRow = ConfigPage::RemoteDicomStudyDetailInstancePanelRow;
using RetrievedRow = ConfigPage::RemoteDicomRetrievedInstancePanelRow;

class ConfigPageRemoteRetrieveTest : public ConfigPageRemoteFixture {
protected:
    // Queries ORTHANC for study R1 and waits for its detail.
    void QueryStudyOne(ConfigPage& page) {
        Type(page.txtRemoteScuSourceAeTitle, "ORTHANC");
        Type(page.txtRemoteScuStudyInstanceUid, R + "1");
        Press(page, page.btnRemoteScuQueryStudies);
        // An ASSERT in a void helper returns from the helper only, so the calling test carries on
        // after a failure here. The page's status is printed to help tell why.
        ASSERT_EQ(page.listViewRemoteScuQueryResults->ItemCount(), 1u) << Status(page);
        ASSERT_TRUE(page.mLastRemoteStudyDetailResponse);
        // Later counts rest on these three images: R1.1.1 and R1.1.2 in series R1.1, and R1.2.1 in
        // series R1.2.
        ASSERT_EQ(page.mLastRemoteStudyDetailResponse->Instances.size(), 3u);
    }
    // The defaults blank the series and SOP boxes, so a call naming only the study widens the
    // target again. Otherwise R1.1 from an earlier stage would still limit the retrieve.
    void Target(ConfigPage& page, const std::string& study, const std::string& series = "", const std::string& sop = "") {
        Type(page.txtRemoteScuRetrieveStudyInstanceUid, study);
        Type(page.txtRemoteScuRetrieveSeriesInstanceUid, series);
        Type(page.txtRemoteScuRetrieveSopInstanceUid, sop);
    }
    // Gives one text per detail row in list order, so ElementsAre checks position as well as
    // wording. A row without a status becomes "?", which no expectation here matches.
    static std::vector<std::string> Statuses(const ConfigPage& page) {
        std::vector<std::string> out;
        for (const auto& row : Rows<DetailRow>(*page.listViewRemoteScuStudyDetailInstances)) {
            out.push_back(row->LocalStatusSummary.value_or("?"));
        }
        return out;
    }
};

TEST_F(ConfigPageRemoteRetrieveTest, RetainsByCGetAsksOnAPartialTargetAndRestoresWithoutTheNetwork) {
    StartOrthanc();
    auto page = Open();
    QueryStudyOne(*page);

    // Series R1.1 alone: two images retained and indexed, nothing accepted (manual policy).
    Target(*page, R + "1", R + "1.1");
    Press(*page, page->btnRemoteScuRetrieve);
    EXPECT_THAT(Status(*page), StartsWith("Remote C-GET retained 2 new DICOM instance(s) locally. Skipped already saved: 0. "
                                          "Accepted into Talvane / Corlane pipeline: 0. Audit: "))
        << Status(*page);
    EXPECT_EQ(page->ToastTextBlock->Text(), "Remote C-GET retained locally: 2 instance(s)");
    EXPECT_EQ(Sql("SELECT sop_instance_uid, source_kind FROM dicom_instances ORDER BY sop_instance_uid;"),
              R + "1.1.1|remote-get\n" + R + "1.1.2|remote-get\n");
    // Sql ends each row with a newline, so the path is trimmed before it goes between the quotes
    // of the shell command.
    const std::string retained = Sql("SELECT file_path FROM dicom_instances WHERE sop_instance_uid='" + R + "1.1.2';");
    const auto dump = HubTest::Run("dcmdump +P SOPInstanceUID +P PatientName '" + Platform::Runtime::Text::Trim(retained) + "'");
    EXPECT_THAT(dump.Output, HasSubstr("[" + R + "1.1.2]"));
    EXPECT_THAT(dump.Output, HasSubstr("[DOE^JANE]"));
    EXPECT_EQ(page->txtRemoteScuRetrieveDisposition->Text(),
              "Retained locally only. Click Accept Retrieved, or enable auto accept, to import/upload.");
    EXPECT_THAT(Statuses(*page), ElementsAre("Saved locally (remote-get)", "Saved locally (remote-get)", "New"));
    EXPECT_TRUE(page->btnRemoteScuAcceptRetrieved->IsEnabled());

    // The whole study now: two of three are retained, so the operator is asked; Cancel
    // sends nothing.
    Target(*page, R + "1");
    // The answer has to be queued before the press, since the dialog opens while Press runs.
    dialogs->Script(Answer::Click("Cancel"));
    Press(*page, page->btnRemoteScuRetrieve);
    ASSERT_EQ(Dialogs().size(), 1u);
    EXPECT_EQ(Dialogs()[0].Title, "Duplicate-Safe Remote C-GET");
    EXPECT_THAT(Dialogs()[0].Content, StartsWith("This retrieve target includes 2 already-retained instance(s), but"));
    EXPECT_EQ(Status(*page),
              "Remote C-GET canceled before retrieve because the selected target has already-saved instances.");
    EXPECT_EQ(Sql("SELECT count(*) FROM dicom_instances;"), "2\n");
    EXPECT_TRUE(page->btnRemoteScuRetrieve->IsEnabled());

    // Continue: the missing image comes, the two others are skipped as already saved.
    dialogs->Script(Answer::Click("Continue"));
    // The target boxes still hold the whole study, so this repeats the cancelled request with a
    // different answer.
    Press(*page, page->btnRemoteScuRetrieve);
    EXPECT_THAT(Status(*page), StartsWith("Remote C-GET retained 1 new DICOM instance(s) locally. Skipped already saved: 2."))
        << Status(*page);
    EXPECT_EQ(Sql("SELECT count(*) FROM dicom_instances;"), "3\n");
    EXPECT_THAT(Statuses(*page), ElementsAre("Saved locally (remote-get)", "Saved locally (remote-get)",
                                             "Saved locally (remote-get)"));

    // Orthanc gone: the complete, retained study is restored from the local copies.
    orthanc.reset();
    // All three targets are retained by now, so the page asks no question and needs no source. The
    // result offers the retained copies as restore candidates instead.
    Press(*page, page->btnRemoteScuRetrieve);
    EXPECT_EQ(Status(*page), "Remote C-GET skipped: all 3 known target instance(s) are already retained locally. Click "
                             "Accept Retrieved to restore the retained copy into Talvane / Corlane after an app/cloud "
                             "deletion.");
    EXPECT_EQ(page->ToastTextBlock->Text(), "Remote C-GET skipped: restore retained copy available");
    // Attempted is False and Succeeded True because no request went out, yet the target is fully
    // covered. The three images count as skipped, not as received or new.
    EXPECT_EQ(page->txtRemoteScuRetrieveSummary->Text(),
              "Retrieve attempted: False. Succeeded: True. Outcome: Retained restore from local DICOM repository | "
              "Restore candidates 3 | Accepted 0 | Local retained restore. Received: 0. New retained: 0. Skipped saved: "
              "3. Accepted: 0. Audit: not captured.");
    EXPECT_TRUE(page->btnRemoteScuAcceptRetrieved->IsEnabled());
    GrabConsole(*page, "config-remote-retained-restore.png");

    // The query box now names another source; acceptance still imports under ORTHANC.
    Type(page->txtRemoteScuSourceAeTitle, "ELSEWHERE");
    Press(*page, page->btnRemoteScuAcceptRetrieved);
    EXPECT_EQ(Status(*page), "Accepted 3 retained remote C-GET instance(s) into the Talvane / Corlane ingest pipeline.");
    EXPECT_EQ(page->ToastTextBlock->Text(), "Accepted retrieved DICOM: 3 instance(s)");
    const auto calls = acceptance->Calls();
    // One call per image is expected. The ASSERT also rules out an empty list, for which the loop
    // below would check nothing.
    ASSERT_EQ(calls.size(), 3u);
    for (const auto& call : calls) EXPECT_THAT(call, HasSubstr("manual-config-page-ORTHANC"));
    for (const auto& row : Rows<RetrievedRow>(*page->listViewRemoteScuRetrievedInstances)) {
        EXPECT_EQ(row->AcceptanceSummary, "Accept: imported into Talvane / Corlane pipeline");
    }
    EXPECT_EQ(page->txtRemoteScuRetrieveDisposition->Text(),
              "No network C-GET was needed; the retained local DICOM copy was restored into Talvane / Corlane.");
    EXPECT_FALSE(page->btnRemoteScuAcceptRetrieved->IsEnabled());

    // One image gone from the index though the detail still says saved: the refresh notices,
    // nothing counts as retained and the C-GET is tried (Orthanc is down) without a question.
    Sql("DELETE FROM dicom_instances WHERE sop_instance_uid='" + R + "1.2.1';");
    // All three boxes are filled so that the target is just the image whose record was removed.
    // The two still retained would otherwise bring up the partial-target dialog.
    Target(*page, R + "1", R + "1.2", R + "1.2.1");
    Press(*page, page->btnRemoteScuRetrieve);
    // Two is the running total from the Cancel and Continue rounds.
    EXPECT_EQ(Dialogs().size(), 2u) << "no question";
    // This failure text shows that the network was tried: had the stale saved flag been believed,
    // the status would speak of a skipped C-GET instead.
    EXPECT_THAT(Status(*page), StartsWith("Remote C-GET did not complete retained ingest: ")) << Status(*page);
    for (const auto& image : page->mLastRemoteStudyDetailResponse->Instances) {
        EXPECT_EQ(image.IsSavedLocally, image.SopInstanceUid != R + "1.2.1") << *image.SopInstanceUid;
    }
}

// With auto accept ticked, the retrieve itself imports the restored copy, where the test above
// needs a second click. The detail, the file and the index record are set up by hand and must
// describe the same image, since the index is read again before the saved flag counts.
TEST_F(ConfigPageRemoteRetrieveTest, AutoAcceptRestoresARetainedImageWithoutTheNetwork) {
    auto page = Open();
    // A study detail on screen whose one image is retained; no source is registered.
    const fs::path file = HubTest::WriteDicom(scratch.Path() / "kept.dcm", HubTest::Instance{});
    auto detail = std::make_shared<RemoteDicomStudyDetailResponse>();
    detail->Attempted = detail->Succeeded = true;
    RemoteDicomInstanceDetail image;
    image.StudyInstanceUid = "1.5";
    image.SeriesInstanceUid = "1.5.1";
    image.SopInstanceUid = "1.5.1.1";
    image.IsSavedLocally = true;
    image.LocalRetainedFilePath = file.string();
    detail->Instances.push_back(image);
    page->ApplyRemoteStudyDetailResponse(detail);
    // Its index record, found by the refresh before the retrieve.
    LocalDicomIndexRecord record;
    record.SopInstanceUid = "1.5.1.1";
    record.StudyInstanceUid = "1.5";
    record.SeriesInstanceUid = "1.5.1";
    record.FilePath = file.string();
    record.ContentSha256 = std::string(64, 'a');
    record.SourceKind = "remote-get";
    // Without this record the refresh would find the saved flag stale, as in the test above, and
    // the page would turn to the network.
    ASSERT_NO_THROW(LocalDicomIndexStore::Instance()->UpsertInstanceAsync(record));
    page->chkRemoteScuRegistryAutoAcceptRetrieve->IsChecked(true);
    Type(page->txtRemoteScuSourceAeTitle, "PACS");
    Target(*page, "1.5", "1.5.1", "1.5.1.1");
    // The restore result the page builds from it.
    auto restore = ConfigPage::BuildRemoteRetrieveRetainedRestoreResponse({&detail->Instances[0]});
    // Building the result imports nothing; the single acceptance call counted at the end comes
    // from the press below.
    ASSERT_EQ(restore.Instances.size(), 1u);
    EXPECT_EQ(restore.Instances[0].AcceptanceDetail, "retained-restore-pending");
    // Despite its name the field holds an outcome code here, not an error. The restored image is
    // counted as skipped, not as new.
    EXPECT_EQ(restore.FailureDetail, "retained-restore-from-local");
    EXPECT_EQ(restore.SkippedAlreadySavedInstanceCount, 1);

    Press(*page, page->btnRemoteScuRetrieve);
    EXPECT_THAT(Status(*page), StartsWith("Remote C-GET skipped: all 1 known target instance(s) are already retained "
                                          "locally. Restored 1 retained instance(s)"))
        << Status(*page);
    EXPECT_EQ(page->ToastTextBlock->Text(), "Restored retained DICOM: 1 instance(s)");
    ASSERT_EQ(acceptance->Calls().size(), 1u);
    // The call's text tells the way in: retained-restore for the automatic restore,
    // manual-config-page for the button. The source title follows, here PACS from the query box.
    EXPECT_THAT(acceptance->Calls()[0], HasSubstr("retained-restore-PACS"));
}

// Starts from an instance with just a SOP UID and lets the lambda set what a case needs, so a
// table row shows everything that makes its texts differ.
RemoteDicomRetrievedInstance Inst(std::function<void(RemoteDicomRetrievedInstance&)> set) {
    RemoteDicomRetrievedInstance i;
    i.SopInstanceUid = "1.7.1";
    set(i);
    return i;
}

TEST_F(ConfigPageRemoteRetrieveTest, RetrievedInstancesDescribeTheirStatusArtifactAndAcceptance) {
    struct Case {
        RemoteDicomRetrievedInstance Instance;
        std::string Status, Artifact, Acceptance;
    };
    const std::vector<Case> cases{
        {Inst([](auto& i) {
             i.Registered = true;
             i.RetainedFilePath = "/r/a.dcm";
             i.RetainedSourceKind = "remote-get";
         }),
         "Retained locally in DICOM repository/index | Talvane patient/gallery import: not performed | Corlane cloud "
         "upload: not performed | Cloud state: unknown",
         "Retained file: /r/a.dcm | Source: remote-get | App image ID: none", "Accept: pending operator/manual policy"},
        {Inst([](auto& i) {
             // No retained path is set, so the artifact text leaves that part out. An attempt
             // without AcceptedIntoTalvane reads as failed, and the padded detail and cloud state
             // come out trimmed.
             i.Registered = true;
             i.AcceptanceAttempted = true;
             i.AcceptanceDetail = " accept-exception ";
             i.AppImageId = "img-1";
             i.CloudOriginalState = " original ";
         }),
         "Retained locally in DICOM repository/index | Talvane patient/gallery import: not performed | Corlane cloud "
         "upload: not performed | Cloud state: original",
         "App image ID: img-1", "Accept: failed or deferred | accept-exception"},
        {Inst([](auto& i) {
             // The hash is trimmed first and then cut to 12 characters: the 20 digits
             // 0123456789abcdef0123 shorten to 0123456789ab. Cutting first would count the leading
             // space.
             i.SkippedBecauseAlreadySaved = true;
             i.AlreadySavedLocally = true;
             i.RetainedFilePath = "/r/b.dcm";
             i.LocalContentSha256 = " 0123456789abcdef0123 ";
         }),
         "Already saved locally; skipped duplicate save | Existing retained copy preserved | Talvane import/upload not "
         "repeated",
         "Existing retained file: /r/b.dcm | Hash: 0123456789ab", "Accept: skipped because this SOP is already saved locally"},
        {Inst([](auto& i) {
             // Presence in Talvane outranks Registered; with Registered alone the status would
             // read as in the first row.
             i.Registered = true;
             i.AlreadyPresentInTalvane = true;
         }),
         "Already present in Talvane / Corlane | Retained local copy preserved | Duplicate import/upload skipped",
         "App image ID: none", "Accept: skipped because this SOP is already present in Talvane / Corlane"},
        {Inst([](auto& i) {
             // A known failure code is recognised in capitals too, and the padded artifact path is
             // trimmed.
             i.FailureDetail = "MISSING-RECORD";
             i.FailureArtifactPath = " /q/x.dcm ";
         }),
         "Incoming file was incomplete and was quarantined", "Failure/quarantine artifact: /q/x.dcm", "Accept: unavailable"},
        {Inst([](auto& i) { i.FailureDetail = "retained-conflict-quarantined"; }),
         "Conflicting retained instance quarantined; existing local retained copy was preserved and no cloud "
         "upload/import was performed",
         "", "Accept: unavailable"},
        {Inst([](auto& i) { i.FailureDetail = "missing-received-file"; }), "Retrieve did not provide a file", "",
         "Accept: unavailable"},
        {Inst([](auto& i) { i.FailureDetail = "registration-exception"; }),
         "Retained repository registration threw an exception", "", "Accept: unavailable"},
        {Inst([](auto& i) { i.FailureDetail = "disk-full"; }), "Registration failed | disk-full", "",
         "Accept: unavailable"},
        {Inst([](auto& i) { i.AcceptedIntoTalvane = true; i.Registered = true; }),
         "Retained locally in DICOM repository/index | Talvane patient/gallery import: not performed | Corlane cloud "
         "upload: not performed | Cloud state: unknown",
         "App image ID: none", "Accept: imported into Talvane / Corlane pipeline"},
    };
    // Most failure codes in the later rows have a sentence of their own. The code disk-full has
    // none and becomes "Registration failed | disk-full", so an unlisted code still reaches the
    // operator.
    for (const auto& c : cases) {
        EXPECT_EQ(ConfigPage::DescribeRemoteRetrievedInstanceStatus(&c.Instance), c.Status);
        EXPECT_EQ(ConfigPage::DescribeRemoteRetrievedInstanceArtifactPath(&c.Instance), c.Artifact);
        EXPECT_EQ(ConfigPage::DescribeRemoteRetrievedInstanceAcceptance(&c.Instance), c.Acceptance);
    }
    EXPECT_EQ(ConfigPage::DescribeRemoteRetrievedInstanceStatus(nullptr), "Unknown retrieve instance");
    EXPECT_EQ(ConfigPage::DescribeRemoteRetrievedInstanceArtifactPath(nullptr), "");
    EXPECT_EQ(ConfigPage::DescribeRemoteRetrievedInstanceAcceptance(nullptr), "Accept: unknown");
}

TEST_F(ConfigPageRemoteRetrieveTest, ResultsGiveTheirOutcomeAndDisposition) {
    const auto make = [](std::function<void(RemoteDicomRetrieveResult&)> set) {
        RemoteDicomRetrieveResult r;
        // Attempted is set before the lambda runs, so a case can turn it off again, as the missing
        // study UID does.
        r.Attempted = true;
        set(r);
        return r;
    };
    struct Case {
        RemoteDicomRetrieveResult Result;
        std::string Outcome, Disposition;
    };
    const std::vector<Case> cases{
        {make([](auto& r) {
             // Received splits into new and skipped, 5 = 3 + 2. With both above zero the mixed
             // wording is chosen.
             r.Succeeded = true;
             r.ReceivedInstanceCount = 5;
             r.RegisteredInstanceCount = 3;
             r.SkippedAlreadySavedInstanceCount = 2;
             r.ResponseStatus = "Success";
         }),
         "Duplicate-safe retrieve | Received 5 | New retained 3 | Already saved skipped 2 | Success",
         "New instances retained locally; already-saved SOPs were skipped."},
        {make([](auto& r) {
             // As many were skipped as received, 2 of 2. That takes precedence over the
             // retrieve-response-failed code, so the outcome speaks of a warning instead of a
             // failure.
             r.ReceivedInstanceCount = 2;
             r.SkippedAlreadySavedInstanceCount = 2;
             r.FailureDetail = "retrieve-response-failed";
             r.ResponseStatus = "Warning [b000]";
         }),
         "Duplicate-safe retrieve completed with remote warning | Received 2 | Already saved skipped 2 | New retained 0 | "
         "Import/upload repeated 0 | Warning [b000]",
         "All received SOPs were already saved locally; duplicate save/import/upload was skipped."},
        {make([](auto& r) {
             // Nothing was received and the status reports failed sub-operations, so the text
             // points to the remote source. The next row has the same failure code but status c000
             // and gets the general wording: ResponseStatus makes the difference.
             r.FailureDetail = "retrieve-response-failed";
             r.ResponseStatus = "Failure [A702: Unable to perform sub-operations]";
         }),
         "Remote source could not deliver this queryable instance | No DICOM instance was received locally | Failure "
         "[A702: Unable to perform sub-operations]",
         "Remote source could not deliver this queryable instance. Nothing was received locally, retained, imported, or "
         "uploaded."},
        {make([](auto& r) {
             r.FailureDetail = "retrieve-response-failed";
             r.ResponseStatus = "Failure [c000]";
         }),
         "Remote retrieve response failed | Failure [c000]", "Nothing retained locally; nothing imported/uploaded."},
        {make([](auto& r) {
             r.FailureDetail = " Retained-Conflict-Quarantined ";
             r.ReceivedInstanceCount = 1;
         }),
         "Conflicting retained instance quarantined | Received 1 | Registered 0",
         "Conflict quarantined. Existing retained instance preserved; nothing imported/uploaded."},
        {make([](auto& r) {
             // One of the two files was registered, so the disposition still offers acceptance
             // although the retrieve as a whole failed.
             r.FailureDetail = "retained-registration-failed";
             r.ReceivedInstanceCount = 2;
             r.RegisteredInstanceCount = 1;
         }),
         "Retained registration failed | Received 2 | Registered 1",
         "Retained locally. Use Accept Retrieved, or enable auto accept, to import/upload."},
        {make([](auto& r) { r.FailureDetail = "retrieve-send-exception"; }), "Retrieve send exception",
         "Nothing retained locally; nothing imported/uploaded."},
        {make([](auto& r) {
             // With Attempted off, the disposition ignores the failure code. The outcome has no
             // sentence for this code and passes it through as it stands.
             r.Attempted = false;
             r.FailureDetail = "missing-study-instance-uid";
         }),
         "missing-study-instance-uid", "No remote retrieve was attempted."},
        {make([](auto& r) {
             r.FailureDetail = "source-resolution-failed";
             r.SourceResolutionDetail = "disabled";
         }),
         "source-resolution-failed | disabled", "Nothing retained locally; nothing imported/uploaded."},
        {make([](auto& r) {
             r.Succeeded = true;
             // Received, registered and accepted are equal and nothing was skipped or failed, so
             // there is nothing to explain and the outcome is None.
             r.ReceivedInstanceCount = r.RegisteredInstanceCount = r.AcceptedInstanceCount = 2;
         }),
         "None", "Retained locally and accepted into the Talvane / Corlane pipeline."},
        {make([](auto& r) {
             r.Succeeded = true;
             // Received equals skipped again, 3 of 3, but with Succeeded set the disposition
             // differs from the 2 of 2 case. Without a ResponseStatus the outcome ends after its
             // last count.
             r.ReceivedInstanceCount = 3;
             r.SkippedAlreadySavedInstanceCount = 3;
         }),
         "Duplicate-safe retrieve completed with remote warning | Received 3 | Already saved skipped 3 | New retained 0 | "
         "Import/upload repeated 0",
         "All retrieved SOPs were already saved locally; duplicate save/import was skipped."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ConfigPage::DescribeRemoteRetrieveFailure(&c.Result), c.Outcome);
        EXPECT_EQ(ConfigPage::DescribeRemoteRetrieveDisposition(&c.Result), c.Disposition);
    }
    EXPECT_EQ(ConfigPage::DescribeRemoteRetrieveFailure(nullptr), "unknown");
    EXPECT_EQ(ConfigPage::DescribeRemoteRetrieveDisposition(nullptr), "No remote retrieve run yet.");

    // Shown on the page: an instance without a SOP UID, the summary and the accept button.
    auto page = Open();
    // A copy, so that the instance added below does not alter the table.
    auto shown = std::make_shared<RemoteDicomRetrieveResult>(cases[0].Result);
    shown->Instances.push_back(Inst([](auto& i) {
        i.SopInstanceUid.reset();
        i.Registered = true;
        i.RetainedFilePath = "/r/c.dcm";
    }));
    page->ApplyRemoteRetrieveResponse(shown);
    auto rows = Rows<RetrievedRow>(*page->listViewRemoteScuRetrievedInstances);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]->SopInstanceUid, "Unknown SOP Instance UID");
    // The outcome is taken from the table, which holds the page to the static function's wording.
    // The counts come from the result's own fields: 5 received, though only one instance is
    // listed.
    EXPECT_EQ(page->txtRemoteScuRetrieveSummary->Text(),
              "Retrieve attempted: True. Succeeded: True. Outcome: " + cases[0].Outcome +
                  ". Received: 5. New retained: 3. Skipped saved: 2. Accepted: 0. Audit: not captured.");
    EXPECT_TRUE(page->btnRemoteScuAcceptRetrieved->IsEnabled());
    // Null resets the panel, including the button that the previous result had enabled.
    page->ApplyRemoteRetrieveResponse(nullptr);
    EXPECT_EQ(page->txtRemoteScuRetrieveSummary->Text(), "No remote retrieve run yet.");
    EXPECT_FALSE(page->btnRemoteScuAcceptRetrieved->IsEnabled());
}

} // namespace
} // namespace ConfigPageTest
