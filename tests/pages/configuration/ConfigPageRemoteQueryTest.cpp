/*
 * Exercises the remote console's study query: how typed filters become DICOM matching values, how
 * calendar picks reach their boxes, and how results and image detail fill the two lists. One test
 * talks to a running Orthanc; the others need no server, and the one on overlapping detail loads
 * injects its own answers. A query fills the study list and selects a row, the selection starts a
 * detail load, and that load fills the image list and the retrieve target boxes. Loads finish away
 * from the UI, so the tests settle the page before they read it.
 */
#include "pages/configuration/ConfigPageRemoteFixture.h"

#include "platform/runtime/DateTime.h"
#include "platform/xaml/Flyout.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

namespace ConfigPageTest {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using StudyRow = ConfigPage::RemoteDicomStudyQueryResultPanelRow;
using DetailRow = ConfigPage::RemoteDicomStudyDetailInstancePanelRow;

class ConfigPageRemoteQueryTest : public ConfigPageRemoteFixture {};

TEST_F(ConfigPageRemoteQueryTest, FiltersFollowTheOperatorsTyping) {
    auto page = Open();
    // Maximum results.
    for (const auto& [text, expected] : std::vector<std::pair<std::string, int>>{
             {"0", 25}, {"-5", 25}, {"abc", 25}, {"", 25}, {" 40 ", 40}, {"99999999999", 25}}) {
        // Anything that is not a positive number in range falls back to 25. That includes
        // 99999999999, which does not fit an int and is not cut down to some largest value. Outer
        // blanks are ignored, so " 40 " is 40.
        EXPECT_EQ(ConfigPage::ParseRemoteQueryMaxResults(text), expected) << text;
    }
    // Name: last, first -> filter (none when both are blank).
    struct NameCase {
        std::string Last, First;
        std::optional<std::string> Expected;
    };
    // Each typed part gets a trailing * and the two are joined by ^, so doe and john give
    // doe*^john*, and a blank last name becomes a lone *. A caret in the last name marks a full
    // DICOM name, which makes the first-name box irrelevant. A part that already holds * or ?
    // keeps the operator's own wildcard and gets no second one.
    for (const auto& c : std::vector<NameCase>{{"doe", "john", "doe*^john*"},
                                               {"", "john", "*^john*"},
                                               {" DOE^JANE ", "ignored", "DOE^JANE*"},
                                               {"do?", "", "do?"},
                                               {"smith*", " ", "smith*"},
                                               {" ", "", std::nullopt}}) {
        page->txtRemoteScuPatientLastName->Text(c.Last);
        page->txtRemoteScuPatientFirstName->Text(c.First);
        EXPECT_EQ(page->BuildRemoteScuPatientNameFilter(), c.Expected) << c.Last << "/" << c.First;
    }
    // Study date: from box, to box -> filter.
    struct DateCase {
        std::string From, To;
        std::optional<std::string> Expected;
    };
    // Equal dates collapse to a single day, and different ones form a range. A from box that
    // already holds a range wins over the to box, and a blank from box leaves the range open at
    // its start. The timestamp 23:30 at -08:00 is already 2 March in UTC, but the day as written,
    // 20240301, is the one that counts.
    for (const auto& c : std::vector<DateCase>{
             {"2024-03-01", "2024-03-01", "20240301"},
             {"2024-03-01", "2024-03-31", "20240301-20240331"},
             {"20240301-20240331", "2024-12-31", "20240301-20240331"},
             {"", "2024-03-31", "-20240331"},
             {"1 March 2024 to 31 March 2024", "", "20240301-20240331"},
             {"3/1/2024 - 3/31/2024", "", "20240301-20240331"},
             {"March 1, 2024", "", "20240301"},
             {"2024-03-01T23:30:00-08:00", "", "20240301"},
             {"202403*", "", "202403*"},
             {"2024-03-01 To 2024-03-31", "", "2024-03-01 To 2024-03-31"},
             {" ", " ", std::nullopt}}) {
        page->txtRemoteScuStudyDate->Text(c.From);
        page->txtRemoteScuStudyDateTo->Text(c.To);
        EXPECT_EQ(page->BuildRemoteScuStudyDateFilter(), c.Expected) << c.From << " / " << c.To;
    }
    // The wildcard passes through without date parsing; only the outer blanks go.
    page->txtRemoteScuPatientBirthDate->Text(" 1970* ");
    EXPECT_EQ(page->BuildRemoteScuPatientBirthDateFilter(), "1970*");

    // Defaults: a blank maximum becomes 25 and an empty filter set gets patient ID "*";
    // one filter typed keeps the patient ID as it is.
    for (auto* box : {&page->txtRemoteScuStudyDate, &page->txtRemoteScuStudyDateTo, &page->txtRemoteScuPatientBirthDate,
                      &page->txtRemoteScuPatientLastName, &page->txtRemoteScuPatientFirstName}) {
        (*box)->Text("");
    }
    // The name and date boxes had to be emptied first, since a value left over from the tables
    // above would count as a filter and keep the * away.
    page->EnsureRemoteScuQueryDefaults();
    EXPECT_EQ(page->txtRemoteScuMaxResults->Text(), "25");
    EXPECT_EQ(page->txtRemoteScuPatientId->Text(), "*");
    page->txtRemoteScuPatientId->Text("");
    // Modality alone counts as a filter, so the patient ID stays blank here, and a maximum that
    // was typed is not replaced.
    page->txtRemoteScuModality->Text("OP");
    page->txtRemoteScuMaxResults->Text("7");
    page->EnsureRemoteScuQueryDefaults();
    EXPECT_EQ(page->txtRemoteScuPatientId->Text(), "");
    EXPECT_EQ(page->txtRemoteScuMaxResults->Text(), "7");
}

TEST_F(ConfigPageRemoteQueryTest, PickingACalendarDayWritesItAndClosesTheFlyout) {
    auto page = Open();
    auto flyout = page->btnRemoteScuPatientBirthDateCalendar->Flyout();
    ASSERT_TRUE(flyout);
    // Opened for real first, because the closed state checked after the pick would prove nothing
    // on a flyout that was never open.
    flyout->ShowAt(*page->btnRemoteScuPatientBirthDateCalendar);
    ASSERT_TRUE(flyout->IsOpen());
    page->calendarRemoteScuPatientBirthDate->PerformPick(1970, 2, 3);
    EXPECT_EQ(page->txtRemoteScuPatientBirthDate->Text(), "19700203");
    EXPECT_FALSE(flyout->IsOpen());
    // A day late in a zone far from UTC stays that day.
    page->calendarRemoteScuStudyDateTo->SelectedDate(
        Platform::Runtime::DateTimeOffset(Platform::Runtime::DateTime(2024, 3, 31, 23, 30, 0), std::chrono::minutes(-600)));
    // 23:30 at ten hours behind UTC is 09:30 on 1 April in UTC. The box has to take the day from
    // the local part of the value; a conversion to UTC would write 20240401.
    EXPECT_EQ(page->txtRemoteScuStudyDateTo->Text(), "20240331");
    // Clearing the calendar's selection also empties the box, so no old date stays behind as a
    // filter.
    page->calendarRemoteScuPatientBirthDate->SelectedDate(std::nullopt);
    EXPECT_EQ(page->txtRemoteScuPatientBirthDate->Text(), "");
}

TEST_F(ConfigPageRemoteQueryTest, QueriesOrthancKeepsTheSelectionAndLoadsItsDetail) {
    StartOrthanc();
    auto page = Open();
    Type(page->txtRemoteScuSourceAeTitle, "ORTHANC");
    Type(page->txtRemoteScuPatientId, "*");
    // Left blank on purpose: the query fills in its default maximum itself.
    Type(page->txtRemoteScuMaxResults, "");
    Press(*page, page->btnRemoteScuQueryStudies);
    EXPECT_THAT(Status(*page), StartsWith("Remote query completed with 2 result(s). Audit: ")) << Status(*page);
    EXPECT_EQ(page->ToastTextBlock->Text(), "Remote query completed: 2 result(s)");
    // In DICOM each match of a find arrives as its own pending response, so two studies give
    // Pending: 2 as well.
    EXPECT_THAT(page->txtRemoteScuQuerySummary->Text(),
                StartsWith("Query attempted: True. Succeeded: True. Response: Success. Results: 2. Pending: 2. Audit: "));
    EXPECT_TRUE(page->btnRemoteScuQueryStudies->IsEnabled());
    auto studies = Rows<StudyRow>(*page->listViewRemoteScuQueryResults);
    ASSERT_EQ(studies.size(), 2u);
    // The server's answer order is not relied on, so the row is picked by its UID. The reference
    // points into the studies vector, which has to live as long as doe is used.
    const auto& doe = studies[0]->StudyInstanceUid == R + "1" ? studies[0] : studies[1];
    EXPECT_EQ(doe->PatientSummary, "DOE^JANE | PAT-1");
    EXPECT_THAT(doe->StudySummary.value_or(""), StartsWith("20240301"));
    // The counts come from the stored files: two images in series R1.1 and one in R1.2.
    EXPECT_THAT(doe->ModalitySummary.value_or(""), HasSubstr("Series=2 Instances=3"));
    EXPECT_EQ(doe->SourceAETitle, "ORTHANC");

    // The first row is selected and its detail loaded; the retrieve target follows it.
    EXPECT_EQ(page->listViewRemoteScuQueryResults->SelectedIndex(), 0);
    // Either study may be first, so the expected target is read from the row and not written as a
    // constant.
    const std::string firstUid = *studies[0]->StudyInstanceUid;
    EXPECT_EQ(page->txtRemoteScuRetrieveStudyInstanceUid->Text(), firstUid);

    // Select the DOE study; its three images are listed as new, none selected.
    page->listViewRemoteScuQueryResults->SelectedItem(std::any(doe));
    Settle(*page);
    // Pending is 5 because the detail asks on two levels: 2 series answers plus 3 image answers.
    EXPECT_EQ(page->txtRemoteScuStudyDetailSummary->Text(),
              "Detail attempted: True. Succeeded: True. Series: 2. Images: 3. Pending: 5. No saved-local instances found.");
    auto images = Rows<DetailRow>(*page->listViewRemoteScuStudyDetailInstances);
    ASSERT_EQ(images.size(), 3u);
    // The fixture resets the retained index before each test and nothing has been retrieved yet,
    // so every image must count as new.
    EXPECT_EQ(images[0]->LocalStatusSummary, "New");
    EXPECT_EQ(images[0]->LocalArtifactSummary, "Not in retained index");
    EXPECT_THAT(images[0]->InstanceSummary.value_or(""), StartsWith("Image "));
    // Unlike the study list, the image list selects nothing by itself, so the retrieve target
    // stays at the whole study until the operator picks an image.
    EXPECT_EQ(page->listViewRemoteScuStudyDetailInstances->SelectedIndex(), -1);
    // An image selected fills the three target boxes.
    page->listViewRemoteScuStudyDetailInstances->SelectedIndex(2);
    EXPECT_EQ(page->txtRemoteScuRetrieveStudyInstanceUid->Text(), R + "1");
    // The "?" fallback makes a row without a UID fail the comparison, where an empty text could
    // match an empty box.
    EXPECT_EQ(page->txtRemoteScuRetrieveSeriesInstanceUid->Text(), images[2]->SeriesInstanceUid.value_or("?"));
    EXPECT_EQ(page->txtRemoteScuRetrieveSopInstanceUid->Text(), images[2]->SopInstanceUid.value_or("?"));

    // The same query again keeps that study selected.
    Press(*page, page->btnRemoteScuQueryStudies);
    // A first query selects row 0; this repeat has to find the study picked by hand again,
    // wherever it stands in the new answer.
    ASSERT_TRUE(page->SelectedRemoteStudyRow());
    EXPECT_EQ(page->SelectedRemoteStudyRow()->StudyInstanceUid, R + "1");

    // A name that matches nothing: 0 results, toast, empty list and no detail.
    Type(page->txtRemoteScuPatientLastName, "nobody");
    // The last name is sent as nobody*, and every filter must match, so no study is left. This is
    // a successful query with an empty result, not an error.
    Press(*page, page->btnRemoteScuQueryStudies);
    EXPECT_THAT(Status(*page), StartsWith("Remote query completed with 0 result(s)."));
    EXPECT_EQ(page->ToastTextBlock->Text(), "Remote query completed: 0 result(s)");
    EXPECT_EQ(page->listViewRemoteScuQueryResults->ItemCount(), 0u);
    // With no row selected the earlier detail must go too, or the images of a study no longer
    // listed would stay on screen.
    EXPECT_EQ(page->txtRemoteScuStudyDetailSummary->Text(), "Select a study to load series and image detail.");

    // Without a source the remote client refuses; the page shows its reason.
    Type(page->txtRemoteScuSourceAeTitle, " ");
    Press(*page, page->btnRemoteScuQueryStudies);
    EXPECT_THAT(Status(*page), StartsWith("Remote query did not succeed: missing-source-ae-title")) << Status(*page);
    // A refused query has to give the button back as well, or the operator could not correct the
    // source and try again.
    EXPECT_TRUE(page->btnRemoteScuQueryStudies->IsEnabled());
}

TEST_F(ConfigPageRemoteQueryTest, OnlyTheLastStartedDetailLoadIsShown) {
    auto page = Open();
    // A held answer for study A; study B is answered at once.
    std::promise<void> releaseA;
    // A shared future can be copied, which lets the lambda below be copied too; a plain future can
    // only be moved. If an assertion leaves the test early, the promise is destroyed before the
    // page, and that wakes the waiting load.
    std::shared_future<void> heldA = releaseA.get_future().share();
    // Stands in for the network query. It has to run off the UI thread, because the call for A
    // blocks until the test releases it.
    page->SetStudyDetailQueryForTesting([heldA](const RemoteDicomStudyDetailCriteria& c) {
        RemoteDicomStudyDetailResponse response;
        response.Attempted = response.Succeeded = true;
        RemoteDicomInstanceDetail image;
        image.SourceAETitle = c.SourceAETitle;
        image.StudyInstanceUid = c.StudyInstanceUid;
        // The image UID is built from the study UID, so a row in the list tells which load it came
        // from: B gives 1.2.3.B.9.
        image.SopInstanceUid = *c.StudyInstanceUid + ".9";
        response.Instances.push_back(image);
        if (c.StudyInstanceUid == "1.2.3.A") heldA.wait();
        return response;
    });
    RemoteDicomStudyQueryResponse studies;
    studies.Attempted = studies.Succeeded = true;
    for (const char* uid : {"1.2.3.A", "1.2.3.B"}) {
        RemoteDicomStudyQueryResult result;
        result.SourceAETitle = "PACS";
        result.StudyInstanceUid = uid;
        studies.Results.push_back(result);
    }
    page->ApplyRemoteStudyQueryResponse(studies); // selects A, its load is held
    rt.RunUntilIdle();
    // The test gets here with A still held, which shows that a pending load does not block the
    // page.
    EXPECT_EQ(page->txtRemoteScuStudyDetailSummary->Text(), "Loading series and image detail...");
    page->listViewRemoteScuQueryResults->SelectedIndex(1);
    // A cannot answer yet, so the first response to be recorded can only be the one for B.
    rt.Ui().RunUntil([&] { return page->mLastRemoteStudyDetailResponse != nullptr; });
    ASSERT_TRUE(page->mLastRemoteStudyDetailResponse);
    // A is released only after B has been recorded, so the outdated answer arrives last. Without a
    // check for the latest load it would replace B's images. The release must also come before the
    // page settles, as A's load cannot end without it.
    releaseA.set_value();
    Settle(*page);
    // One image means that A's late answer was dropped and not added to the list either.
    ASSERT_EQ(page->mLastRemoteStudyDetailResponse->Instances.size(), 1u);
    EXPECT_EQ(page->mLastRemoteStudyDetailResponse->Instances[0].StudyInstanceUid, "1.2.3.B");
    auto images = Rows<DetailRow>(*page->listViewRemoteScuStudyDetailInstances);
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0]->SopInstanceUid, "1.2.3.B.9");
    EXPECT_EQ(page->txtRemoteScuRetrieveStudyInstanceUid->Text(), "1.2.3.B");
    EXPECT_THAT(page->txtRemoteScuStudyDetailSummary->Text(), StartsWith("Detail attempted: True. Succeeded: True."));
}

TEST_F(ConfigPageRemoteQueryTest, DetailRowsDescribeEachImage) {
    struct Case {
        RemoteDicomInstanceDetail Image;
        std::string Series, Instance, Status, Artifact;
    };
    // No field is set, so this case reaches the fallback text of each description.
    RemoteDicomInstanceDetail bare;
    RemoteDicomInstanceDetail numbered;
    numbered.InstanceNumber = 7;
    numbered.SopInstanceUid = "1.9";
    // The blanks show that UIDs are trimmed before display. The case has no study UID, so the
    // series text ends after the series part.
    numbered.SeriesInstanceUid = " 1.9.1 ";
    // Starts as a copy of numbered and keeps its SOP and series UIDs; the fields set below add the
    // study, SOP class and local parts to the texts.
    RemoteDicomInstanceDetail saved = numbered;
    saved.SopClassUid = "1.2.840.10008.5.1.4.1.1.77.1.5.1";
    saved.InstanceNumber = 3;
    saved.StudyInstanceUid = "1.9.0";
    saved.IsSavedLocally = true;
    saved.LocalSourceKind = " remote-get ";
    // Long ids are cut to their first 12 characters, so this one shows as 0123456789ab. The hash
    // below is trimmed before it is cut, otherwise its leading blanks would use up two of the
    // twelve.
    saved.LocalAppImageId = "0123456789abcdef";
    saved.LocalContentSha256 = "  feedfacecafebeef00 ";
    for (const auto& c : std::vector<Case>{
             {bare, "None", "Image detail", "Image detail missing SOP UID", "Not in retained index"},
             {numbered, "Series 1.9.1", "Image 7", "New", "Not in retained index"},
             {saved, "Series 1.9.1 | Study 1.9.0", "Image 3 | SOP Class 1.2.840.10008.5.1.4.1.1.77.1.5.1",
              "Saved locally (remote-get)", "Retained index | remote-get | App image 0123456789ab | Hash feedfacecafe"}}) {
        EXPECT_EQ(ConfigPage::DescribeRemoteStudyDetailSeries(c.Image), c.Series);
        EXPECT_EQ(ConfigPage::DescribeRemoteStudyDetailInstance(c.Image), c.Instance);
        // The status depends on the SOP UID: without one an image cannot be called new, so bare
        // reports the missing UID, while numbered has one and reads New.
        EXPECT_EQ(ConfigPage::DescribeRemoteStudyDetailLocalStatus(c.Image), c.Status);
        EXPECT_EQ(ConfigPage::DescribeRemoteStudyDetailLocalArtifact(c.Image), c.Artifact);
    }
}

} // namespace
} // namespace ConfigPageTest
