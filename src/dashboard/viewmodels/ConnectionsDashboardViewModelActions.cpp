/*
 * Runs the dashboard's longer actions and keeps its status texts in step with them. The three
 * coroutines share one pattern: refuse to start if busy, raise a busy flag, clear the load error,
 * hand the work to Background, then publish either a detail text or the failure message and lower
 * the flag. Profile setup and folder import also refresh the dashboard before they finish. The
 * cloud switches run synchronously instead: they change the flag first, call the hub's setter, and
 * put the flag back if that throws.
 */
#include "dashboard/viewmodels/ConnectionsDashboardViewModel.h"

#include "platform/runtime/Text.h"

namespace TalWinRT::ViewModels {

using Txt = Platform::Runtime::Text;
using Platform::Runtime::Background;

// ---- Profiles

Platform::Runtime::UiTask<> ConnectionsDashboardViewModel::EnsureProfileAsync(Text templateId) {
    if (mIsUpdatingProfile) co_return;
    // Holds a shared reference in the coroutine frame, so the view model outlives the suspensions
    // below even if its other owners let go. This requires the object to be owned by a shared_ptr
    // already.
    auto self = shared_from_this();
    SetIsUpdatingProfile(true);
    SetLoadError(std::nullopt);
    SetProfileActionDetail(std::string("Creating setup profile."));
    // Carries the message out of the catch block, so that success and failure both run on to the
    // line that lowers the busy flag. An early exit in between would leave the flag up and block
    // every later call.
    std::optional<std::string> failure;
    try {
        auto service = mService;
        // Captures copies of the service handle and the template id rather than the view model, so
        // the background work touches no member.
        auto work = [service, templateId] { return service->EnsureProfileAsync(templateId); };
        ConnectionDashboardProfileActionResult result = co_await Background(std::move(work));
        SetProfileActionDetail(JoinDisplayParts(" | ", {result.Status, result.Detail}));
        co_await RefreshAsync();
    } catch (...) {
        failure = MessageOf(std::current_exception());
    }
    if (failure) {
        SetLoadError(failure);
        SetProfileActionDetail("Profile setup failed before it could be saved: " + *failure);
    }
    SetIsUpdatingProfile(false);
}

// ---- Folder import

bool ConnectionsDashboardViewModel::CanImportDicomFolder() const {
    // The import coroutine itself tests only for a missing folder and a running import, so a
    // caller that must also respect loading, verification, worklist and automation work has to ask
    // here first.
    return !mIsLoading && !mIsImportingFolder && !mIsVerifying && !mIsVerifyingAll && !mIsWorklistBusy && !mIsAutomationBusy;
}

void ConnectionsDashboardViewModel::SetIsImportingFolder(bool value) {
    // Stops when the value is unchanged; otherwise the two properties that depend on the flag are
    // announced as well, since bindings would not reread them on their own.
    if (!SetProperty(mIsImportingFolder, value, "IsImportingFolder")) return;
    OnPropertyChanged("CanImportDicomFolder");
    OnPropertyChanged("ImportActionLabel");
}

std::string ConnectionsDashboardViewModel::BuildFilesystemImportActionDetail(const LocalDicomFilesystemImportResult* result) {
    if (!result) return "DICOM folder import finished without a result.";
    std::string caps;
    // Both caps can apply at once, giving "candidate cap reached, registration cap reached"; the
    // comma is added only when the first text is present.
    if (result->CandidateLimitReached) caps = "candidate cap reached";
    if (result->RegistrationLimitReached) caps += std::string(caps.empty() ? "" : ", ") + "registration cap reached";
    return JoinDisplayParts(" | ", {std::string(result->Succeeded ? "Import completed" : "Import completed with review needed"),
                                    std::to_string(result->ValidDicomFileCount) + " valid DICOM candidate(s)",
                                    std::to_string(result->RegisteredInstanceCount) + " retained registration(s)",
                                    std::to_string(result->ImportedInstanceCount) + " new instance(s)",
                                    std::to_string(result->AlreadyRetainedInstanceCount) + " already retained",
                                    std::to_string(result->ConflictCount) + " conflict(s)",
                                    std::to_string(result->InvalidCandidateCount) + " invalid candidate(s)", caps,
                                    result->FailureDetail})
        .value_or("");
}

// The two refusals return a short code in FailureDetail and leave the flag, the load error and the
// detail text untouched, so a second call cannot disturb the status of a running import.
Platform::Runtime::UiTask<LocalDicomFilesystemImportResult> ConnectionsDashboardViewModel::ImportLooseDicomFolderAsync(
    std::optional<std::filesystem::path> folder) {
    LocalDicomFilesystemImportResult refused;
    if (!folder) {
        refused.FailureDetail = "folder-not-selected";
        co_return refused;
    }
    if (mIsImportingFolder) {
        refused.FailureDetail = "import-already-running";
        co_return refused;
    }
    auto self = shared_from_this();
    SetIsImportingFolder(true);
    SetLoadError(std::nullopt);
    std::filesystem::path name = folder->filename();
    // A path that ends in a separator has an empty filename, so the parent's is used: "D:/Scans/"
    // gives "Scans". A bare root such as "D:/" is still empty after this and is labelled "selected
    // folder".
    if (name.empty()) name = folder->parent_path().filename();
    const std::string label = Txt::IsBlank(name.string()) ? std::string("selected folder") : Txt::Trim(name.string());
    SetConnectionActionDetail("Importing retained DICOM instances from " + label + ".");
    LocalDicomFilesystemImportResult outcome;
    std::optional<std::string> failure;
    try {
        LocalDicomFilesystemImportRequest request;
        request.SourceFolder = *folder;
        request.SourceLabel = label;
        request.Recursive = true;
        request.ProbeFilesWithoutDicomExtension = true;
        request.ProbeUnknownFileTypes = false;
        // Bounds one run, so a large folder tree may be imported only in part; the result's two
        // limit flags bring this into the detail text.
        request.MaxFileCandidates = 1000;
        request.MaxRegisteredInstances = 500;
        request.MaxItemResults = 100;
        // Copies the callable, so the worker does not reach into the hub member while this
        // coroutine is suspended.
        auto call = mHub.ImportLooseFolder;
        auto work = [call, request] { return call(request); };
        LocalDicomFilesystemImportResult result = co_await Background(std::move(work));
        outcome = result;
        SetConnectionActionDetail(BuildFilesystemImportActionDetail(&result));
        co_await RefreshAsync();
    } catch (...) {
        failure = MessageOf(std::current_exception());
    }
    if (failure) {
        SetLoadError(failure);
        SetConnectionActionDetail("DICOM folder import failed: " + *failure);
        // Starts from an empty result, so no counts from an earlier assignment are mixed with the
        // failure. Attempted is set here, while the refusals above leave it at its default.
        outcome = LocalDicomFilesystemImportResult{};
        outcome.Attempted = true;
        outcome.SourceFolderPath = folder->string();
        outcome.SourceLabel = label;
        outcome.FailureDetail = failure;
    }
    SetIsImportingFolder(false);
    co_return outcome;
}

// ---- HFA3 inbound proof summary

void ConnectionsDashboardViewModel::SetIsWritingHfa3(bool value) {
    if (!SetProperty(mIsWritingHfa3, value, "IsWritingHfa3MigrationRunSummary")) return;
    OnPropertyChanged("CanWriteHfa3MigrationRunSummary");
    OnPropertyChanged("Hfa3MigrationRunSummaryActionLabel");
}

Platform::Runtime::UiTask<> ConnectionsDashboardViewModel::WriteHfa3MigrationRunSummaryAsync() {
    if (!CanWriteHfa3MigrationRunSummary()) co_return;
    auto self = shared_from_this();
    // Dereferences without a test of its own, so it relies on the check above to refuse when no
    // connection is selected. The copy keeps the summary on the row chosen at the start, even if
    // the selection changes during the wait.
    const ConnectionDashboardRow row = *mSelectedConnection;
    SetIsWritingHfa3(true);
    SetLoadError(std::nullopt);
    SetHfa3Detail(std::string("Writing HFA3 inbound proof summary."));
    std::optional<std::string> failure;
    try {
        auto service = mService;
        // The pointer refers to the closure's own copy of the row and is valid only as long as the
        // closure lives.
        auto work = [service, row] { return service->WriteHfa3MigrationRunSummaryAsync(&row); };
        ConnectionDashboardHfa3MigrationRunSummaryResult result = co_await Background(std::move(work));
        SetHfa3Detail(Txt::IsBlank(result.Detail) ? std::string("HFA3 inbound proof summary completed.") : *result.Detail);
    } catch (...) {
        failure = MessageOf(std::current_exception());
    }
    if (failure) {
        SetLoadError(failure);
        SetHfa3Detail("HFA3 inbound proof summary failed: " + *failure);
    }
    SetIsWritingHfa3(false);
}

// ---- Cloud switches

std::string ConnectionsDashboardViewModel::BuildCloudQueryRetrieveDiscoveryText(bool discovery, bool materialization) {
    // Discovery is tested first, so with discovery off and materialization on the text still
    // reports discovery as off.
    if (!discovery) return "Cloud Study Root C-FIND discovery is off; local C-FIND returns retained-local studies only.";
    if (materialization) {
        return "Cloud Study Root C-FIND discovery is on; cloud DICOM originals may be materialized only during bounded "
               "C-GET/C-MOVE.";
    }
    return "Cloud Study Root C-FIND discovery is on; C-GET and C-MOVE remain local-retained only.";
}

std::string ConnectionsDashboardViewModel::BuildCloudQueryRetrieveMaterializationText(bool materialization) {
    return materialization ? "Cloud retrieve materialization is on; only URL-bearing DICOM originals with matching Study/SOP "
                             "identity are exposed to C-GET/C-MOVE."
                           : "Cloud retrieve materialization is off; C-GET and C-MOVE use retained-local originals only.";
}

// Supplied texts win; a blank one is replaced by wording built from the current flags, so the
// flags must be set before this is called.
void ConnectionsDashboardViewModel::RecomputeCloudTexts(const Text& discoveryText, const Text& materializationText) {
    SetProperty(mCloudDiscoveryText,
                Txt::IsBlank(discoveryText)
                    ? Text(BuildCloudQueryRetrieveDiscoveryText(mCloudDiscoveryEnabled, mCloudMaterializationEnabled))
                    : discoveryText,
                "CloudQueryRetrieveDiscoveryText");
    SetProperty(mCloudMaterializationText,
                Txt::IsBlank(materializationText) ? Text(BuildCloudQueryRetrieveMaterializationText(mCloudMaterializationEnabled))
                                                  : materializationText,
                "CloudQueryRetrieveMaterializationText");
}

void ConnectionsDashboardViewModel::CloudQueryRetrieveDiscoveryEnabled(bool value) { SetCloudSwitch(true, value); }

void ConnectionsDashboardViewModel::CloudQueryRetrieveMaterializationEnabled(bool value) { SetCloudSwitch(false, value); }

void ConnectionsDashboardViewModel::SetCloudSwitch(bool discovery, bool value) {
    // A reference to the chosen member, so the write, the comparison and the rollback all act on
    // the same flag.
    bool& storage = discovery ? mCloudDiscoveryEnabled : mCloudMaterializationEnabled;
    const char* name = discovery ? "CloudQueryRetrieveDiscoveryEnabled" : "CloudQueryRetrieveMaterializationEnabled";
    // Ends a repeated write of the same value, and also guarantees that the old value was the
    // opposite one, which lets the rollback use !value.
    if (storage == value) return;
    storage = value;
    OnPropertyChanged(name);
    std::optional<std::string> failure;
    try {
        const auto& setter =
            discovery ? mHub.SetCloudQueryRetrieveDiscoveryEnabled : mHub.SetCloudQueryRetrieveMaterializationEnabled;
        // With no setter installed the call is skipped, and the change then counts as a success
        // held only in this view model.
        if (setter) setter(value);
    } catch (...) {
        failure = MessageOf(std::current_exception());
    }
    if (failure) {
        // The setting kept its old value, so the switch shows it again.
        storage = !value;
        OnPropertyChanged(name);
        const std::string text = std::string(discovery ? "Cloud Study Root C-FIND discovery" : "Cloud C-GET/C-MOVE materialization") +
                                 " setting was not saved: " + *failure;
        SetLoadError(failure);
        SetWorklistActionDetail(text);
        return;
    }
    // The discovery text depends on both flags, so it is rebuilt for either switch. With discovery
    // on, enabling materialization changes its ending from "local-retained only" to the bounded
    // C-GET/C-MOVE wording. The materialization text depends on its own flag alone.
    SetProperty(mCloudDiscoveryText, Text(BuildCloudQueryRetrieveDiscoveryText(mCloudDiscoveryEnabled, mCloudMaterializationEnabled)),
                "CloudQueryRetrieveDiscoveryText");
    if (!discovery) {
        SetProperty(mCloudMaterializationText, Text(BuildCloudQueryRetrieveMaterializationText(mCloudMaterializationEnabled)),
                    "CloudQueryRetrieveMaterializationText");
    }
    if (discovery) {
        SetWorklistActionDetail(std::string(value ? "Cloud Study Root C-FIND discovery enabled. Retrieve behavior follows the "
                                                    "cloud materialization policy."
                                                  : "Cloud Study Root C-FIND discovery disabled."));
    } else {
        SetWorklistActionDetail(std::string(value ? "Cloud C-GET/C-MOVE materialization enabled for bounded URL-bearing DICOM "
                                                    "originals."
                                                  : "Cloud C-GET/C-MOVE materialization disabled."));
    }
}

} // namespace TalWinRT::ViewModels
