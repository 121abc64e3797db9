/*
 * Tests the export page through a real window and frame, with a fake cloud, scripted dialogs and a
 * scripted folder picker. The fixture opens the page and waits for its work to end; a test then
 * sets the choices, scripts the dialog answers, runs a button's handler and reads the texts,
 * dialogs and recorded service calls. Some tests replace the page's service functions to control
 * results and failures, while others let the page's own service run. The formatting helpers are
 * called directly with made-up results.
 */
#include "pages/export/ExportPage.h"

#include "appcore/App.h"
#include "model/DateTimeUtils.h"
#include "platform/xaml/Frame.h"
#include "platform/xaml/HeadlessDialogService.h"
#include "platform/xaml/HeadlessFolderPicker.h"
#include "platform/xaml/Window.h"
#include "platform/xaml/WindowInput.h"
#include "platform/xaml/XamlTestKit.h"
#include "shell/GlobalHandlers.h"
#include "storage/StorageTestSupport.h"
#include "support/SourceTree.h"
#include "support/TempDir.h"

#include <QApplication>
#include <QPixmap>
#include <QWidget>

#include <gtest/gtest.h>

namespace ExportPageTest {
namespace {

using namespace TalWinRT;
using Dicomhub::Export::Decimal;
using Dicomhub::Export::VirtualDicomDirectoryExportResult;
using Answer = Platform::Xaml::HeadlessDialogService::Answer;

// An empty page registered under the other page types, so that the frame knows them without
// loading the real pages.
class StubPage : public Platform::Xaml::Page {};

class ExportPageTest : public StorageTest::StorageFixture {
protected:
    // The base class goes first because the cloud and dialogs used here belong to it. The page
    // type and the picker must be in place before Open navigates.
    void SetUp() override {
        StorageFixture::SetUp();
        App::aAppFolder = TestKit::SourceDir() / "resources";
        Platform::Xaml::Frame::RegisterPageType<ExportPage>(PageTypes::ExportPage);
        for (const char* type : {PageTypes::LoginPage, PageTypes::SelectPatientPage, PageTypes::ManageImgsPage}) {
            Platform::Xaml::Frame::RegisterPageType<StubPage>(type);
        }
        Platform::Xaml::IFolderPicker::SetInstance(picker);
        // OCT is added twice on purpose of the first test: the page is expected to list two
        // modalities, not three.
        cloud.AddModality({{"name", "FUNDUS"}});
        cloud.AddModality({{"name", "OCT"}});
        cloud.AddModality({{"name", "OCT"}});
        window = std::make_unique<Platform::Xaml::Window>();
        frame = std::make_shared<Platform::Xaml::Frame>();
        window->Content(frame);
    }
    // Takes things down in the reverse order of SetUp. Pending work runs while the page still
    // exists, then the frame goes before the window, and the picker and the app folder are reset
    // because they are global and would carry over into the next test.
    void TearDown() override {
        if (frame && frame->Content()) rt.RunUntilIdle();
        frame.reset();
        window.reset();
        Platform::Xaml::IFolderPicker::SetInstance(nullptr);
        App::aAppFolder = std::nullopt;
        StorageFixture::TearDown();
    }

    // The window gets a size and is activated before navigation, as clicks sent through it and
    // pictures of it need a laid-out page. The method throws where a test would use ASSERT,
    // because it returns a value.
    std::shared_ptr<ExportPage> Open() {
        window->Widget()->resize(1280, 800);
        window->Activate();
        frame->Navigate(PageTypes::ExportPage);
        auto page = std::dynamic_pointer_cast<ExportPage>(frame->Content());
        if (!page) throw std::runtime_error("the page did not open");
        Settle(*page);
        return page;
    }
    // Goes round three times because finished work can post new events, and those can start more
    // work. Each round handles Qt events, waits until the page reports nothing running, and then
    // drains the run loop.
    void Settle(ExportPage& page) {
        for (int round = 0; round < 3; ++round) {
            for (int i = 0; i < 3; ++i) QApplication::processEvents();
            rt.Ui().RunUntil([&] { return !page.HasWorkRunning(); });
            rt.RunUntilIdle();
        }
    }
    // The task's own end is not enough: a handler can leave further work behind, which Settle
    // waits for.
    void Run(ExportPage& page, Platform::Runtime::UiTask<> task) {
        rt.RunToCompletion(task);
        Settle(page);
    }
    static int64_t LocalMidnight(int y, int m, int d) {
        return DateTimeUtils::ConvertDateTimeToMillis(Platform::Runtime::DateTime(y, m, d));
    }

    // The page's service calls, recorded; the package run gives back `result`.
    void ScriptService(ExportPage& page) {
        page.Service().ExportPatients = [this](const ExportPage::PatientList& p, const std::vector<std::string>& m) {
            nativeCalls.push_back({p.size(), m});
            return nativeCounts;
        };
        page.Service().ExportDicomScopeAsPackage = [this](Dicomhub::Export::ScopeRequestPtr r) {
            requests.push_back(r);
            // The request is recorded before the throw, so a failing run still leaves its entry in
            // the list.
            if (packageFailure) throw std::runtime_error(*packageFailure);
            return result;
        };
    }

    std::shared_ptr<Platform::Xaml::HeadlessFolderPicker> picker = std::make_shared<Platform::Xaml::HeadlessFolderPicker>();
    // Declared before the window and the frame and therefore destroyed after them; Qt needs its
    // application object for as long as widgets exist.
    XamlTest::QtApp qtApp;
    std::unique_ptr<Platform::Xaml::Window> window;
    std::shared_ptr<Platform::Xaml::Frame> frame;
    std::vector<std::pair<size_t, std::vector<std::string>>> nativeCalls;
    // One of one image exported, which is the plain success. The last value is true when the run
    // has already told the user of a lost connection.
    std::optional<Dicomhub::Export::ExportService::PlainExportCounts> nativeCounts =
        Dicomhub::Export::ExportService::PlainExportCounts{1, 1, false};
    std::vector<Dicomhub::Export::ScopeRequestPtr> requests;
    std::optional<std::string> packageFailure;
    // The scripted service hands out this same object, so changing its Status in a test changes
    // what the page receives.
    Dicomhub::Export::ExportResultPtr result = std::make_shared<VirtualDicomDirectoryExportResult>();
};

TEST_F(ExportPageTest, LoadingFillsTheChoicesAndTheDateScopesFollowTheBox) {
    auto page = Open();
    // The two OCT entries of the cloud have become one choice, and both choices start out
    // selected.
    EXPECT_EQ(page->modalityList->ItemCount(), 2u);
    EXPECT_EQ(page->modalityList->SelectedItems().size(), 2u);
    EXPECT_EQ(page->exportScopeSummaryTextBlock->Text(),
              "Will export the entire current location using All history; 2 modalities.");
    EXPECT_EQ(page->dicomPackageStatusTextBlock->Text(), ExportPage::kNoExportLoaded);
    EXPECT_EQ(page->candidateLedgerScopeTextBlock->Text(), "Current location, last 24 hours, patients only");
    EXPECT_EQ(page->customDateRangePanel->Visibility(), Platform::Xaml::Visibility::Collapsed);
    // The scope ends at the moment it is read, which a slow run can put a millisecond or
    // more after the clock read before it.
    const int64_t before = DateTimeUtils::CurrentDateTimeMillis();
    auto scope = page->GetSelectedDateScope();
    const int64_t after = DateTimeUtils::CurrentDateTimeMillis();
    EXPECT_TRUE(scope.AllHistory);
    // The whole history starts at 1 and not at 0; the package request further down carries the
    // same start.
    EXPECT_EQ(scope.UtcStart, 1);
    EXPECT_GE(scope.UtcEnd, before);
    EXPECT_LE(scope.UtcEnd, after);
    page->exportDateRangeComboBox->SelectedIndex(2);
    scope = page->GetSelectedDateScope();
    EXPECT_FALSE(scope.AllHistory);
    // 365 days are 31,536,000,000 milliseconds, too large for a 32-bit int, so the product has to
    // be computed as long long.
    EXPECT_EQ(scope.UtcEnd - scope.UtcStart, 365LL * 86400000);
    // A custom range of one day covers it to its last millisecond.
    page->exportDateRangeComboBox->SelectedIndex(5);
    EXPECT_EQ(page->customDateRangePanel->Visibility(), Platform::Xaml::Visibility::Visible);
    page->customStartDatePicker->PerformPick(2024, 3, 5);
    page->customEndDatePicker->PerformPick(2024, 3, 5);
    scope = page->GetSelectedDateScope();
    EXPECT_EQ(scope.UtcStart, LocalMidnight(2024, 3, 5));
    // The end is the next day's midnight less one millisecond. Taking the next midnight, instead
    // of adding 24 hours, also holds on days when the clocks change.
    EXPECT_EQ(scope.UtcEnd, LocalMidnight(2024, 3, 6) - 1);
    EXPECT_EQ(page->GetSelectedDateRangeLabel(), "Custom range (3/5/2024 to 3/5/2024)");
    // The remaining steps only prepare the picture that is saved at the end.
    page->nativeExportModeRadioButton->PerformClick();
    page->selectedLoadedPatientsScopeRadioButton->PerformClick();
    Settle(*page);
    window->Widget()->grab().save(QString::fromStdString(XamlTest::OutputFile("export.png").string()));
}

TEST_F(ExportPageTest, ExportChecksRunInOrderAndEachStopsTheClick) {
    // The patient has to be in the cloud by the time the third step below loads the picker.
    cloud.AddPatient({{"lastname", "Doe"}, {"firstname", "Jane"}});
    auto page = Open();
    ScriptService(*page);
    // A custom range that ends before it starts is refused before anything else.
    page->exportDateRangeComboBox->SelectedIndex(5);
    page->customStartDatePicker->PerformPick(2024, 3, 6);
    page->customEndDatePicker->PerformPick(2024, 3, 5);
    // With the modalities cleared as well, two checks would fail at once, and the single dialog
    // expected below shows that the date check comes first.
    page->modalityList->ClearSelection();
    dialogs->Script(Answer::PressEnter());
    // The person's click on the button, through the window, is what runs the checks.
    XamlTest::ClickThroughWindow(*page->exportButton);
    Settle(*page);
    EXPECT_EQ(DialogTitles(), (std::vector<std::string>{"Invalid Date Range"}));
    EXPECT_EQ(page->statusTextBlock->Text(), "Custom date range is invalid.");
    // Makes the date range valid again while the modalities stay cleared, which is the state the
    // first step relies on.
    page->exportDateRangeComboBox->SelectedIndex(0);
    // The steps build on one another, so their order counts. First no modality is chosen; then OCT
    // is, but native export does not cover the whole location. With specific patients chosen, the
    // click loads the picker and stops. The last click is refused because nobody in the picker has
    // been selected.
    const std::vector<std::pair<std::function<void()>, std::string>> steps = {
        {[] {}, "Invalid Request"},
        {[&] {
             page->modalityList->SelectItem(std::any(std::string("OCT")));
             page->nativeExportModeRadioButton->PerformClick();
         },
         "DICOM Package Required"},
        {[&] { page->selectedLoadedPatientsScopeRadioButton->PerformClick(); }, "Patients Loaded"},
        {[] {}, "Invalid Request"},
    };
    for (const auto& [prepare, title] : steps) {
        prepare();
        dialogs->Script(Answer::PressEnter());
        Run(*page, page->ExportButton_Click());
        // Titles pile up over the whole test, so the last one belongs to this step.
        EXPECT_EQ(DialogTitles().back(), title);
    }
    EXPECT_TRUE(page->patientsLoaded);
    EXPECT_EQ(page->patientList->ItemCount(), 1u);
    // None of the refused clicks may have reached either kind of export.
    EXPECT_TRUE(nativeCalls.empty());
    EXPECT_TRUE(requests.empty());
    // A picked patient: the native export runs, with the chosen modalities.
    page->patientList->PerformItemClick(0);
    Run(*page, page->ExportButton_Click());
    ASSERT_EQ(nativeCalls.size(), 1u);
    EXPECT_EQ(nativeCalls[0].first, 1u);
    EXPECT_EQ(nativeCalls[0].second, (std::vector<std::string>{"OCT"}));
    EXPECT_EQ(page->statusTextBlock->Text(), "Native file export completed.");

    // Images that could not be downloaded are never reported as a completed export; one
    // dialog for the run, none more when the run already told of the lost connection.
    struct Case {
        // The counts are images exported, images in all, and whether the lost connection was
        // already reported.
        Dicomhub::Export::ExportService::PlainExportCounts counts;
        std::string status, dialog;
    };
    // Some but not all images gives "incomplete", none gives "failed", and a single image has its
    // own wording. The last case fails too but expects no dialog, marked by the empty title.
    const std::vector<Case> cases = {
        {{2, 3, false}, "Native file export incomplete: 2 of 3 images exported.", "Export Incomplete"},
        {{0, 3, false}, "Export failed: none of the 3 images could be exported.", "Export Failed"},
        {{0, 1, false}, "Export failed: the image could not be exported.", "Export Failed"},
        {{0, 2, true}, "Export failed: none of the 2 images could be exported.", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        nativeCounts = c.counts;
        // The dialog list grows from case to case, so the check is on the increase and not on the
        // total.
        const size_t before = dialogs->Shown().size();
        dialogs->Script(Answer::PressEnter());
        Run(*page, page->ExportButton_Click());
        EXPECT_EQ(page->statusTextBlock->Text(), c.status);
        if (c.dialog.empty()) {
            EXPECT_EQ(dialogs->Shown().size(), before);
        } else {
            // An ASSERT, because the checks after it read the last dialog and would otherwise look
            // at one from an earlier case.
            ASSERT_EQ(dialogs->Shown().size(), before + 1);
            EXPECT_EQ(dialogs->Shown().back().Title, c.dialog);
            EXPECT_EQ(dialogs->Shown().back().Content,
                      c.status + "\n\nCheck LocalState\\corlane-imaging\\diagnostics\\support.log for the images "
                                 "that were not exported.");
        }
    }
}

// ScriptService is left out here, so the click goes through the real service to the folder picker,
// whose cancel is scripted before the page opens.
TEST_F(ExportPageTest, ACancelledFolderChoiceSaysNothingWasExported) {
    // The page's own export service: the folder picker is where the user cancels.
    picker->ScriptCancel();
    cloud.AddPatient({{"lastname", "Doe"}, {"firstname", "Jane"}});
    auto page = Open();
    page->modalityList->SelectItem(std::any(std::string("OCT")));
    page->nativeExportModeRadioButton->PerformClick();
    page->selectedLoadedPatientsScopeRadioButton->PerformClick();
    dialogs->Script(Answer::PressEnter());
    // The first click only loads the patient picker and shows its dialog; the export itself starts
    // with the second click, after a patient was picked.
    Run(*page, page->ExportButton_Click());
    ASSERT_EQ(page->patientList->ItemCount(), 1u);
    page->patientList->PerformItemClick(0);
    Run(*page, page->ExportButton_Click());
    EXPECT_EQ(page->statusTextBlock->Text(),
              "Native file export cancelled: no folder was chosen, nothing was exported.");
    // The cancel has to come before any image lookup, so the cloud must not have seen a request
    // for the image table.
    EXPECT_TRUE(cloud.RequestsTo("GET", "/tables/Img").empty());
}

TEST_F(ExportPageTest, OptionBoxesFollowTheirParentsAndTheWholeLocationClearsThePicker) {
    cloud.AddPatient({{"lastname", "Doe"}, {"firstname", "Jane"}});
    auto page = Open();
    // The parent box is ticked before the one that depends on it, since a dependent box is
    // disabled while its parent is off.
    page->includeOriginalsCheckBox->IsChecked(true);
    page->includePatientInfoInOriginalFilenamesCheckBox->IsChecked(true);
    page->includeDicomCompatibilityCopiesCheckBox->IsChecked(true);
    EXPECT_TRUE(page->includePatientInfoInOriginalFilenamesCheckBox->IsEnabled());
    page->includeOriginalsCheckBox->IsChecked(false);
    // Clearing the parent both unticks and disables the dependent box, so a hidden choice cannot
    // take part in the export.
    EXPECT_FALSE(page->includePatientInfoInOriginalFilenamesCheckBox->IsChecked());
    EXPECT_FALSE(page->includePatientInfoInOriginalFilenamesCheckBox->IsEnabled());
    // Native mode does the same to the DICOM copies, which belong to the package export.
    page->nativeExportModeRadioButton->PerformClick();
    EXPECT_FALSE(page->includeDicomCompatibilityCopiesCheckBox->IsChecked());
    EXPECT_FALSE(page->includeDicomCompatibilityCopiesCheckBox->IsEnabled());
    page->selectedLoadedPatientsScopeRadioButton->PerformClick();
    EXPECT_TRUE(page->loadPatientsButton->IsEnabled());
    EXPECT_EQ(page->statusTextBlock->Text(),
              "Specific-patient export selected. Load the picker list to choose patients; image date range filters "
              "exported images.");
    Run(*page, page->LoadPatientsAsync());
    // Once the list is loaded the button is switched off again.
    EXPECT_FALSE(page->loadPatientsButton->IsEnabled());
    EXPECT_EQ(page->statusTextBlock->Text(),
              "Patient picker loaded: 1. This picker is not filtered by image date; the date range filters exported images.");
    page->SelectAllPatientsButton_Click();
    EXPECT_EQ(page->GetPatientScopeLabel(), "Specific loaded patients (1 selected from 1 loaded)");
    // Going back to the whole location drops the selection and hides the picker, so no leftover
    // choice of patients remains.
    page->allCurrentLocationPatientsScopeRadioButton->PerformClick();
    EXPECT_TRUE(page->patientList->SelectedItems().empty());
    EXPECT_EQ(page->selectedPatientPickerPanel->Visibility(), Platform::Xaml::Visibility::Collapsed);
}

TEST_F(ExportPageTest, ByteCountsAndMoneyInTheEnglishCulture) {
    // Below 1,024 no larger unit is used and the count appears twice, except for zero. 1,536 /
    // 1,024 gives 1.50 KiB. TiB is the largest unit, so 1,024 TiB is not turned into a higher one.
    const std::pair<uint64_t, const char*> bytes[] = {
        {0, "0 bytes"},
        {512, "512 bytes (512 bytes)"},
        {1023, "1,023 bytes (1,023 bytes)"},
        {1024, "1.00 KiB (1,024 bytes)"},
        {1536, "1.50 KiB (1,536 bytes)"},
        {1125899906842624ULL, "1,024.00 TiB (1,125,899,906,842,624 bytes)"},
    };
    for (const auto& [value, text] : bytes) EXPECT_EQ(ExportPage::FormatByteCount(value), text) << value;
    // A missing currency is treated as dollars. The code is trimmed and compared without regard to
    // case, amounts are rounded to two places, and a currency other than USD is added in capitals
    // after the amount.
    EXPECT_EQ(ExportPage::FormatCurrency(Decimal::Parse("12.5"), std::nullopt), "$12.50");
    EXPECT_EQ(ExportPage::FormatCurrency(Decimal::Parse("1234.567"), std::string(" usd ")), "$1,234.57");
    EXPECT_EQ(ExportPage::FormatCurrency(Decimal::Parse("3"), std::string(" eur ")), "$3.00 EUR");
}

TEST_F(ExportPageTest, CompletionAndStatusTextsFromTheServiceResult) {
    // Fields that are not set here appear in the text with their defaults, such as Failed: 0 and
    // DICOMDIR: unknown, and so these lines are checked too.
    VirtualDicomDirectoryExportResult r;
    r.Status = "completed";
    r.Mode = "package";
    r.ExportedDicomCount = 3;
    r.ReusedDicomCount = 1;
    r.ExportedOriginalCount = 2;
    r.BatchFolderPath = "/exports/batch-1";
    // Shown as 1.50 KiB by the same formatting that the byte count test covers; the charge of 0.1
    // below becomes $0.10.
    r.PackageBytesWritten = 1536;
    r.EstimatedCustomerChargeUsd = Decimal::Parse("0.1");
    r.DateFilteredImageSkippedCount = 4;
    EXPECT_EQ(ExportPage::BuildDicomExportCompletionMessage(r, "Entire current location", "All history"),
              "DICOM export completed.\n\nPatients: Entire current location\nDates: All history\nMode: package\n"
              "DICOM written: 3\nDICOM reused: 1\nOriginals: 2\nFailed: 0\nSkipped: 0\nDuplicate SOP conflicts: 0\n"
              "Images outside selected dates skipped: 4\nPackage size written: 1.50 KiB (1,536 bytes)\nUnique package "
              "files: 0\nSource bytes read: 0 bytes\nSource images converted/wrapped to DICOM: 0\nNative DICOM files "
              "preserved: 0\nReader .dcm compatibility copies: 0 (0 bytes)\nDICOMDIR: unknown (0 files)\nEstimated "
              "export service charge: $0.10\n\n/exports/batch-1");
    // Patients found, nothing written.
    VirtualDicomDirectoryExportResult empty;
    // The status says completed although no DICOM count is set. The message must then not read
    // like a success: it gets its own headline, the discovery counts and an explanation.
    empty.Status = "completed";
    empty.DiscoveryWindowCount = 2;
    empty.DiscoveredPatientCount = 5;
    empty.HydratedPatientCount = 5;
    empty.MaterializationFailureDetailCount = 1;
    empty.Error = "2 patients failed";
    const auto message = ExportPage::BuildDicomExportCompletionMessage(empty, "Entire current location", "All history");
    // Searching backwards from position 0 can only match at the very start, so a result of 0 means
    // the message begins with this text.
    EXPECT_EQ(message.rfind("DICOM export completed with no DICOM written.\n\nPatients: Entire current location\nDates: "
                            "All history\nMode: \nPatients found: 5\nPatients ready: 5\nDiscovery windows: 2 checked, 0 "
                            "split, 0 incomplete, 0 failed\nPackage entries: 0\n",
                            0),
              0u)
        << message;
    EXPECT_NE(message.find("\nMaterialization failure details: 1\n\nThe export found patients, but no DICOM entries were "
                           "materialized."),
              std::string::npos);
    // 19 is the length of the expected ending, two newlines and 17 characters; it has to change
    // together with the text.
    EXPECT_EQ(message.substr(message.size() - 19), "\n\n2 patients failed");
    const auto status = ExportPage::BuildDicomPackageStatusText(empty);
    // The status text names a missing mode "unknown", while the completion message above leaves it
    // blank.
    EXPECT_EQ(status.rfind("Status: completed; Mode: unknown; Entries: 0;", 0), 0u);
    EXPECT_NE(status.find("Original filename mode: image id; "), std::string::npos);
    // The ending is 42 characters long. With no batch folder set, nothing stands between "Folder:"
    // and the semicolon.
    EXPECT_EQ(status.substr(status.size() - 42), "Folder: ; No DICOM written after discovery");
}

TEST_F(ExportPageTest, APackageExportAsksForTheWholeLocationAndAServiceFailureIsCaught) {
    auto page = Open();
    ScriptService(*page);
    // The page receives this shared object from the scripted service, so the accepted run below
    // ends as cancelled.
    result->Status = "cancelled";
    // Declined: nothing runs.
    dialogs->Script(Answer::Click("Cancel"));
    Run(*page, page->ExportButton_Click());
    EXPECT_EQ(page->statusTextBlock->Text(), "DICOM export cancelled.");
    EXPECT_TRUE(requests.empty());
    // Accepted: the request for the whole location; a cancelled run shows no dialog.
    dialogs->Script(Answer::Click("Continue"));
    Run(*page, page->ExportButton_Click());
    // Needed before the first request is read; the declined click must not have added one.
    ASSERT_EQ(requests.size(), 1u);
    const auto& r = *requests[0];
    EXPECT_TRUE(r.ExportAllPatients);
    // The date box was left alone, so the request carries the default scope of the whole history,
    // which starts at 1.
    EXPECT_TRUE(r.AllHistory);
    EXPECT_EQ(r.UtcStart, 1);
    EXPECT_TRUE(r.ExportAllPatientImagesForDiscoveredPatients);
    EXPECT_EQ(r.MaxWindowDepth, 18);
    EXPECT_FALSE(r.HydrateImages);
    EXPECT_EQ(r.CurrentLocationId, App::aLocationId.Get());
    // The confirmation is still the latest dialog, which shows that the cancelled run raised none
    // of its own.
    EXPECT_EQ(DialogTitles().back(), "Start DICOM Export");
    EXPECT_NE(page->dicomPackageStatusTextBlock->Text(), ExportPage::kNoExportLoaded);
    // The service raises: the page says so and comes back.
    packageFailure = "disk full";
    // Two dialogs are expected and their answers are used in order: Continue for the confirmation,
    // then Enter for the failure message.
    dialogs->Script(Answer::Click("Continue"));
    dialogs->Script(Answer::PressEnter());
    Run(*page, page->ExportButton_Click());
    EXPECT_EQ(page->statusTextBlock->Text(), "Export failed: disk full");
    EXPECT_EQ(DialogTitles().back(), "Export Failed");
    // The button has to be usable again after the exception, or the user could not try once more.
    EXPECT_TRUE(page->exportButton->IsEnabled());
}

TEST_F(ExportPageTest, PackageStatusLoadsReportFailuresAndNothingFound) {
    auto page = Open();
    // A null result stands for a user who chose no report.
    page->Service().PickVirtualDicomPackageReport = [] { return Dicomhub::Export::ExportResultPtr(); };
    // Shows a result first, so that the check for the "no export loaded" text proves a reset and
    // not merely the starting state.
    page->UpdateDicomPackageStatus(result);
    Run(*page, page->LoadDicomPackageStatusButton_Click());
    EXPECT_EQ(page->statusTextBlock->Text(), "No DICOM export loaded.");
    EXPECT_EQ(page->dicomPackageStatusTextBlock->Text(), ExportPage::kNoExportLoaded);
    // The return type is written out because the body only throws; the deduced type would be void,
    // which does not fit a function that returns a result.
    page->Service().PickVirtualDicomPackageReport = []() -> Dicomhub::Export::ExportResultPtr {
        throw std::runtime_error("manifest.json is damaged");
    };
    dialogs->Script(Answer::PressEnter());
    Run(*page, page->LoadDicomPackageStatusButton_Click());
    EXPECT_EQ(page->statusTextBlock->Text(), "DICOM export status load failed: manifest.json is damaged");
    EXPECT_EQ(DialogTitles().back(), "DICOM Export Status Load Failed");
    EXPECT_TRUE(page->loadDicomPackageStatusButton->IsEnabled());
}

TEST_F(ExportPageTest, CountingAllImagesIsQuestionedOnlyForAYearOrMore) {
    auto page = Open();
    std::vector<Dicomhub::Export::DryRunRequestPtr> runs;
    // Records the request and returns a small finished result, so no real counting takes place.
    // The list is held by reference and has to outlive the calls.
    page->Service().CreateVirtualDicomCandidateLedgerDryRun = [&runs](Dicomhub::Export::DryRunRequestPtr r) {
        runs.push_back(r);
        auto out = std::make_shared<Dicomhub::Export::VirtualDicomCandidateLedgerDryRunResult>();
        out->Status = "completed";
        out->PatientCandidateCount = 4;
        out->OutputFolderPath = "/reports/r1";
        return out;
    };
    // The two numbers are positions in the window box and in the image count box; the last field
    // tells whether the extra question is expected.
    struct Case {
        int window, count;
        bool asks;
    };
    // The question needs both a long window and the full count: position 5 asks, position 4 with
    // its 182 days does not, and position 7 with the limited count does not either.
    for (const Case& c : {Case{4, 2, false}, Case{5, 2, true}, Case{7, 2, true}, Case{7, 1, false}, Case{0, 0, false}}) {
        page->candidateLedgerWindowComboBox->SelectedIndex(c.window);
        page->candidateLedgerHydrationComboBox->SelectedIndex(c.count);
        const size_t shown = dialogs->Shown().size();
        // The first answer is for the dialog that opens in every case. The second goes to the
        // extra question, where it cancels, or else to the closing message of a finished run.
        dialogs->Script(Answer::Click("Continue"));
        if (c.asks) dialogs->Script(Answer::Click("Cancel"));
        else dialogs->Script(Answer::PressEnter());
        Run(*page, page->CandidateLedgerDryRunButton_Click());
        // The dialog at index shown is the first one of this case, so the one after it tells which
        // way the page went.
        EXPECT_EQ(dialogs->Shown()[shown + 1].Title, c.asks ? "Count All Images" : "Bulk DICOM Export Preparation")
            << c.window << "/" << c.count;
        if (c.asks) { EXPECT_EQ(page->statusTextBlock->Text(), "Bulk export preparation cancelled."); }
    }
    // Five cases less the two cancelled ones leave three runs: the first, the fourth and the fifth
    // case.
    ASSERT_EQ(runs.size(), 3u);
    // 182 days are 15,724,800,000 milliseconds, again beyond a 32-bit int.
    EXPECT_EQ(runs[0]->UtcEnd - runs[0]->UtcStart, 182LL * 86400000);
    // Counting all images is passed as -1, meaning no limit, and the limited choice as 25
    // patients. The patients-only choice switches image loading off altogether.
    EXPECT_EQ(runs[0]->MaxPatientsToHydrate, -1);
    EXPECT_EQ(runs[1]->MaxPatientsToHydrate, 25);
    EXPECT_FALSE(runs[2]->HydrateImages);
    EXPECT_EQ(runs[2]->UtcEnd - runs[2]->UtcStart, 86400000);
    EXPECT_EQ(runs[2]->MaxWindowDepth, 18);
    // This is the text of the last case. Its 4 patients and the folder come from the scripted
    // result, and the counts that were not set there read 0.
    EXPECT_EQ(page->statusTextBlock->Text(),
              "Bulk export preparation completed. Range: Last 24 hours; Image count: Patients only; Windows checked: 0; "
              "Patients found: 4; Images in range: 0; Report rows: 0; Incomplete windows: 0; Image count limit reached: "
              "False; Images outside range skipped: 0; Images without dates skipped: 0. Folder: /reports/r1");
}

TEST_F(ExportPageTest, APreparationReportRunsAgainstTheCloud) {
    // Declared before the page, so the folder is still there when the page goes away.
    TestKit::TempDir out{"talvane-export-page"};
    // The service is not replaced in this test: it runs against the fake cloud and takes its
    // output folder from the scripted picker.
    picker->ScriptFolder(out.Path());
    auto page = Open();
    // Two answers are enough, because the default choice of 24 hours and patients only does not
    // raise the question about counting images.
    dialogs->Script(Answer::Click("Continue"));
    dialogs->Script(Answer::PressEnter());
    Run(*page, page->CandidateLedgerDryRunButton_Click());
    // Only the beginning is compared, as the counts and the folder after it depend on the run; the
    // full text is printed if the check fails.
    EXPECT_EQ(page->statusTextBlock->Text().rfind("Bulk export preparation completed. Range: Last 24 hours;", 0), 0u)
        << page->statusTextBlock->Text();
    EXPECT_EQ(DialogTitles().back(), "Bulk DICOM Export Preparation");
    EXPECT_TRUE(page->candidateLedgerDryRunButton->IsEnabled());
}

} // namespace
} // namespace ExportPageTest
