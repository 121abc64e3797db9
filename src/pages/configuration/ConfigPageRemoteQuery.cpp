/*
 * Turns the text boxes and calendars of a remote DICOM console into a study query, lists the
 * studies that come back and loads image detail for the selected one. Filter text is normalized
 * first, then the query runs through Background and its response is turned into display rows.
 * Selecting a study row fills the retrieve boxes and starts the detail load; selecting an image
 * row narrows those boxes to that image. Overlapping detail loads share
 * mRemoteStudyDetailLoadVersion, so a late answer for an earlier selection is dropped. The lists
 * are refilled before an index is selected, and the old selection is read before the refill.
 */
#include "pages/configuration/ConfigPage.h"

#include "appcore/App.h"
#include "dicomhub/remote/RemoteDicomQueryRetrieveService.h"
#include "platform/runtime/Formats.h"
#include "platform/runtime/Text.h"
#include "platform/xaml/Flyout.h"

#include <QLabel>

#include <cmath>

namespace TalWinRT {

using namespace Platform::Xaml;
using Platform::Runtime::Background;
using Platform::Runtime::DateTime;
using Platform::Runtime::Formats;
using Platform::Runtime::Text;

namespace {

using StudyRowPtr = ConfigPage::StudyRowPtr;
using DetailRowPtr = ConfigPage::DetailRowPtr;
using StudyRowCollection = ObservableCollection<StudyRowPtr>;
using DetailRowCollection = ObservableCollection<DetailRowPtr>;
using Opt = std::optional<std::string>;

bool Blank(const Opt& value) { return Text::IsBlank(value); }
Opt Norm(const Opt& value) { return ConfigPage::NormalizeConfigText(value); }
// A missing control reads as an empty string, so the callers treat it like a box left blank.
std::string BoxText(const std::shared_ptr<TextBox>& box) { return box ? box->Text() : std::string(); }
void SetBox(const std::shared_ptr<TextBox>& box, const std::string& text) {
    if (box) box->Text(text);
}
std::string Flag(bool value) { return value ? "True" : "False"; }
std::string Count(int64_t value) { return Formats::Integer(value); }

// The text of the workstation's calendar (en-US) first, then the invariant forms; the day as
// written, never moved by a zone.
std::optional<DateTime> ParseCalendarDate(const std::string& text) {
    // The formats are tried in order and the first match wins. Month comes before day, so
    // "3/4/2024" is March 4.
    static const char* const usFormats[] = {
        "M/d/yyyy", "M/d/yyyy h:mm tt", "M/d/yyyy h:mm:ss tt", "M/d/yyyy H:mm", "M/d/yyyy H:mm:ss",
        "MMMM d, yyyy", "MMMM d yyyy", "MMM d, yyyy", "MMM d yyyy", "d MMMM yyyy", "d MMM yyyy",
        "dddd, MMMM d, yyyy", "M-d-yyyy",
    };
    for (const char* format : usFormats) {
        if (auto parsed = Formats::TryParseExact(text, format)) return parsed;
    }
    // ClockDateTime takes the date and time as written in the text, so an offset in it does not
    // move the day.
    if (auto iso = Formats::TryParseDateTimeOffset(text, true)) return iso->ClockDateTime();
    static const char* const invariantFormats[] = {"yyyy/M/d", "yyyy/M/d H:mm", "yyyy/M/d H:mm:ss", "MM/dd/yyyy"};
    for (const char* format : invariantFormats) {
        if (auto parsed = Formats::TryParseExact(text, format)) return parsed;
    }
    return std::nullopt;
}

} // namespace

// ---- Set-up

void ConfigPage::AddRemoteQueryRetrieveHandlers() {
    // Two adapters give the members one handler shape. "plain" calls a synchronous member;
    // "started" calls a coroutine member and hands its task to Start. Both capture this, so the
    // handlers must not be called after the page is gone.
    const auto plain = [this](void (ConfigPage::*fn)()) { return [this, fn](FrameworkElement&) { (this->*fn)(); }; };
    const auto started = [this](UiTask<> (ConfigPage::*fn)()) {
        return [this, fn](FrameworkElement&) { Start((this->*fn)()); };
    };
    mHandlers.insert({
        {"btnRemoteScuQueryStudies_Click", started(&ConfigPage::btnRemoteScuQueryStudies_Click)},
        {"btnRemoteScuRetrieve_Click", started(&ConfigPage::btnRemoteScuRetrieve_Click)},
        {"btnRemoteScuAcceptRetrieved_Click", started(&ConfigPage::btnRemoteScuAcceptRetrieved_Click)},
        {"listViewRemoteScuQueryResults_SelectionChanged",
         started(&ConfigPage::listViewRemoteScuQueryResults_SelectionChanged)},
        {"listViewRemoteScuStudyDetailInstances_SelectionChanged",
         plain(&ConfigPage::listViewRemoteScuStudyDetailInstances_SelectionChanged)},
        {"calendarRemoteScuStudyDateFrom_SelectedDatesChanged",
         plain(&ConfigPage::calendarRemoteScuStudyDateFrom_SelectedDatesChanged)},
        {"calendarRemoteScuStudyDateTo_SelectedDatesChanged",
         plain(&ConfigPage::calendarRemoteScuStudyDateTo_SelectedDatesChanged)},
        {"calendarRemoteScuPatientBirthDate_SelectedDatesChanged",
         plain(&ConfigPage::calendarRemoteScuPatientBirthDate_SelectedDatesChanged)},
    });
}

namespace {

// The width of the console's long lines and lists: the pivot's width at 1280 pixels.
constexpr double ConsoleWidth = 1180;

} // namespace

// Needs the controls to be assigned already; a control that is null is skipped.
void ConfigPage::InitializeRemoteQueryRetrieveConsole() {
    // The console's status and summary lines run long; they wrap within the console's width.
    for (const auto* block : {&txtRemoteScuOperationStatus, &txtRemoteScuQuerySummary, &txtRemoteScuStudyDetailSummary,
                              &txtRemoteScuRetrieveDisposition, &txtRemoteScuRetrieveSummary}) {
        if (!*block) continue;
        (*block)->Width(ConsoleWidth);
        // Wrapping has to be on before SetConsoleText runs below, because that method reserves
        // height just for labels that wrap.
        if (auto* label = qobject_cast<QLabel*>((*block)->Widget())) label->setWordWrap(true);
        // Writes the same text back so that the label's minimum height is worked out for the new
        // width.
        SetConsoleText(*block, (*block)->Text());
    }
    for (auto* list : {listViewRemoteScuQueryResults.get(), listViewRemoteScuStudyDetailInstances.get(),
                       listViewRemoteScuRetrievedInstances.get()}) {
        if (list) list->Width(ConsoleWidth);
    }
}

// The console's status and summary lines are written through here rather than with Text directly,
// so that the reserved height follows each new text. A null block is ignored.
void ConfigPage::SetConsoleText(const std::shared_ptr<TextBlock>& block, const std::string& text) {
    if (!block) return;
    block->Text(text);
    // The scroll viewer sizes its content by the hints, which do not follow wrapping.
    auto* label = qobject_cast<QLabel*>(block->Widget());
    // A label that does not wrap, or a widget that is not a QLabel, keeps its own height.
    if (label && label->wordWrap()) {
        // NaN means that no explicit width was set, so the label's current width is used. A block
        // set to 1180 gets the height its text needs when wrapped at 1180 pixels.
        const int width = std::isnan(block->Width()) ? label->width() : static_cast<int>(block->Width());
        label->setMinimumHeight(label->heightForWidth(width));
    }
}

namespace {

// Makes one text line of a list row; argb holds alpha in the top byte, so the 0xFF at the front of
// the callers' colors means opaque.
std::shared_ptr<TextBlock> RowLine(const std::string& text, double size, uint32_t argb) {
    auto line = std::make_shared<TextBlock>();
    line->FontSize(size);
    line->Foreground(SolidColorBrush(Color::FromArgb(argb)));
    line->Text(text);
    return line;
}

} // namespace

// Builds a two-line row: patient and study in larger dark text, then modality, source and study
// UID in smaller gray. The row must not be null. "None" stands for a summary that is not set; one
// that is set but empty shows as empty.
std::shared_ptr<FrameworkElement> ConfigPage::BuildRemoteStudyRow(const StudyRowPtr& row) {
    auto panel = std::make_shared<StackPanel>();
    panel->Margin(Thickness{0, 2, 0, 2});
    panel->Append(RowLine(row->PatientSummary.value_or("None") + "  \u2014  " + row->StudySummary.value_or("None"), 13,
                          0xFF1A202C));
    panel->Append(RowLine(JoinDisplayParts(" | ", {row->ModalitySummary, row->SourceAETitle, row->StudyInstanceUid}), 11,
                          0xFF4A5568));
    return panel;
}

// Builds a three-line row for one image. The last line is added even when there is no artifact
// text, so each row has the same number of lines. The row must not be null.
std::shared_ptr<FrameworkElement> ConfigPage::BuildRemoteStudyDetailRow(const DetailRowPtr& row) {
    auto panel = std::make_shared<StackPanel>();
    panel->Margin(Thickness{0, 2, 0, 2});
    panel->Append(RowLine(JoinDisplayParts(" | ", {row->InstanceSummary, row->LocalStatusSummary}), 13, 0xFF1A202C));
    panel->Append(RowLine(JoinDisplayParts(" | ", {row->SopInstanceUid, row->SeriesSummary}), 11, 0xFF4A5568));
    panel->Append(RowLine(row->LocalArtifactSummary.value_or(""), 11, 0xFF718096));
    return panel;
}

// ---- Filters

void ConfigPage::EnsureRemoteScuQueryDefaults() {
    // The same number that ParseRemoteQueryMaxResults falls back to, so the box shows the limit
    // that a blank value would give.
    if (Text::IsBlank(BoxText(txtRemoteScuMaxResults))) SetBox(txtRemoteScuMaxResults, "25");
    // One filled filter is enough to leave the patient ID alone. The source AE title and the
    // result limit are not in this list, so filling just those still leads to the "*" default.
    for (const auto* box : {&txtRemoteScuPatientId, &txtRemoteScuPatientLastName, &txtRemoteScuPatientFirstName,
                            &txtRemoteScuPatientBirthDate, &txtRemoteScuAccessionNumber, &txtRemoteScuStudyInstanceUid,
                            &txtRemoteScuStudyDate, &txtRemoteScuStudyDateTo, &txtRemoteScuModality}) {
        if (!Text::IsBlank(BoxText(*box))) return;
    }
    // A query needs at least one filter; "*" matches every patient.
    SetBox(txtRemoteScuPatientId, "*");
}

// Missing text, text that is not a number, zero and negative numbers give 25. "40" gives 40 and
// "0" gives 25; no upper limit is applied here.
int32_t ConfigPage::ParseRemoteQueryMaxResults(const Opt& text) {
    const auto parsed = text ? Formats::TryParseInt32(*text) : std::nullopt;
    return parsed && *parsed > 0 ? *parsed : 25;
}

// Makes a prefix match out of plain text: "Smi" becomes "Smi*". Text that already holds "*" or "?"
// anywhere, such as "Sm?th", is kept as typed, and no text gives no filter.
Opt ConfigPage::EnsureRemoteQueryWildcard(const Opt& value) {
    auto trimmed = Norm(value);
    if (!trimmed) return std::nullopt;
    if (trimmed->find_first_of("*?") == std::string::npos) *trimmed += "*";
    return trimmed;
}

// Joins the name boxes in the DICOM order, family name, "^", given name. "Smith" and "Jo" give
// "Smith*^Jo*", "Smith" alone gives "Smith*" and "Jo" alone gives "*^Jo*". With a "^" in the
// last-name box, the first-name box is not used: "Smith^Jo" gives "Smith^Jo*".
Opt ConfigPage::BuildRemoteScuPatientNameFilter() const {
    const Opt last = Norm(BoxText(txtRemoteScuPatientLastName));
    const Opt first = Norm(BoxText(txtRemoteScuPatientFirstName));
    if (!last && !first) return std::nullopt;
    // A whole person name typed into the last-name box.
    if (last && last->find('^') != std::string::npos) return EnsureRemoteQueryWildcard(last);
    const Opt l = EnsureRemoteQueryWildcard(last);
    const Opt f = EnsureRemoteQueryWildcard(first);
    if (l && f) return *l + "^" + *f;
    if (l) return l;
    // At this point just the first name is present, since the case with both boxes empty has
    // returned above. The leading "*" lets the family name be anything.
    return "*^" + *f;
}

// Brings one date to the DICOM form yyyyMMdd: "3/4/2024" becomes "20240304". Blank input gives no
// filter.
Opt ConfigPage::NormalizeRemoteScuDateText(const Opt& value) {
    const Opt trimmed = Norm(value);
    if (!trimmed) return std::nullopt;
    // Eight digits count as the DICOM form already and are returned unchanged, with no calendar
    // check. The date pickers write this form into the boxes.
    if (trimmed->size() == 8 && std::all_of(trimmed->begin(), trimmed->end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return trimmed;
    }
    if (const auto parsed = ParseCalendarDate(*trimmed)) return Formats::Format(*parsed, "yyyyMMdd");
    // Wildcards and DICOM ranges go to the remote as typed.
    return trimmed;
}

// Accepts a single date or a typed range and normalizes each end by itself: "3/1/2024 to
// 3/15/2024" becomes "20240301-20240315".
Opt ConfigPage::NormalizeRemoteScuDateRangeText(const Opt& value) {
    const Opt trimmed = Norm(value);
    if (!trimmed) return std::nullopt;
    const std::string& text = *trimmed;
    // The separators include their spaces, so a date written with hyphens, such as "3-1-2024", is
    // not split. They are tried in this order and the first one found decides the split.
    for (const char* separator : {" to ", " TO ", " - "}) {
        const size_t at = text.find(separator);
        if (at != std::string::npos && at > 0) {
            const size_t length = std::char_traits<char>::length(separator);
            return JoinDisplayParts("-", {NormalizeRemoteScuDateText(text.substr(0, at)),
                                          NormalizeRemoteScuDateText(text.substr(at + length))});
        }
    }
    // Matches two eight-character dates around a hyphen, 8 + 1 + 8 = 17 characters, as in
    // "20240301-20240315". The halves start at 0 and 9, which skips the hyphen.
    if (text.size() == 17 && text[8] == '-') {
        return JoinDisplayParts("-", {NormalizeRemoteScuDateText(text.substr(0, 8)),
                                      NormalizeRemoteScuDateText(text.substr(9, 8))});
    }
    return NormalizeRemoteScuDateText(text);
}

// Combines the two study date boxes. From 20240301 and to 20240315 give "20240301-20240315"; the
// same day in both gives that single day. A from date alone matches that one day, while a to date
// alone gives "-20240315", a range open at its start.
Opt ConfigPage::BuildRemoteScuStudyDateFilter() const {
    const Opt from = NormalizeRemoteScuDateRangeText(BoxText(txtRemoteScuStudyDate));
    const Opt to = NormalizeRemoteScuDateText(BoxText(txtRemoteScuStudyDateTo));
    // A hyphen left after normalizing marks the from text as a range. Adding the to date to it
    // would give a value with more than two ends, so such text skips this line.
    if (from && to && from->find('-') == std::string::npos) return *from == *to ? *from : *from + "-" + *to;
    // A range typed into the from box wins over the to box.
    if (from) return from;
    if (to) return "-" + *to;
    return std::nullopt;
}

// Uses the single-date method, so a range in words such as "3/1/1970 to 3/5/1970" is not split
// here as it is for the study date.
Opt ConfigPage::BuildRemoteScuPatientBirthDateFilter() const {
    return NormalizeRemoteScuDateText(BoxText(txtRemoteScuPatientBirthDate));
}

// ---- Calendars

std::optional<ConfigPage::DateTimeOffset> ConfigPage::GetRemoteScuSelectedCalendarDate(const CalendarView* calendar) {
    if (!calendar) return std::nullopt;
    return calendar->SelectedDate();
}

// No date gives no text, which PickInto turns into an empty box.
Opt ConfigPage::FormatRemoteScuDicomDate(const std::optional<DateTimeOffset>& date) {
    if (!date) return std::nullopt;
    // The day the operator picked, as the calendar shows it.
    return Formats::Format(date->ClockDateTime(), "yyyyMMdd");
}

namespace {

// Copies the calendar's date into its text box and closes the flyout that the button opened. If
// the selection was removed, the box is cleared, which also drops that date from the next query.
void PickInto(const std::shared_ptr<CalendarView>& calendar, const std::shared_ptr<TextBox>& box,
              const std::shared_ptr<Button>& button) {
    SetBox(box, ConfigPage::FormatRemoteScuDicomDate(ConfigPage::GetRemoteScuSelectedCalendarDate(calendar.get()))
                    .value_or(""));
    if (button && button->Flyout()) button->Flyout()->Hide();
}

} // namespace

void ConfigPage::calendarRemoteScuStudyDateFrom_SelectedDatesChanged() {
    PickInto(calendarRemoteScuStudyDateFrom, txtRemoteScuStudyDate, btnRemoteScuStudyDateFromCalendar);
}

void ConfigPage::calendarRemoteScuStudyDateTo_SelectedDatesChanged() {
    PickInto(calendarRemoteScuStudyDateTo, txtRemoteScuStudyDateTo, btnRemoteScuStudyDateToCalendar);
}

void ConfigPage::calendarRemoteScuPatientBirthDate_SelectedDatesChanged() {
    PickInto(calendarRemoteScuPatientBirthDate, txtRemoteScuPatientBirthDate, btnRemoteScuPatientBirthDateCalendar);
}

// ---- Query

Platform::Runtime::UiTask<> ConfigPage::btnRemoteScuQueryStudies_Click() {
    // Holds a reference to the page for as long as the coroutine runs, so that its controls still
    // exist after each co_await.
    auto self = shared_from_this();
    // Stops a second query from being started while this one runs. The exceptions of the query are
    // caught below, so that control reaches the line that enables the buttons again.
    SetRemoteQueryRetrieveButtonsEnabled(false);
    if (txtRemoteScuOperationStatus) SetConsoleText(txtRemoteScuOperationStatus, "Running remote Study Root query...");
    // C++ does not allow co_await inside a catch handler, so the message is kept here and the
    // dialog is shown after the try block.
    std::optional<std::string> failure;
    try {
        RemoteDicomStudyQueryCriteria criteria;
        criteria.AuditSource = "ConfigPage.remote-scu";
        criteria.SourceAETitle = BoxText(txtRemoteScuSourceAeTitle);
        criteria.PatientId = BoxText(txtRemoteScuPatientId);
        criteria.PatientName = BuildRemoteScuPatientNameFilter();
        criteria.PatientBirthDate = BuildRemoteScuPatientBirthDateFilter();
        criteria.AccessionNumber = BoxText(txtRemoteScuAccessionNumber);
        criteria.StudyInstanceUid = BoxText(txtRemoteScuStudyInstanceUid);
        criteria.Modality = BoxText(txtRemoteScuModality);
        criteria.StudyDate = BuildRemoteScuStudyDateFilter();
        criteria.MaxResults = ParseRemoteQueryMaxResults(BoxText(txtRemoteScuMaxResults));
        criteria.OrderByStudyDateBeforeLimit = false;
        // The boxes have been read by now. The lambda takes its own copy of the criteria and
        // touches no controls, so it can run in the background.
        auto query = [criteria] { return RemoteDicomQueryRetrieveService::Instance().QueryStudiesAsync(&criteria); };
        const RemoteDicomStudyQueryResponse response = co_await Background(std::move(query));
        // Fills the list and selects a row first, which can start a detail load while this method
        // goes on to write the status line.
        ApplyRemoteStudyQueryResponse(response);
        const Opt audit = response.AuditCapture ? Norm(response.AuditCapture->ArtifactFolderPath) : std::nullopt;
        const std::string auditText = audit.value_or("not captured");
        const std::string count = Count(static_cast<int64_t>(response.Results.size()));
        if (txtRemoteScuOperationStatus) {
            SetConsoleText(txtRemoteScuOperationStatus, 
                response.Succeeded
                    ? "Remote query completed with " + count + " result(s). Audit: " + auditText + "."
                    : "Remote query did not succeed: " +
                          JoinDisplayParts(" | ", {response.FailureDetail, response.SourceResolutionDetail,
                                                   response.ResponseStatus}) +
                          ". Audit: " + auditText + ".");
        }
        // A response that reports no success is not an exception: its rows are still applied and
        // its details go to the status line, but there is no toast and no error dialog.
        if (response.Succeeded) ShowToast("Remote query completed: " + count + " result(s)");
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
        failure = "unknown error";
    }
    // Set only by an exception, whose text then replaces the "Running" status and is repeated in a
    // dialog.
    if (failure) {
        if (txtRemoteScuOperationStatus) SetConsoleText(txtRemoteScuOperationStatus, "Remote query failed: " + *failure);
        co_await ShowDialog(*failure, "Remote Query Failed");
    }
    SetRemoteQueryRetrieveButtonsEnabled(true);
}

// The tests ask whether a count is present, not whether it is above zero, so a reported 0 is still
// shown. Counts of 3 and 120 give "Series=3 Instances=120"; with neither count the result is
// empty.
std::optional<std::string> ConfigPage::DescribeMatchingCountSummary(const RemoteDicomStudyQueryResult& result) {
    std::vector<Opt> parts;
    if (result.MatchingSeriesCount) parts.push_back("Series=" + Count(*result.MatchingSeriesCount));
    if (result.MatchingInstanceCount) parts.push_back("Instances=" + Count(*result.MatchingInstanceCount));
    if (parts.empty()) return std::nullopt;
    return JoinDisplayParts(" ", parts);
}

// The pointer form of any_cast gives null for an empty selection or another type instead of
// throwing, so the callers need just one null check.
ConfigPage::StudyRowPtr ConfigPage::SelectedRemoteStudyRow() const {
    if (!listViewRemoteScuQueryResults) return nullptr;
    const std::any selected = listViewRemoteScuQueryResults->SelectedItem();
    if (const auto* row = std::any_cast<StudyRowPtr>(&selected)) return *row;
    return nullptr;
}

ConfigPage::DetailRowPtr ConfigPage::SelectedRemoteStudyDetailRow() const {
    if (!listViewRemoteScuStudyDetailInstances) return nullptr;
    const std::any selected = listViewRemoteScuStudyDetailInstances->SelectedItem();
    if (const auto* row = std::any_cast<DetailRowPtr>(&selected)) return *row;
    return nullptr;
}

// Rebuilds the study list and its summary line from a response. No response means that no query
// has run; a response without results still reports its status and counts.
void ConfigPage::ApplyRemoteStudyQueryResponse(const std::optional<RemoteDicomStudyQueryResponse>& response) {
    std::vector<StudyRowPtr> rows;
    if (response) {
        for (const auto& result : response->Results) {
            // A result equal to a default-constructed one carries no data, so it gets no row and
            // is not counted in the summary.
            if (result == RemoteDicomStudyQueryResult{}) continue;
            auto row = std::make_shared<RemoteDicomStudyQueryResultPanelRow>();
            row->SourceAETitle = Norm(result.SourceAETitle);
            row->PatientSummary = JoinDisplayParts(" | ", {result.PatientName, result.PatientId});
            row->StudySummary = JoinDisplayParts(
                " | ", {result.StudyDescription, JoinDisplayParts(" ", {result.StudyDate, result.StudyTime})});
            row->ModalitySummary = JoinDisplayParts(
                " | ", {result.ModalitiesInStudy, result.AccessionNumber, DescribeMatchingCountSummary(result)});
            row->StudyInstanceUid = result.StudyInstanceUid;
            rows.push_back(std::move(row));
        }
    }
    // Read here because rows is moved into the list's collection further down and must not be used
    // for the count after that.
    const size_t shown = rows.size();
    // Has to be read before SetItemsSource replaces the items that the current selection belongs
    // to.
    const auto previous = SelectedRemoteStudyRow();
    const Opt keep = previous ? Norm(previous->StudyInstanceUid) : std::nullopt;
    int index = -1;
    if (keep) {
        for (size_t i = 0; i < rows.size(); ++i) {
            const Opt uid = Norm(rows[i]->StudyInstanceUid);
            // The study that was selected stays selected if it is in the new results, whatever the
            // letter case of its UID. If it was the third row before and is the first now, index
            // becomes 0.
            if (uid && Text::EqualsIgnoreCase(*uid, *keep)) {
                index = static_cast<int>(i);
                break;
            }
        }
    }
    // Falls back to the first study. Without rows index stays -1, which means no selection.
    if (index < 0 && !rows.empty()) index = 0;
    if (listViewRemoteScuQueryResults) {
        listViewRemoteScuQueryResults->SetItemsSource<StudyRowPtr>(
            std::make_shared<StudyRowCollection>(std::move(rows)),
            [this](const StudyRowPtr& row) { return BuildRemoteStudyRow(row); });
        // Selecting starts the detail load of that study.
        listViewRemoteScuQueryResults->SelectedIndex(index);
    }
    // With no study to select, the detail list and its summary are cleared here directly instead
    // of through a selection.
    if (index < 0) ApplyRemoteStudyDetailResponse(nullptr);
    if (txtRemoteScuQuerySummary) {
        if (!response) {
            SetConsoleText(txtRemoteScuQuerySummary, "No remote study query run yet.");
        } else {
            const Opt audit = response->AuditCapture ? Norm(response->AuditCapture->ArtifactFolderPath) : std::nullopt;
            SetConsoleText(txtRemoteScuQuerySummary, 
                "Query attempted: " + Flag(response->Attempted) + ". Succeeded: " + Flag(response->Succeeded) +
                ". Response: " + Norm(response->ResponseStatus).value_or("none") + ". Results: " +
                Count(static_cast<int64_t>(shown)) + ". Pending: " + Count(response->PendingResponseCount) +
                ". Audit: " + audit.value_or("not captured") + ".");
        }
    }
}

// Copies the selected study into the retrieve boxes and then loads its detail. Losing the
// selection clears the detail but leaves the retrieve boxes as they are.
Platform::Runtime::UiTask<> ConfigPage::listViewRemoteScuQueryResults_SelectionChanged() {
    auto self = shared_from_this();
    const auto row = SelectedRemoteStudyRow();
    if (!row) {
        ApplyRemoteStudyDetailResponse(nullptr);
        co_return;
    }
    SetBox(txtRemoteScuRetrieveStudyInstanceUid, row->StudyInstanceUid.value_or(""));
    // Series and image UIDs may belong to the study selected before. Emptying them makes the
    // retrieve boxes name the whole new study.
    SetBox(txtRemoteScuRetrieveSeriesInstanceUid, "");
    SetBox(txtRemoteScuRetrieveSopInstanceUid, "");
    // A source that the operator typed is kept. The box is filled before the load starts, because
    // the load reads it again.
    if (Text::IsBlank(BoxText(txtRemoteScuSourceAeTitle))) {
        SetBox(txtRemoteScuSourceAeTitle, row->SourceAETitle.value_or(""));
    }
    co_await LoadRemoteStudyDetailForSelectionAsync(row);
}

// ---- Study detail

Platform::Runtime::UiTask<> ConfigPage::LoadRemoteStudyDetailForSelectionAsync(StudyRowPtr row) {
    auto self = shared_from_this();
    // Gives this load its own number. If load 1 is still waiting when another study is selected,
    // the field becomes 2, and load 1 finds 1 != 2 on its return and drops its result. The number
    // is raised before the check for a blank UID, so a call without a study also retires older
    // loads.
    const int32_t version = ++mRemoteStudyDetailLoadVersion;
    if (!row || Blank(row->StudyInstanceUid)) {
        ApplyRemoteStudyDetailResponse(nullptr);
        co_return;
    }
    if (txtRemoteScuStudyDetailSummary) SetConsoleText(txtRemoteScuStudyDetailSummary, "Loading series and image detail...");
    // Empties the list at once, so the images of the previous study do not stand under the loading
    // message.
    if (listViewRemoteScuStudyDetailInstances) {
        listViewRemoteScuStudyDetailInstances->SetItemsSource<DetailRowPtr>(
            std::make_shared<DetailRowCollection>(), [this](const DetailRowPtr& r) { return BuildRemoteStudyDetailRow(r); });
    }
    std::optional<std::string> failure;
    try {
        RemoteDicomStudyDetailCriteria criteria;
        criteria.AuditSource = "ConfigPage.remote-scu-detail";
        const std::string typed = BoxText(txtRemoteScuSourceAeTitle);
        // The source in the box wins over the one the row came from; the row's source is used when
        // the box is blank.
        criteria.SourceAETitle = Text::IsBlank(typed) ? row->SourceAETitle : Opt(typed);
        criteria.StudyInstanceUid = row->StudyInstanceUid;
        criteria.MaxSeriesResults = 100;
        criteria.MaxImageResults = 500;
        // Captures copies of the criteria and of the test function, not the page. When the test
        // function is set, it answers in place of the service.
        auto load = [criteria, fake = mStudyDetailQueryForTesting] {
            if (fake) return fake(criteria);
            return RemoteDicomQueryRetrieveService::Instance().QueryStudyDetailsAsync(&criteria);
        };
        auto response = co_await Background(std::move(load));
        // A newer selection owns the detail.
        if (mRemoteStudyDetailLoadVersion == version) {
            ApplyRemoteStudyDetailResponse(std::make_shared<RemoteDicomStudyDetailResponse>(std::move(response)));
        }
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
        failure = "unknown error";
    }
    // The error of an outdated load is dropped as well, so it cannot overwrite the detail of a
    // newer selection. A current error goes to the summary line without a dialog.
    if (failure && mRemoteStudyDetailLoadVersion == version) {
        // Forgets the earlier response so that it does not remain as the last detail after a
        // failed load.
        mLastRemoteStudyDetailResponse.reset();
        if (listViewRemoteScuStudyDetailInstances) {
            listViewRemoteScuStudyDetailInstances->SetItemsSource<DetailRowPtr>(
                std::make_shared<DetailRowCollection>(),
                [this](const DetailRowPtr& r) { return BuildRemoteStudyDetailRow(r); });
        }
        if (txtRemoteScuStudyDetailSummary) SetConsoleText(txtRemoteScuStudyDetailSummary, "Study detail failed: " + *failure);
    }
}

namespace {

// An entry counts as empty when none of its fields is set and it is not marked as saved locally.
bool IsEmptyDetail(const RemoteDicomInstanceDetail& d) {
    return !d.SourceAETitle && !d.StudyInstanceUid && !d.SeriesInstanceUid && !d.SopInstanceUid && !d.SopClassUid &&
           !d.InstanceNumber && !d.IsSavedLocally && !d.LocalRetainedFilePath && !d.LocalContentSha256 &&
           !d.LocalSourceKind && !d.LocalAppImageId;
}

} // namespace

// Shows a detail response, or clears the detail when given null. The response is kept whole in
// mLastRemoteStudyDetailResponse, including the empty entries that get no row.
void ConfigPage::ApplyRemoteStudyDetailResponse(std::shared_ptr<RemoteDicomStudyDetailResponse> response) {
    mLastRemoteStudyDetailResponse = response;
    const auto previous = SelectedRemoteStudyDetailRow();
    const Opt keep = previous ? Norm(previous->SopInstanceUid) : std::nullopt;
    std::vector<DetailRowPtr> rows;
    int index = -1;
    if (response) {
        for (const auto& instance : response->Instances) {
            if (IsEmptyDetail(instance)) continue;
            auto row = std::make_shared<RemoteDicomStudyDetailInstancePanelRow>();
            row->SourceAETitle = Norm(instance.SourceAETitle);
            row->StudyInstanceUid = Norm(instance.StudyInstanceUid);
            row->SeriesInstanceUid = Norm(instance.SeriesInstanceUid);
            row->SopInstanceUid = Norm(instance.SopInstanceUid);
            row->SeriesSummary = DescribeRemoteStudyDetailSeries(instance);
            row->InstanceSummary = DescribeRemoteStudyDetailInstance(instance);
            row->LocalStatusSummary = DescribeRemoteStudyDetailLocalStatus(instance);
            row->LocalArtifactSummary = DescribeRemoteStudyDetailLocalArtifact(instance);
            // The size before push_back is the index this row is about to get. The test for index
            // < 0 makes the first match win if a UID occurs twice.
            if (index < 0 && keep && row->SopInstanceUid && Text::EqualsIgnoreCase(*row->SopInstanceUid, *keep)) {
                index = static_cast<int>(rows.size());
            }
            rows.push_back(std::move(row));
        }
    }
    const size_t shown = rows.size();
    if (listViewRemoteScuStudyDetailInstances) {
        listViewRemoteScuStudyDetailInstances->SetItemsSource<DetailRowPtr>(
            std::make_shared<DetailRowCollection>(std::move(rows)),
            [this](const DetailRowPtr& r) { return BuildRemoteStudyDetailRow(r); });
        // Unlike the study list, this one does not fall back to the first row. With -1 no image is
        // selected, and the retrieve boxes keep naming the whole study until the operator picks an
        // image.
        listViewRemoteScuStudyDetailInstances->SelectedIndex(index);
    }
    if (txtRemoteScuStudyDetailSummary) {
        SetConsoleText(txtRemoteScuStudyDetailSummary, response ? DescribeRemoteStudyDetailSummary(*response, shown)
                                                      : "Select a study to load series and image detail.");
    }
}

// The image count is the number of rows shown, while saved images are counted over the whole
// response. The two fit together because an entry marked as saved is never treated as empty and so
// has a row.
std::string ConfigPage::DescribeRemoteStudyDetailSummary(const RemoteDicomStudyDetailResponse& response,
                                                         size_t rowCount) {
    const auto saved = std::count_if(response.Instances.begin(), response.Instances.end(),
                                     [](const RemoteDicomInstanceDetail& i) { return i.IsSavedLocally; });
    return "Detail attempted: " + Flag(response.Attempted) + ". Succeeded: " + Flag(response.Succeeded) +
           ". Series: " + Count(static_cast<int64_t>(response.Series.size())) + ". Images: " +
           Count(static_cast<int64_t>(rowCount)) + ". Pending: " + Count(response.PendingResponseCount) + "." +
           (saved > 0 ? " Saved locally: " + Count(saved) + "." : std::string(" No saved-local instances found."));
}

std::string ConfigPage::DescribeRemoteStudyDetailSeries(const RemoteDicomInstanceDetail& instance) {
    const Opt series = Norm(instance.SeriesInstanceUid);
    const Opt study = Norm(instance.StudyInstanceUid);
    return JoinDisplayParts(" | ", {series ? Opt("Series " + *series) : std::nullopt,
                                    study ? Opt("Study " + *study) : std::nullopt});
}

// Names the image by its number and SOP class, as far as they are present. The fixed text keeps
// the row's first line from starting empty when both are missing.
std::string ConfigPage::DescribeRemoteStudyDetailInstance(const RemoteDicomInstanceDetail& instance) {
    std::vector<Opt> parts;
    if (instance.InstanceNumber) parts.push_back("Image " + Count(*instance.InstanceNumber));
    if (const Opt sopClass = Norm(instance.SopClassUid)) parts.push_back("SOP Class " + *sopClass);
    return parts.empty() ? std::string("Image detail") : JoinDisplayParts(" | ", parts);
}

// Being saved is checked first, so a saved image shows as saved even without a SOP UID. Of the
// others, those with a UID are "New" and those without one are marked as missing it.
std::string ConfigPage::DescribeRemoteStudyDetailLocalStatus(const RemoteDicomInstanceDetail& instance) {
    if (instance.IsSavedLocally) {
        const Opt kind = Norm(instance.LocalSourceKind);
        return kind ? "Saved locally (" + *kind + ")" : std::string("Saved locally");
    }
    return Blank(instance.SopInstanceUid) ? "Image detail missing SOP UID" : "New";
}

// The app image ID and the content hash are cut with a limit of 12 to keep the line short, so they
// help to recognize an entry but are not full values to copy.
std::string ConfigPage::DescribeRemoteStudyDetailLocalArtifact(const RemoteDicomInstanceDetail& instance) {
    if (!instance.IsSavedLocally) return "Not in retained index";
    const Opt app = TruncateForDisplay(instance.LocalAppImageId, 12);
    const Opt hash = TruncateForDisplay(instance.LocalContentSha256, 12);
    return JoinDisplayParts(" | ", {"Retained index", instance.LocalSourceKind, app ? Opt("App image " + *app) : std::nullopt,
                                    hash ? Opt("Hash " + *hash) : std::nullopt});
}

// Narrows the retrieve boxes from the study to one image. Without a selection nothing is changed,
// so refilling the list does not wipe the boxes.
void ConfigPage::listViewRemoteScuStudyDetailInstances_SelectionChanged() {
    const auto row = SelectedRemoteStudyDetailRow();
    if (!row) return;
    SetBox(txtRemoteScuRetrieveStudyInstanceUid, row->StudyInstanceUid.value_or(""));
    SetBox(txtRemoteScuRetrieveSeriesInstanceUid, row->SeriesInstanceUid.value_or(""));
    SetBox(txtRemoteScuRetrieveSopInstanceUid, row->SopInstanceUid.value_or(""));
    // As in the study handler, the row's source fills the box only when it is blank.
    if (Text::IsBlank(BoxText(txtRemoteScuSourceAeTitle))) {
        SetBox(txtRemoteScuSourceAeTitle, row->SourceAETitle.value_or(""));
    }
}

} // namespace TalWinRT
