/*
 * Runs the worklist cache and preset actions of the connections dashboard and reports their
 * progress as status text. The worklist coroutines share one shape: leave if busy, raise the busy
 * flag, clear the last error, do the hub work through Background, reload through RefreshAsync,
 * then lower the flag. The busy flag is the shared state that keeps two worklist actions from
 * overlapping, while the preset action has a flag of its own. An exception inside the work ends as
 * both a load error and a status line, and the flag is lowered after either outcome.
 */
#include "dashboard/viewmodels/ConnectionsDashboardViewModel.h"

#include "platform/runtime/Text.h"

namespace TalWinRT::ViewModels {

using Txt = Platform::Runtime::Text;
using Platform::Runtime::Background;

bool ConnectionsDashboardViewModel::CanRemoveSelectedWorklistRow() const {
    // The null test has to come before the item id is read. The id is required because
    // RemoveSelectedWorklistRowAsync passes it to the hub as the key of the row to remove.
    return CanRefreshWorklist() && mSelectedWorklistRow && !Txt::IsBlank(mSelectedWorklistRow->WorklistItemId);
}

bool ConnectionsDashboardViewModel::CanApplyMwlPreset() const {
    // A preset that is already active is refused, so applying it again does nothing. Both busy
    // flags are tested, so a preset switch can't begin while a worklist action is still running.
    return !mIsLoading && !mIsWorklistBusy && !mIsApplyingMwlPreset && mSelectedMwlPreset && mSelectedMwlPreset->IsEnabled &&
           !mSelectedMwlPreset->IsActive && !Txt::IsBlank(mSelectedMwlPreset->PresetId);
}

void ConnectionsDashboardViewModel::SelectedWorklistRow(WorklistRowPtr row) {
    // The Can... properties are computed on demand and have no setter, so whoever changes one of
    // their inputs must announce them. A new input to CanRemoveSelectedWorklistRow needs the same
    // call in its own setter.
    if (SetProperty(mSelectedWorklistRow, std::move(row), "SelectedWorklistRow")) OnPropertyChanged("CanRemoveSelectedWorklistRow");
}

void ConnectionsDashboardViewModel::SelectedMwlPreset(PresetPtr preset) {
    if (SetProperty(mSelectedMwlPreset, std::move(preset), "SelectedMwlPreset")) OnPropertyChanged("CanApplyMwlPreset");
}

void ConnectionsDashboardViewModel::SetIsWorklistBusy(bool value) {
    if (!SetProperty(mIsWorklistBusy, value, "IsWorklistBusy")) return;
    // Import actions are announced along with the worklist actions whenever the flag flips, so
    // their bindings are read again at the start and at the end of each worklist action.
    RaiseImportActionPropertiesChanged();
    RaiseWorklistActionPropertiesChanged();
}

void ConnectionsDashboardViewModel::SetIsApplyingMwlPreset(bool value) {
    if (!SetProperty(mIsApplyingMwlPreset, value, "IsApplyingMwlPreset")) return;
    OnPropertyChanged("CanApplyMwlPreset");
    OnPropertyChanged("MwlPresetActionLabel");
}

Platform::Runtime::UiTask<> ConnectionsDashboardViewModel::RefreshWorklistFromSourceAsync() {
    if (mIsWorklistBusy) co_return;
    // Holds a reference to the view model for the life of the coroutine, so that the members used
    // after a suspension still exist even if the page has let go of it.
    auto self = shared_from_this();
    SetIsWorklistBusy(true);
    SetLoadError(std::nullopt);
    SetWorklistActionDetail(std::string("Refreshing MWL cache from the Corlane-backed source."));
    std::optional<std::string> failure;
    try {
        // The callable is copied to a local and captured by value, so the background work doesn't
        // touch the view model's members from another thread.
        auto call = mHub.EnsureFreshWorklistCache;
        auto work = [call] { return call(std::string("ConnectionsDashboard.worklist-refresh"), true); };
        LocalDicomModalityWorklistSyncResult result = co_await Background(std::move(work));
        if (result.Succeeded) {
            SetWorklistActionDetail("Refresh completed: " + std::to_string(result.EntryCount) + " cached row(s).");
        } else {
            // An unsuccessful sync is a normal result, not an exception: it leaves the load error
            // empty and still goes on to the reload. With a blank detail the line ends in "sync
            // state unavailable".
            SetWorklistActionDetail("Refresh completed with review needed: " +
                                    (Txt::IsBlank(result.FailureDetail) ? std::string("sync state unavailable")
                                                                        : *result.FailureDetail));
        }
        co_await RefreshAsync();
    } catch (...) {
        // The catch block just records the message. The reporting below runs after the handler has
        // ended, and an empty optional there means that nothing was thrown.
        failure = MessageOf(std::current_exception());
    }
    if (failure) {
        SetLoadError(failure);
        SetWorklistActionDetail("Refresh failed: " + *failure);
    }
    SetIsWorklistBusy(false);
}

// Runs RefreshAsync alone and makes no hub sync call, unlike RefreshWorklistFromSourceAsync, which
// syncs first and then reloads.
Platform::Runtime::UiTask<> ConnectionsDashboardViewModel::ReloadWorklistRowsAsync() {
    if (mIsWorklistBusy) co_return;
    auto self = shared_from_this();
    SetIsWorklistBusy(true);
    SetLoadError(std::nullopt);
    SetWorklistActionDetail(std::string("Reloading cached MWL rows."));
    std::optional<std::string> failure;
    try {
        co_await RefreshAsync();
        // The size is read after the await, so it counts the rows present once the reload is done.
        // With 12 rows the text is "Reloaded 12 cached row(s).".
        SetWorklistActionDetail("Reloaded " + std::to_string(mWorklistRows->Size()) + " cached row(s).");
    } catch (...) {
        failure = MessageOf(std::current_exception());
    }
    if (failure) {
        SetLoadError(failure);
        SetWorklistActionDetail("Reload failed: " + *failure);
    }
    SetIsWorklistBusy(false);
}

Platform::Runtime::UiTask<> ConnectionsDashboardViewModel::RemoveSelectedWorklistRowAsync() {
    if (!CanRemoveSelectedWorklistRow()) co_return;
    auto self = shared_from_this();
    // The id is copied before the first suspension, because the user can select another row while
    // the removal runs. The removal then still applies to the row that was selected at the start.
    const Text itemId = mSelectedWorklistRow->WorklistItemId;
    SetIsWorklistBusy(true);
    SetLoadError(std::nullopt);
    SetWorklistActionDetail(std::string("Removing one local MWL cache row."));
    std::optional<std::string> failure;
    try {
        auto call = mHub.RemoveCachedWorklistEntries;
        auto work = [call, itemId] {
            return call(std::string("ConnectionsDashboard.worklist-remove"), std::vector<Text>{itemId});
        };
        LocalDicomModalityWorklistCacheMutationResult result = co_await Background(std::move(work));
        // The selection is dropped once the hub call has returned, so it doesn't go on pointing at
        // a removed row. If the call throws, this line is skipped and the row stays selected.
        SelectedWorklistRow(nullptr);
        co_await RefreshAsync();
        SetWorklistActionDetail("Removed " + std::to_string(result.RemovedCount) + " cached row(s); " +
                                std::to_string(result.RemainingCount) + " remain.");
    } catch (...) {
        failure = MessageOf(std::current_exception());
    }
    if (failure) {
        SetLoadError(failure);
        SetWorklistActionDetail("Remove cached row failed: " + *failure);
    }
    SetIsWorklistBusy(false);
}

Platform::Runtime::UiTask<> ConnectionsDashboardViewModel::ClearWorklistCacheAsync() {
    if (mIsWorklistBusy) co_return;
    auto self = shared_from_this();
    SetIsWorklistBusy(true);
    SetLoadError(std::nullopt);
    SetWorklistActionDetail(std::string("Clearing local MWL cache rows."));
    std::optional<std::string> failure;
    try {
        auto call = mHub.ClearWorklistCache;
        // The hub call yields nothing to report, so the lambda returns true just to give
        // Background a value to hand back.
        auto work = [call] {
            call(std::string("ConnectionsDashboard.worklist-clear"));
            return true;
        };
        bool cleared = co_await Background(std::move(work));
        (void)cleared;
        SelectedWorklistRow(nullptr);
        co_await RefreshAsync();
        SetWorklistActionDetail(std::string("Local MWL cache cleared. Studies and images were not modified."));
    } catch (...) {
        failure = MessageOf(std::current_exception());
    }
    if (failure) {
        SetLoadError(failure);
        SetWorklistActionDetail("Clear cache failed: " + *failure);
    }
    SetIsWorklistBusy(false);
}

Platform::Runtime::UiTask<> ConnectionsDashboardViewModel::TestWorklistQueryAsync() {
    if (mIsWorklistBusy) co_return;
    auto self = shared_from_this();
    SetIsWorklistBusy(true);
    SetLoadError(std::nullopt);
    SetWorklistActionDetail(std::string("Issuing a local no-filter MWL C-FIND service query."));
    std::optional<std::string> failure;
    try {
        auto call = mHub.QueryWorklistUnfiltered;
        auto work = [call] {
            // Only the counts leave the pool: the data sets stay with the thread that made them.
            const LocalDicomModalityWorklistQueryResult result = call(std::string("DASHBOARD"));
            // The order of the tuple matters, as the code below reads it by index: 0 is success, 1
            // the failure detail, 2 the number of response data sets.
            return std::make_tuple(result.Success, result.FailureDetail, result.ResponseDatasets.size());
        };
        std::tuple<bool, Text, size_t> result = co_await Background(std::move(work));
        if (std::get<0>(result)) {
            SetWorklistActionDetail("MWL query succeeded: " + std::to_string(std::get<2>(result)) + " response row(s).");
        } else {
            SetWorklistActionDetail("MWL query failed: " + (Txt::IsBlank(std::get<1>(result)) ? std::string("query result unavailable")
                                                                                                : *std::get<1>(result)));
        }
        co_await RefreshAsync();
    } catch (...) {
        failure = MessageOf(std::current_exception());
    }
    if (failure) {
        SetLoadError(failure);
        SetWorklistActionDetail("MWL query failed: " + *failure);
    }
    SetIsWorklistBusy(false);
}

Platform::Runtime::UiTask<> ConnectionsDashboardViewModel::ApplySelectedMwlPresetAsync() {
    if (!CanApplyMwlPreset()) co_return;
    auto self = shared_from_this();
    // Both texts are copied while the selection is known to be set, since the checks in
    // CanApplyMwlPreset hold just until the coroutine first suspends. A missing display name
    // becomes an empty string in the status line.
    const Text presetId = mSelectedMwlPreset->PresetId;
    const Text displayName = mSelectedMwlPreset->DisplayName;
    SetIsApplyingMwlPreset(true);
    SetLoadError(std::nullopt);
    SetWorklistActionDetail("Selecting MWL preset " + displayName.value_or("") + ".");
    std::optional<std::string> failure;
    try {
        auto service = mService;
        auto work = [service, presetId] { return service->SetActiveMwlPresetAsync(presetId); };
        ConnectionDashboardMwlPresetActionResult result = co_await Background(std::move(work));
        SetWorklistActionDetail(Txt::IsBlank(result.Detail) ? std::string("MWL preset selection completed.") : *result.Detail);
        co_await RefreshAsync();
    } catch (...) {
        failure = MessageOf(std::current_exception());
    }
    if (failure) {
        SetLoadError(failure);
        SetWorklistActionDetail("MWL preset selection failed: " + *failure);
    }
    SetIsApplyingMwlPreset(false);
}

} // namespace TalWinRT::ViewModels
