// The worklist cache viewer: where the cache's rows come from, how healthy it is, its rows
// with search and detail, and the five cache actions.
#include "pages/configuration/ConfigPage.h"

#include "pages/common/ExceptionText.h"
#include "cloud/api/ApiService.h"
#include "dicomhub/services/LocalDicomModalityWorklistService.h"
#include "platform/runtime/DateTimeOffset.h"
#include "platform/runtime/Formats.h"
#include "platform/runtime/Text.h"

#include <QWidget>

namespace TalWinRT {

using namespace Platform::Xaml;
using Platform::Runtime::Background;
using Platform::Runtime::Text;
using WorklistEntry = LocalDicomModalityWorklistEntry;
using EntryPtr = std::shared_ptr<LocalDicomModalityWorklistEntry>;

namespace {

constexpr Color LawnGreen = Color::FromArgb(0xFF7CFC00);
constexpr Color Goldenrod = Color::FromArgb(0xFFDAA520);
constexpr Color LightGray = Color::FromArgb(0xFFD3D3D3);
constexpr Color OrangeRed = Color::FromArgb(0xFFFF4500);
constexpr const char* AuthoritativeHubMode = "corlane-authoritative-hub";
constexpr const char* PatientTodayDetail = "source=Patient/today; modalityMap=Modality/dicom";

bool Blank(const std::optional<std::string>& s) { return Text::IsBlank(s); }

std::string Trimmed(const std::optional<std::string>& s) { return s ? Text::Trim(*s) : std::string(); }

// Blank parts and parts that say "None" are left out; nothing left reads "None".
std::string JoinParts(std::initializer_list<std::optional<std::string>> parts) {
    std::string joined;
    for (const auto& part : parts) {
        if (Blank(part)) continue;
        const std::string t = Text::Trim(*part);
        if (Text::EqualsIgnoreCaseAscii(t, "None")) continue;
        if (!joined.empty()) joined += " | ";
        joined += t;
    }
    return joined.empty() ? "None" : joined;
}

} // namespace

// ---- Status texts

std::string ConfigPage::DescribeModalityWorklistSourceMode(const std::optional<std::string>& sourceMode) {
    if (Blank(sourceMode)) return "Not initialized";
    if (Text::ToLowerAscii(Trimmed(sourceMode)) == AuthoritativeHubMode) return "Corlane authoritative hub";
    return *sourceMode;
}

std::string ConfigPage::DescribeModalityWorklistSourceDetail(const std::optional<std::string>& sourceDetail) {
    if (Blank(sourceDetail)) return "Not initialized";
    if (Trimmed(sourceDetail) == PatientTodayDetail) return "Corlane Patient/today plus Modality/dicom";
    return *sourceDetail;
}

std::string ConfigPage::DescribeModalityWorklistSourceNote(const std::optional<std::string>& sourceMode,
                                                           const std::optional<std::string>& sourceDetail) {
    if (Text::EqualsIgnoreCaseAscii(Trimmed(sourceMode), AuthoritativeHubMode)) {
        return "This workstation serves the current local worklist cache. Use Refresh to pull the latest items, Clear "
               "Cache to remove local copies, or Capture Source Audit to save the raw upstream Patient/today payload.";
    }
    if (Blank(sourceMode) && Blank(sourceDetail)) return "The active MWL source will appear after the first successful sync.";
    return "This panel is read-only for source settings and is intended for viewing the local worklist cache.";
}

namespace {

struct StatusLook {
    std::string Text;
    Color Colour;
};

StatusLook LookOf(const std::optional<LocalDicomModalityWorklistSyncState>& state) {
    const auto code = LocalDicomModalityWorklistService::GetEffectiveStateCode(state);
    const std::string key = code ? Text::ToLowerAscii(Text::Trim(*code)) : std::string();
    if (key == "healthy") return {"Healthy", LawnGreen};
    if (key == "stale") return {"Stale", Goldenrod};
    if (key == "empty") return {"Empty", LightGray};
    if (key == "cleared") return {"Cache cleared", Goldenrod};
    if (key == "failed") return {"Failed", OrangeRed};
    const auto status = state ? state->LastResultStatus : std::nullopt;
    return {Blank(status) ? std::string("Not initialized") : *status, LightGray};
}

} // namespace

std::string ConfigPage::DescribeModalityWorklistStatus(const std::optional<LocalDicomModalityWorklistSyncState>& state) {
    return LookOf(state).Text;
}

Color ConfigPage::GetModalityWorklistStatusColor(const std::optional<LocalDicomModalityWorklistSyncState>& state) {
    return LookOf(state).Colour;
}

std::string ConfigPage::FormatModalityWorklistTimestamp(const std::optional<std::string>& timestampUtc) {
    if (Blank(timestampUtc)) return "None";
    const auto parsed = Platform::Runtime::Formats::TryParseDateTimeOffset(Text::Trim(*timestampUtc), false);
    if (!parsed) return *timestampUtc;
    return Platform::Runtime::Formats::Format(parsed->ToLocalTime(), "yyyy-MM-dd HH:mm:ss zzz");
}

std::string ConfigPage::DescribeModalityWorklistCacheRowsStatus(size_t totalCount, size_t filteredCount,
                                                                const std::string& filterText) {
    const std::string search = Text::Trim(filterText);
    const std::string loaded = "Loaded " + std::to_string(totalCount) + " cached row(s).";
    if (totalCount == 0) return "No cached rows available for the active location.";
    if (search.empty()) return loaded + " Select one to inspect it or remove it from the local cache.";
    if (filteredCount == 0) return loaded + " Search \"" + search + "\" matched 0 rows.";
    if (filteredCount == totalCount) return loaded + " Search \"" + search + "\" matches all loaded rows.";
    return loaded + " Search \"" + search + "\" matched " + std::to_string(filteredCount) + " row(s).";
}

void ConfigPage::ApplyModalityWorklistStatus(const std::optional<LocalDicomModalityWorklistSyncState>& state) {
    const LocalDicomModalityWorklistSyncState shown = state.value_or(LocalDicomModalityWorklistSyncState{});
    if (txtMwlSourceMode) txtMwlSourceMode->Text(DescribeModalityWorklistSourceMode(shown.SourceMode));
    if (txtMwlSourceDetail) txtMwlSourceDetail->Text(DescribeModalityWorklistSourceDetail(shown.SourceDetail));
    if (txtMwlSourceNote) txtMwlSourceNote->Text(DescribeModalityWorklistSourceNote(shown.SourceMode, shown.SourceDetail));
    if (txtMwlStatus) {
        const auto look = LookOf(state);
        txtMwlStatus->Text(look.Text);
        txtMwlStatus->Foreground(SolidColorBrush(look.Colour));
    }
    if (txtMwlLastSuccess) txtMwlLastSuccess->Text(FormatModalityWorklistTimestamp(shown.LastSuccessUtc));
    if (txtMwlLastAttempt) txtMwlLastAttempt->Text(FormatModalityWorklistTimestamp(shown.LastAttemptUtc));
    if (txtMwlCachedRows) txtMwlCachedRows->Text(std::to_string(shown.CachedEntryCount));
    if (txtMwlLastFailure) txtMwlLastFailure->Text(Blank(shown.LastFailureDetail) ? "None" : *shown.LastFailureDetail);
}

// ---- Rows, search and detail

bool ConfigPage::MatchesModalityWorklistSearch(const WorklistEntry* entry, const std::string& filterText) {
    if (!entry) return false;
    const std::string search = Text::Trim(filterText);
    if (search.empty()) return true;
    std::string joined;
    for (const auto* value :
         {&entry->PatientName, &entry->PatientId, &entry->AccessionNumber, &entry->RequestedProcedureDescription,
          &entry->RequestedProcedureId, &entry->ScheduledProcedureStepDescription, &entry->ScheduledProcedureStepId,
          &entry->Modality, &entry->ScheduledStartDate, &entry->ScheduledStartTime, &entry->ScheduledStationAETitle,
          &entry->ScheduledStationName, &entry->ScheduledPerformingPhysicianName, &entry->SourceKind,
          &entry->SourceItemId, &entry->WorklistItemId}) {
        if (Blank(*value)) continue;
        if (!joined.empty()) joined += '\n';
        joined += **value;
    }
    size_t start = 0;
    while (start <= search.size()) {
        const size_t end = std::min(search.find(' ', start), search.size());
        const std::string piece = search.substr(start, end - start);
        if (!piece.empty() && !Text::ContainsIgnoreCase(joined, piece)) return false;
        start = end + 1;
    }
    return true;
}

std::vector<EntryPtr> ConfigPage::FilterModalityWorklistEntries(const std::vector<EntryPtr>& entries,
                                                                const std::string& filterText) {
    std::vector<EntryPtr> kept;
    for (const auto& entry : entries) {
        if (MatchesModalityWorklistSearch(entry.get(), filterText)) kept.push_back(entry);
    }
    return kept;
}

std::shared_ptr<FrameworkElement> ConfigPage::BuildModalityWorklistRow(const EntryPtr& entry) {
    auto row = std::make_shared<StackPanel>();
    row->Width(500);
    row->Margin(Thickness{0, 2, 0, 2});
    auto title = std::make_shared<TextBlock>();
    title->FontSize(13);
    title->Text(JoinParts({entry->PatientName, entry->PatientId}));
    auto detail = std::make_shared<TextBlock>();
    detail->FontSize(11);
    detail->Foreground(SolidColorBrush(Color::FromArgb(0xFF4A5568)));
    detail->Text(JoinParts({entry->Modality, entry->ScheduledProcedureStepDescription,
                            Text::Trim(entry->ScheduledStartDate.value_or("") + " " +
                                       entry->ScheduledStartTime.value_or(""))}));
    row->Append(title);
    row->Append(detail);
    return row;
}

EntryPtr ConfigPage::SelectedModalityWorklistEntry() const {
    if (!listViewMwlEntries) return nullptr;
    const std::any selected = listViewMwlEntries->SelectedItem();
    if (const auto* entry = std::any_cast<EntryPtr>(&selected)) return *entry;
    return nullptr;
}

void ConfigPage::ApplyModalityWorklistEntries(const std::vector<WorklistEntry>& entries) {
    mCachedModalityWorklistEntries.clear();
    for (const auto& entry : entries) mCachedModalityWorklistEntries.push_back(std::make_shared<WorklistEntry>(entry));
    const auto selected = SelectedModalityWorklistEntry();
    ApplyFilteredModalityWorklistEntries(selected ? selected->WorklistItemId : std::nullopt);
}

void ConfigPage::ApplyFilteredModalityWorklistEntries(const std::optional<std::string>& selectedWorklistItemId) {
    const std::string search = txtMwlSearch ? txtMwlSearch->Text() : std::string();
    auto filtered = FilterModalityWorklistEntries(mCachedModalityWorklistEntries, search);
    std::optional<std::string> keep = selectedWorklistItemId;
    if (Blank(keep)) {
        const auto selected = SelectedModalityWorklistEntry();
        keep = selected ? selected->WorklistItemId : std::nullopt;
    }
    EntryPtr match;
    int matchIndex = -1;
    if (!Blank(keep)) {
        for (size_t i = 0; i < filtered.size(); ++i) {
            if (filtered[i]->WorklistItemId && Text::EqualsIgnoreCase(*filtered[i]->WorklistItemId, *keep)) {
                match = filtered[i];
                matchIndex = static_cast<int>(i);
                break;
            }
        }
    }
    const size_t filteredCount = filtered.size();
    mListedModalityWorklistEntries = std::make_shared<WorklistEntryCollection>(std::move(filtered));
    if (listViewMwlEntries) {
        listViewMwlEntries->SetItemsSource<EntryPtr>(mListedModalityWorklistEntries,
                                                     [this](const EntryPtr& e) { return BuildModalityWorklistRow(e); });
        listViewMwlEntries->SelectedIndex(matchIndex);
    }
    ApplySelectedModalityWorklistEntry(match);
    if (txtMwlCacheRowsStatus) {
        txtMwlCacheRowsStatus->Text(
            DescribeModalityWorklistCacheRowsStatus(mCachedModalityWorklistEntries.size(), filteredCount, search));
    }
    UpdateModalityWorklistInteractiveControls();
}

void ConfigPage::ApplySelectedModalityWorklistEntry(const EntryPtr& entry) {
    const auto set = [](const std::shared_ptr<TextBlock>& block, const std::string& text) {
        if (block) block->Text(text);
    };
    if (!entry) {
        set(txtMwlSelectedPatient, "None selected");
        for (const auto* block : {&txtMwlSelectedProcedure, &txtMwlSelectedStep, &txtMwlSelectedStation,
                                  &txtMwlSelectedSourceItem, &txtMwlSelectedWorklistItem}) {
            set(*block, "None");
        }
    } else {
        set(txtMwlSelectedPatient, JoinParts({entry->PatientName, entry->PatientId}));
        set(txtMwlSelectedProcedure, JoinParts({entry->RequestedProcedureDescription, entry->RequestedProcedureId}));
        set(txtMwlSelectedStep,
            JoinParts({entry->ScheduledProcedureStepDescription, entry->ScheduledProcedureStepId,
                       Text::Trim(entry->ScheduledStartDate.value_or("") + " " + entry->ScheduledStartTime.value_or(""))}));
        set(txtMwlSelectedStation, JoinParts({entry->ScheduledStationAETitle, entry->ScheduledStationName, entry->Modality}));
        set(txtMwlSelectedSourceItem,
            JoinParts({entry->SourceKind, entry->SourceItemId,
                       Blank(entry->LastSyncedUtc) ? std::nullopt
                                                   : std::optional<std::string>(
                                                         FormatModalityWorklistTimestamp(entry->LastSyncedUtc))}));
        set(txtMwlSelectedWorklistItem, entry->WorklistItemId.value_or("None"));
    }
    UpdateModalityWorklistInteractiveControls();
}

void ConfigPage::SetModalityWorklistButtonsEnabled(bool isEnabled) {
    mModalityWorklistControlsEnabled = isEnabled;
    for (auto* button : {btnMwlRefresh.get(), btnMwlClearCache.get(), btnMwlReloadRows.get(), btnMwlCaptureSourceAudit.get()}) {
        if (button) button->IsEnabled(isEnabled);
    }
    UpdateModalityWorklistInteractiveControls();
}

void ConfigPage::UpdateModalityWorklistInteractiveControls() {
    const bool on = mModalityWorklistControlsEnabled;
    // The text box has no enabled state of its own in the UI layer; its widget has.
    if (txtMwlSearch && txtMwlSearch->Widget()) txtMwlSearch->Widget()->setEnabled(on);
    if (btnMwlClearSearch) btnMwlClearSearch->IsEnabled(on && txtMwlSearch && !Text::IsBlank(txtMwlSearch->Text()));
    if (btnMwlRemoveSelected) btnMwlRemoveSelected->IsEnabled(on && SelectedModalityWorklistEntry() != nullptr);
}

void ConfigPage::txtMwlSearch_TextChanged() { ApplyFilteredModalityWorklistEntries(std::nullopt); }

void ConfigPage::btnMwlClearSearch_Click() {
    if (txtMwlSearch && !txtMwlSearch->Text().empty()) txtMwlSearch->Text("");
}

void ConfigPage::listViewMwlEntries_SelectionChanged() { ApplySelectedModalityWorklistEntry(SelectedModalityWorklistEntry()); }

// ---- Loading

Platform::Runtime::UiTask<bool> ConfigPage::LoadModalityWorklistPanelAsync() {
    auto self = shared_from_this();
    std::exception_ptr failure;
    try {
        auto readState = [] { return LocalDicomModalityWorklistService::Instance()->GetSyncStateAsync(); };
        const auto state = co_await Background(std::move(readState));
        ApplyModalityWorklistStatus(state);
        auto readRows = [] { return LocalDicomModalityWorklistService::Instance()->GetCachedEntriesAsync(); };
        const auto rows = co_await Background(std::move(readRows));
        ApplyModalityWorklistEntries(rows);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) co_return true;
    mCachedModalityWorklistEntries.clear();
    if (txtMwlSourceMode) txtMwlSourceMode->Text("Unavailable");
    if (txtMwlSourceDetail) txtMwlSourceDetail->Text("Unavailable");
    if (txtMwlSourceNote) txtMwlSourceNote->Text("Unable to determine the active MWL source.");
    if (txtMwlStatus) {
        txtMwlStatus->Text("Load failed");
        txtMwlStatus->Foreground(SolidColorBrush(OrangeRed));
    }
    if (txtMwlLastSuccess) txtMwlLastSuccess->Text("None");
    if (txtMwlLastAttempt) txtMwlLastAttempt->Text("None");
    if (txtMwlCachedRows) txtMwlCachedRows->Text("0");
    if (txtMwlLastFailure) txtMwlLastFailure->Text(ExceptionText(failure));
    if (txtMwlCacheRowsStatus) txtMwlCacheRowsStatus->Text("Unable to load cached MWL rows.");
    mListedModalityWorklistEntries.reset();
    if (listViewMwlEntries) {
        listViewMwlEntries->SetItemsSource<EntryPtr>(std::make_shared<WorklistEntryCollection>(),
                                                     [this](const EntryPtr& e) { return BuildModalityWorklistRow(e); });
    }
    ApplySelectedModalityWorklistEntry(nullptr);
    UpdateModalityWorklistInteractiveControls();
    if (txtMwlOperationStatus) txtMwlOperationStatus->Text("Unable to load MWL cache state.");
    co_return false;
}

// ---- Actions

namespace {

void SetOperation(const std::shared_ptr<TextBlock>& block, const std::string& text) {
    if (block) block->Text(text);
}

} // namespace

Platform::Runtime::UiTask<> ConfigPage::btnMwlRefresh_Click() {
    auto self = shared_from_this();
    SetModalityWorklistButtonsEnabled(false);
    SetOperation(txtMwlOperationStatus, "Refreshing MWL cache...");
    std::exception_ptr failure;
    try {
        auto refresh = [] {
            return LocalDicomModalityWorklistService::Instance()->EnsureFreshCacheAsync("ConfigPage.manual-refresh", true);
        };
        const auto result = co_await Background(std::move(refresh));
        ApplyModalityWorklistStatus(result.SyncState);
        if (result.Succeeded) {
            SetOperation(txtMwlOperationStatus, "Refresh completed. Cached rows: " + std::to_string(result.EntryCount) + ".");
            ShowToast("MWL refresh completed: " + std::to_string(result.EntryCount) + " rows");
        } else {
            std::string detail = "Unknown MWL refresh failure.";
            if (!Blank(result.FailureDetail)) {
                detail = *result.FailureDetail;
            } else if (result.SyncState && !Blank(result.SyncState->LastFailureDetail)) {
                detail = *result.SyncState->LastFailureDetail;
            }
            SetOperation(txtMwlOperationStatus, "Refresh failed: " + detail);
            co_await ShowDialog(detail, "MWL Refresh Failed");
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        const std::string message = ExceptionText(failure);
        SetOperation(txtMwlOperationStatus, "Refresh failed: " + message);
        co_await ShowDialog(message, "MWL Refresh Failed");
    }
    SetModalityWorklistButtonsEnabled(true);
    const bool loaded = co_await LoadModalityWorklistPanelAsync();
    (void)loaded;
}

Platform::Runtime::UiTask<> ConfigPage::btnMwlReloadRows_Click() {
    auto self = shared_from_this();
    SetModalityWorklistButtonsEnabled(false);
    SetOperation(txtMwlOperationStatus, "Reloading cached MWL rows...");
    std::exception_ptr failure;
    try {
        const bool loaded = co_await LoadModalityWorklistPanelAsync();
        SetOperation(txtMwlOperationStatus,
                     loaded ? "Reloaded cached MWL rows." : "Reload failed while loading cached MWL rows.");
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        const std::string message = ExceptionText(failure);
        SetOperation(txtMwlOperationStatus, "Reload failed: " + message);
        co_await ShowDialog(message, "MWL Reload Failed");
    }
    SetModalityWorklistButtonsEnabled(true);
}

Platform::Runtime::UiTask<> ConfigPage::btnMwlRemoveSelected_Click() {
    auto self = shared_from_this();
    const auto selected = SelectedModalityWorklistEntry();
    if (!selected) {
        SetOperation(txtMwlOperationStatus, "Select a cached MWL row first.");
        co_return;
    }
    SetModalityWorklistButtonsEnabled(false);
    SetOperation(txtMwlOperationStatus, "Removing selected cached MWL row...");
    std::exception_ptr failure;
    try {
        const std::optional<std::string> id = selected->WorklistItemId;
        auto remove = [id] {
            return LocalDicomModalityWorklistService::Instance()->RemoveCachedEntriesAsync("ConfigPage.remove-selected",
                                                                                           {id});
        };
        const auto result = co_await Background(std::move(remove));
        const bool loaded = co_await LoadModalityWorklistPanelAsync();
        (void)loaded;
        if (result.RemovedCount > 0) {
            SetOperation(txtMwlOperationStatus,
                         "Removed selected cached row. Remaining rows: " + std::to_string(result.RemainingCount) + ".");
            ShowToast("MWL cached row removed.");
        } else {
            SetOperation(txtMwlOperationStatus, "The selected row was no longer present in the local cache.");
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        const std::string message = ExceptionText(failure);
        SetOperation(txtMwlOperationStatus, "Remove failed: " + message);
        co_await ShowDialog(message, "MWL Remove Failed");
    }
    SetModalityWorklistButtonsEnabled(true);
}

Platform::Runtime::UiTask<> ConfigPage::btnMwlClearCache_Click() {
    auto self = shared_from_this();
    SetModalityWorklistButtonsEnabled(false);
    SetOperation(txtMwlOperationStatus, "Clearing MWL cache...");
    std::exception_ptr failure;
    try {
        auto clear = [] { LocalDicomModalityWorklistService::Instance()->ClearCacheAsync("ConfigPage.manual-clear"); };
        co_await Background(std::move(clear));
        SetOperation(txtMwlOperationStatus, "MWL cache cleared.");
        ShowToast("MWL cache cleared.");
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        const std::string message = ExceptionText(failure);
        SetOperation(txtMwlOperationStatus, "Clear failed: " + message);
        co_await ShowDialog(message, "MWL Clear Failed");
    }
    SetModalityWorklistButtonsEnabled(true);
    const bool loaded = co_await LoadModalityWorklistPanelAsync();
    (void)loaded;
}

Platform::Runtime::UiTask<> ConfigPage::btnMwlCaptureSourceAudit_Click() {
    auto self = shared_from_this();
    SetModalityWorklistButtonsEnabled(false);
    SetOperation(txtMwlOperationStatus, "Capturing raw Patient/today source audit...");
    std::exception_ptr failure;
    try {
        auto capture = [] { return ApiService::Instance()->CaptureTodayPatientsAuditAsync("ConfigPage.modality-worklist"); };
        const auto result = co_await Background(std::move(capture));
        if (result.Succeeded) {
            SetOperation(txtMwlOperationStatus, "Source audit saved. Items: " + std::to_string(result.ItemCount) +
                                                    ". Folder: " + result.ArtifactFolderPath);
            ShowToast("MWL source audit captured.");
        } else {
            // The cloud answered without success: the files are evidence of a failure.
            const std::string detail = result.StatusName + " | Folder: " + result.ArtifactFolderPath;
            SetOperation(txtMwlOperationStatus, "Source audit failed: " + detail);
            co_await ShowDialog(detail, "MWL Source Audit Failed");
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        const std::string message = ExceptionText(failure);
        SetOperation(txtMwlOperationStatus, "Source audit failed: " + message);
        co_await ShowDialog(message, "MWL Source Audit Failed");
    }
    SetModalityWorklistButtonsEnabled(true);
}

} // namespace TalWinRT
