#include "pages/configuration/ConfigPage.h"

#include "appcore/App.h"
#include "dicomhub/remote/RemoteDicomQueryRetrieveService.h"
#include "dicomhub/repository/LocalDicomIndexStore.h"
#include "model/Utils.h"
#include "platform/runtime/Formats.h"
#include "platform/runtime/Text.h"

#include <unordered_map>

namespace TalWinRT {

using namespace Platform::Xaml;
using Platform::Runtime::Background;
using Platform::Runtime::Formats;
using Platform::Runtime::Text;

namespace {

using Opt = std::optional<std::string>;
using Service = RemoteDicomQueryRetrieveService;

constexpr const char* RetainedRestoreMarker = "retained-restore-from-local";

bool Blank(const Opt& value) { return Text::IsBlank(value); }
Opt Norm(const Opt& value) { return ConfigPage::NormalizeConfigText(value); }
std::string BoxText(const std::shared_ptr<TextBox>& box) { return box ? box->Text() : std::string(); }
std::string Count(int64_t value) { return Formats::Integer(value); }
std::string Flag(bool value) { return value ? "True" : "False"; }

bool SameUid(const Opt& a, const Opt& b) {
    const Opt x = Norm(a);
    const Opt y = Norm(b);
    return x && y && Text::EqualsIgnoreCase(*x, *y);
}

bool HasCode(const Opt& failureDetail, const char* code) {
    const Opt trimmed = Norm(failureDetail);
    return trimmed && Text::EqualsIgnoreCase(*trimmed, code);
}

bool IsEmptyInstance(const RemoteDicomRetrievedInstance& i) {
    return !i.SopInstanceUid && !i.StudyInstanceUid && !i.SeriesInstanceUid && !i.Registered && !i.FailureDetail &&
           !i.FailureArtifactPath && !i.RetainedFilePath && !i.RetainedSourceKind && !i.AppImageId &&
           !i.CloudOriginalState && !i.AlreadySavedLocally && !i.SkippedBecauseAlreadySaved && !i.LocalContentSha256 &&
           !i.ExistingContentSha256 && !i.IncomingContentSha256 && !i.AcceptanceAttempted && !i.AcceptedIntoTalvane &&
           !i.AlreadyPresentInTalvane && !i.AcceptanceDetail;
}

bool IsEmptyDetail(const RemoteDicomInstanceDetail& d) {
    return !d.SourceAETitle && !d.StudyInstanceUid && !d.SeriesInstanceUid && !d.SopInstanceUid && !d.SopClassUid &&
           !d.InstanceNumber && !d.IsSavedLocally && !d.LocalRetainedFilePath && !d.LocalContentSha256 &&
           !d.LocalSourceKind && !d.LocalAppImageId;
}

bool IsEmptySeries(const RemoteDicomSeriesDetail& s) {
    return !s.SourceAETitle && !s.StudyInstanceUid && !s.SeriesInstanceUid && !s.Modality && !s.SeriesNumber &&
           !s.SeriesDescription && !s.MatchingInstanceCount && s.RemoteInstanceCount == 0 &&
           s.LocalSavedInstanceCount == 0;
}

bool AnyAlreadyPresent(const RemoteDicomRetrieveResult& result) {
    return std::any_of(result.Instances.begin(), result.Instances.end(),
                       [](const RemoteDicomRetrievedInstance& i) { return i.AlreadyPresentInTalvane; });
}

std::string AuditLocation(const RemoteDicomRetrieveResult* result) {
    const Opt folder = result && result->AuditCapture ? Norm(result->AuditCapture->ArtifactFolderPath) : std::nullopt;
    return folder.value_or("not captured");
}

// What the remote client's acceptance gives back: the count it imported and the result as
// it marked it. It works on a copy on the pool so that the UI thread never reads the result
// while it is being marked.
struct AcceptOutcome {
    int32_t Accepted = 0;
    RemoteDicomRetrieveResult Result;
};

} // namespace

// ---- Duplicate safety

bool ConfigPage::TryGetRemoteRetrieveKnownDuplicateSummary(int32_t& knownTargetCount, int32_t& savedTargetCount,
                                                          std::vector<RemoteDicomInstanceDetail*>& targetInstances) const {
    knownTargetCount = 0;
    savedTargetCount = 0;
    targetInstances.clear();
    const auto& detail = mLastRemoteStudyDetailResponse;
    if (!detail || detail->Instances.empty()) return false;
    const Opt study = Norm(BoxText(txtRemoteScuRetrieveStudyInstanceUid));
    if (!study) return false;
    const Opt series = Norm(BoxText(txtRemoteScuRetrieveSeriesInstanceUid));
    const Opt sop = Norm(BoxText(txtRemoteScuRetrieveSopInstanceUid));
    for (auto& instance : detail->Instances) {
        if (IsEmptyDetail(instance) || !SameUid(instance.StudyInstanceUid, study)) continue;
        if (series && !SameUid(instance.SeriesInstanceUid, series)) continue;
        if (sop && !SameUid(instance.SopInstanceUid, sop)) continue;
        targetInstances.push_back(&instance);
        ++knownTargetCount;
        if (instance.IsSavedLocally) ++savedTargetCount;
    }
    return knownTargetCount > 0;
}

Platform::Runtime::UiTask<> ConfigPage::RefreshRemoteRetrieveTargetsFromRetainedIndexAsync(
    std::vector<RemoteDicomInstanceDetail*> targetInstances) {
    auto self = shared_from_this();
    std::vector<Opt> uids;
    for (const auto* instance : targetInstances) uids.push_back(Norm(instance->SopInstanceUid));
    // The lookups run on the pool; the instances (read by the UI) change only here.
    auto lookup = [uids] {
        std::vector<std::optional<LocalDicomIndexRecord>> records;
        const auto store = LocalDicomIndexStore::Instance();
        for (const auto& uid : uids) records.push_back(uid ? store->TryGetInstanceAsync(uid) : std::nullopt);
        return records;
    };
    const auto records = co_await Background(std::move(lookup));
    for (size_t i = 0; i < targetInstances.size() && i < records.size(); ++i) {
        if (!uids[i]) continue;
        auto& instance = *targetInstances[i];
        const auto& record = records[i];
        if (!record) {
            instance.IsSavedLocally = false;
            continue;
        }
        instance.IsSavedLocally = true;
        if (const Opt v = Norm(record->FilePath)) instance.LocalRetainedFilePath = v;
        if (const Opt v = Norm(record->ContentSha256)) instance.LocalContentSha256 = v;
        if (const Opt v = Norm(record->SourceKind)) instance.LocalSourceKind = v;
        if (const Opt v = Norm(record->AppImageId)) instance.LocalAppImageId = v;
    }
}

bool ConfigPage::IsRemoteRetrieveTargetSetCompleteForRetainedRestore(
    int32_t knownTargetCount, const std::vector<RemoteDicomInstanceDetail*>& targetInstances) const {
    if (knownTargetCount <= 0 || targetInstances.empty()) return false;
    if (!Blank(BoxText(txtRemoteScuRetrieveSopInstanceUid))) return knownTargetCount == 1;
    const auto& detail = mLastRemoteStudyDetailResponse;
    if (!detail || detail->Series.empty()) return false;
    const Opt series = Norm(BoxText(txtRemoteScuRetrieveSeriesInstanceUid));
    int64_t total = 0;
    bool any = false;
    for (const auto& entry : detail->Series) {
        if (IsEmptySeries(entry)) continue;
        if (series && !SameUid(entry.SeriesInstanceUid, series)) continue;
        // The remote did not say how many images this series holds.
        if (!entry.MatchingInstanceCount) return false;
        total += std::max<int32_t>(0, *entry.MatchingInstanceCount);
        any = true;
    }
    return any && total > 0 && knownTargetCount >= total;
}

std::optional<RemoteDicomRetrievedInstance> ConfigPage::BuildRemoteRetrieveRetainedRestoreInstance(
    const RemoteDicomInstanceDetail& detail) {
    if (Blank(detail.LocalRetainedFilePath)) return std::nullopt;
    RemoteDicomRetrievedInstance instance;
    instance.SopInstanceUid = Norm(detail.SopInstanceUid);
    instance.StudyInstanceUid = Norm(detail.StudyInstanceUid);
    instance.SeriesInstanceUid = Norm(detail.SeriesInstanceUid);
    instance.Registered = true;
    instance.RetainedFilePath = Norm(detail.LocalRetainedFilePath);
    instance.RetainedSourceKind = Norm(detail.LocalSourceKind);
    instance.AppImageId = Norm(detail.LocalAppImageId);
    instance.AlreadySavedLocally = true;
    instance.SkippedBecauseAlreadySaved = false;
    instance.LocalContentSha256 = Norm(detail.LocalContentSha256);
    instance.AcceptanceDetail = "retained-restore-pending";
    return instance;
}

RemoteDicomRetrieveResult ConfigPage::BuildRemoteRetrieveRetainedRestoreResponse(
    const std::vector<RemoteDicomInstanceDetail*>& targetInstances) {
    RemoteDicomRetrieveResult result;
    for (const auto* detail : targetInstances) {
        if (!detail || !detail->IsSavedLocally) continue;
        if (auto instance = BuildRemoteRetrieveRetainedRestoreInstance(*detail)) result.Instances.push_back(*instance);
    }
    result.Attempted = false;
    result.Succeeded = !result.Instances.empty();
    result.FailureDetail = RetainedRestoreMarker;
    result.ResponseStatus = "Local retained restore";
    result.SourceResolutionDetail = "retained-local-targets";
    result.SkippedAlreadySavedInstanceCount = static_cast<int32_t>(result.Instances.size());
    return result;
}

std::vector<std::string> ConfigPage::GetRemoteRetrieveExpectedSopClassUids() const {
    std::vector<std::string> classes;
    const auto& detail = mLastRemoteStudyDetailResponse;
    if (!detail || detail->Instances.empty()) return classes;
    const Opt study = Norm(BoxText(txtRemoteScuRetrieveStudyInstanceUid));
    const Opt series = Norm(BoxText(txtRemoteScuRetrieveSeriesInstanceUid));
    const Opt sop = Norm(BoxText(txtRemoteScuRetrieveSopInstanceUid));
    for (const auto& instance : detail->Instances) {
        if (IsEmptyDetail(instance)) continue;
        if (study && !SameUid(instance.StudyInstanceUid, study)) continue;
        if (series && !SameUid(instance.SeriesInstanceUid, series)) continue;
        if (sop && !SameUid(instance.SopInstanceUid, sop)) continue;
        const Opt sopClass = Norm(instance.SopClassUid);
        if (!sopClass) continue;
        const bool seen = std::any_of(classes.begin(), classes.end(),
                                      [&](const std::string& c) { return Text::EqualsIgnoreCase(c, *sopClass); });
        if (!seen) classes.push_back(*sopClass);
    }
    return classes;
}

void ConfigPage::ApplyRemoteRetrieveToStudyDetail(const RemoteDicomRetrieveResult* result) {
    const auto detail = mLastRemoteStudyDetailResponse;
    if (!detail || detail->Instances.empty() || !result || result->Instances.empty()) return;
    std::unordered_map<std::string, RemoteDicomInstanceDetail*> bySop;
    for (auto& instance : detail->Instances) {
        if (const Opt uid = Norm(instance.SopInstanceUid)) bySop.emplace(Text::ToLower(*uid), &instance);
    }
    bool changed = false;
    for (const auto& retrieved : result->Instances) {
        if (IsEmptyInstance(retrieved)) continue;
        if (!retrieved.Registered && !retrieved.AlreadySavedLocally && !retrieved.SkippedBecauseAlreadySaved) continue;
        const Opt uid = Norm(retrieved.SopInstanceUid);
        if (!uid) continue;
        const auto it = bySop.find(Text::ToLower(*uid));
        if (it == bySop.end()) continue;
        auto& target = *it->second;
        target.IsSavedLocally = true;
        if (const Opt v = Norm(retrieved.RetainedFilePath)) target.LocalRetainedFilePath = v;
        if (const Opt v = Norm(retrieved.LocalContentSha256)) target.LocalContentSha256 = v;
        if (const Opt v = Norm(retrieved.RetainedSourceKind)) target.LocalSourceKind = v;
        if (const Opt v = Norm(retrieved.AppImageId)) target.LocalAppImageId = v;
        changed = true;
    }
    if (changed) ApplyRemoteStudyDetailResponse(detail);
}

bool ConfigPage::IsAcceptableRemoteRetrieveInstance(const RemoteDicomRetrievedInstance& instance) {
    if (IsEmptyInstance(instance)) return false;
    if (!instance.Registered && !instance.AlreadySavedLocally && !instance.SkippedBecauseAlreadySaved) return false;
    if (instance.AlreadyPresentInTalvane || instance.AcceptedIntoTalvane) return false;
    return !Blank(instance.RetainedFilePath);
}

bool ConfigPage::HasAcceptableRemoteRetrieveInstances() const {
    if (!mLastRemoteRetrieveResponse) return false;
    const auto& instances = mLastRemoteRetrieveResponse->Instances;
    return std::any_of(instances.begin(), instances.end(), IsAcceptableRemoteRetrieveInstance);
}

bool ConfigPage::IsRemoteScuAutoAcceptRetrieveSelected() const {
    return chkRemoteScuRegistryAutoAcceptRetrieve && chkRemoteScuRegistryAutoAcceptRetrieve->IsChecked();
}

// ---- Commands

Platform::Runtime::UiTask<> ConfigPage::btnRemoteScuRetrieve_Click() {
    auto self = shared_from_this();
    SetRemoteQueryRetrieveButtonsEnabled(false);
    const auto status = [this](const std::string& text) {
        if (txtRemoteScuOperationStatus) SetConsoleText(txtRemoteScuOperationStatus, text);
    };
    status("Running remote C-GET...");
    std::optional<std::string> failure;
    try {
        // The AE title this retrieve speaks to; Accept Retrieved imports under it later.
        const std::string sourceAe = BoxText(txtRemoteScuSourceAeTitle);
        // The detail whose instances the targets point into stays alive for the command,
        // whatever a detail load puts on screen meanwhile.
        const auto detail = mLastRemoteStudyDetailResponse;
        int32_t known = 0;
        int32_t saved = 0;
        std::vector<RemoteDicomInstanceDetail*> targets;
        bool goToNetwork = true;
        bool canceled = false;
        if (TryGetRemoteRetrieveKnownDuplicateSummary(known, saved, targets)) {
            co_await RefreshRemoteRetrieveTargetsFromRetainedIndexAsync(targets);
            saved = static_cast<int32_t>(std::count_if(targets.begin(), targets.end(),
                                                       [](const auto* t) { return t->IsSavedLocally; }));
            if (known > 0 && known == saved && IsRemoteRetrieveTargetSetCompleteForRetainedRestore(known, targets)) {
                goToNetwork = false;
            } else if (saved > 0) {
                const std::string content =
                    "This retrieve target includes " + Count(saved) +
                    " already-retained instance(s), but the selected study/series detail is not complete enough to "
                    "prove every target SOP is retained. Continue C-GET so missing app/gallery items can be restored "
                    "and unknown remote SOPs can still be received?";
                auto ask = [content] { return Utils::ShowContinueDialogAsync(content, "Duplicate-Safe Remote C-GET", "Duplicate-safe remote retrieve asked"); };
                const bool proceed = co_await Background(std::move(ask));
                if (!proceed) {
                    status("Remote C-GET canceled before retrieve because the selected target has already-saved "
                           "instances.");
                    canceled = true;
                    goToNetwork = false;
                }
            }
        }
        if (!canceled && !goToNetwork) {
            // Every target is retained here: the local copies stand in for the C-GET.
            auto restore =
                std::make_shared<RemoteDicomRetrieveResult>(BuildRemoteRetrieveRetainedRestoreResponse(targets));
            mLastRemoteRetrieveSourceAeTitle = sourceAe;
            ApplyRemoteRetrieveResponse(restore);
            ApplyRemoteRetrieveToStudyDetail(restore.get());
            if (IsRemoteScuAutoAcceptRetrieveSelected() && HasAcceptableRemoteRetrieveInstances()) {
                auto accept = [copy = *restore, sourceAe]() mutable {
                    AcceptOutcome outcome;
                    outcome.Accepted = Service::Instance().AcceptRetrievedInstancesAsync(copy, sourceAe, "retained-restore");
                    outcome.Result = std::move(copy);
                    return outcome;
                };
                auto outcome = co_await Background(std::move(accept));
                *restore = std::move(outcome.Result);
                ApplyRemoteRetrieveResponse(restore);
                ApplyRemoteRetrieveToStudyDetail(restore.get());
                if (AnyAlreadyPresent(*restore) && outcome.Accepted == 0) {
                    status("Remote C-GET skipped: all " + Count(saved) +
                           " known target instance(s) are already retained locally and already present in Talvane / "
                           "Corlane. Duplicate restore/import was skipped.");
                    ShowToast("Retained DICOM already present; duplicate skipped");
                } else {
                    status("Remote C-GET skipped: all " + Count(saved) +
                           " known target instance(s) are already retained locally. Restored " +
                           Count(outcome.Accepted) +
                           " retained instance(s) into the Talvane / Corlane pipeline from the local DICOM repository.");
                    ShowToast("Restored retained DICOM: " + Count(outcome.Accepted) + " instance(s)");
                }
            } else {
                status("Remote C-GET skipped: all " + Count(saved) +
                       " known target instance(s) are already retained locally. Click Accept Retrieved to restore the "
                       "retained copy into Talvane / Corlane after an app/cloud deletion.");
                ShowToast("Remote C-GET skipped: restore retained copy available");
            }
        } else if (!canceled) {
            RemoteDicomRetrieveCriteria criteria;
            criteria.AuditSource = "ConfigPage.remote-scu";
            criteria.SourceAETitle = sourceAe;
            criteria.StudyInstanceUid = BoxText(txtRemoteScuRetrieveStudyInstanceUid);
            criteria.SeriesInstanceUid = BoxText(txtRemoteScuRetrieveSeriesInstanceUid);
            criteria.SopInstanceUid = BoxText(txtRemoteScuRetrieveSopInstanceUid);
            criteria.ExpectedSopClassUids = GetRemoteRetrieveExpectedSopClassUids();
            auto get = [criteria] { return Service::Instance().RetrieveAsync(&criteria); };
            auto received = co_await Background(std::move(get));
            auto result = std::make_shared<RemoteDicomRetrieveResult>(std::move(received));
            mLastRemoteRetrieveSourceAeTitle = sourceAe;
            ApplyRemoteRetrieveResponse(result);
            ApplyRemoteRetrieveToStudyDetail(result.get());
            const std::string audit = AuditLocation(result.get());
            const std::string outcome = DescribeRemoteRetrieveFailure(result.get());
            if (result->Succeeded) {
                status("Remote C-GET retained " + Count(result->RegisteredInstanceCount) +
                       " new DICOM instance(s) locally. Skipped already saved: " +
                       Count(result->SkippedAlreadySavedInstanceCount) + ". Accepted into Talvane / Corlane pipeline: " +
                       Count(result->AcceptedInstanceCount) + ". Audit: " + audit + ".");
                ShowToast("Remote C-GET retained locally: " + Count(result->RegisteredInstanceCount) + " instance(s)");
            } else if (IsAllDuplicateSafeRemoteRetrieve(result.get())) {
                status("Remote C-GET completed duplicate-safe skip: " + Count(result->SkippedAlreadySavedInstanceCount) +
                       " already-saved SOP(s) skipped, no new retained registration, no Talvane / Corlane import/upload "
                       "repeated. Remote final status: " +
                       Norm(result->ResponseStatus).value_or("not captured") + ". Audit: " + audit + ".");
            } else if (IsRemoteRetrieveZeroReceivedSuboperationFailure(result.get())) {
                status("Remote C-GET could not retrieve from the source: " + outcome +
                       ". Nothing was received locally, retained, imported, or uploaded. Audit: " + audit + ".");
            } else if (result->RegisteredInstanceCount > 0) {
                status("Remote C-GET retained " + Count(result->RegisteredInstanceCount) +
                       " new DICOM instance(s), skipped already saved: " +
                       Count(result->SkippedAlreadySavedInstanceCount) +
                       ", but the remote final status needs review: " + outcome +
                       ". Accepted into Talvane / Corlane pipeline: " + Count(result->AcceptedInstanceCount) +
                       ". Audit: " + audit + ".");
            } else {
                status("Remote C-GET did not complete retained ingest: " + outcome + ". Audit: " + audit + ".");
            }
        }
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
        failure = "unknown error";
    }
    if (failure) {
        status("Remote C-GET failed: " + *failure);
        co_await ShowDialog(*failure, "Remote C-GET Failed");
    }
    SetRemoteQueryRetrieveButtonsEnabled(true);
}

Platform::Runtime::UiTask<> ConfigPage::btnRemoteScuAcceptRetrieved_Click() {
    auto self = shared_from_this();
    SetRemoteQueryRetrieveButtonsEnabled(false);
    const auto status = [this](const std::string& text) {
        if (txtRemoteScuOperationStatus) SetConsoleText(txtRemoteScuOperationStatus, text);
    };
    status("Accepting retained remote C-GET instances into Talvane / Corlane pipeline...");
    std::optional<std::string> failure;
    try {
        const auto result = mLastRemoteRetrieveResponse;
        int32_t accepted = 0;
        if (result) {
            // The source the retrieve spoke to, not what the query box says by now.
            const Opt sourceAe = mLastRemoteRetrieveSourceAeTitle ? mLastRemoteRetrieveSourceAeTitle
                                                                  : Opt(BoxText(txtRemoteScuSourceAeTitle));
            auto accept = [copy = *result, sourceAe]() mutable {
                AcceptOutcome outcome;
                outcome.Accepted = Service::Instance().AcceptRetrievedInstancesAsync(copy, sourceAe, "manual-config-page");
                outcome.Result = std::move(copy);
                return outcome;
            };
            auto outcome = co_await Background(std::move(accept));
            *result = std::move(outcome.Result);
            accepted = outcome.Accepted;
        }
        ApplyRemoteRetrieveResponse(result);
        const bool present = result && AnyAlreadyPresent(*result);
        if (present && accepted == 0) {
            status("Accept Retrieved skipped duplicate import because the retained SOP is already present in Talvane / "
                   "Corlane.");
        } else {
            status("Accepted " + Count(accepted) +
                   " retained remote C-GET instance(s) into the Talvane / Corlane ingest pipeline.");
        }
        if (accepted > 0) {
            ShowToast("Accepted retrieved DICOM: " + Count(accepted) + " instance(s)");
        } else if (present) {
            ShowToast("Retrieved DICOM already present; duplicate skipped");
        }
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
        failure = "unknown error";
    }
    if (failure) {
        status("Accept Retrieved failed: " + *failure);
        co_await ShowDialog(*failure, "Accept Retrieved Failed");
    }
    SetRemoteQueryRetrieveButtonsEnabled(true);
}

// ---- Result display

bool ConfigPage::IsRemoteRetrieveRetainedRestoreResult(const RemoteDicomRetrieveResult* result) {
    return result && HasCode(result->FailureDetail, RetainedRestoreMarker);
}

bool ConfigPage::IsAllDuplicateSafeRemoteRetrieve(const RemoteDicomRetrieveResult* result) {
    return result && result->ReceivedInstanceCount > 0 && result->RegisteredInstanceCount == 0 &&
           result->AcceptedInstanceCount == 0 && result->SkippedAlreadySavedInstanceCount == result->ReceivedInstanceCount;
}

bool ConfigPage::IsRemoteRetrieveZeroReceivedSuboperationFailure(const RemoteDicomRetrieveResult* result) {
    if (!result || result->Succeeded || result->ReceivedInstanceCount != 0) return false;
    if (!HasCode(result->FailureDetail, "retrieve-response-failed")) return false;
    if (result->FailedSubOperations > 0) return true;
    const std::string statusText = Norm(result->ResponseStatus).value_or("");
    return Text::ContainsIgnoreCase(statusText, "a702") ||
           Text::ContainsIgnoreCase(statusText, "Unable to perform suboperations");
}

std::string ConfigPage::DescribeRemoteRetrieveFailure(const RemoteDicomRetrieveResult* result) {
    if (!result) return "unknown";
    const auto& r = *result;
    const Opt status = r.ResponseStatus;
    if (IsRemoteRetrieveRetainedRestoreResult(result)) {
        return JoinDisplayParts(" | ", {"Retained restore from local DICOM repository",
                                        "Restore candidates " + Count(r.SkippedAlreadySavedInstanceCount),
                                        "Accepted " + Count(r.AcceptedInstanceCount), status});
    }
    if (IsAllDuplicateSafeRemoteRetrieve(result)) {
        return JoinDisplayParts(" | ", {"Duplicate-safe retrieve completed with remote warning",
                                        "Received " + Count(r.ReceivedInstanceCount),
                                        "Already saved skipped " + Count(r.SkippedAlreadySavedInstanceCount),
                                        "New retained 0", "Import/upload repeated 0", status});
    }
    if (r.Succeeded && r.SkippedAlreadySavedInstanceCount > 0) {
        return JoinDisplayParts(" | ", {"Duplicate-safe retrieve", "Received " + Count(r.ReceivedInstanceCount),
                                        "New retained " + Count(r.RegisteredInstanceCount),
                                        "Already saved skipped " + Count(r.SkippedAlreadySavedInstanceCount), status});
    }
    if (HasCode(r.FailureDetail, "retained-conflict-quarantined")) {
        return JoinDisplayParts(" | ", {"Conflicting retained instance quarantined",
                                        "Received " + Count(r.ReceivedInstanceCount),
                                        "Registered " + Count(r.RegisteredInstanceCount), status});
    }
    if (HasCode(r.FailureDetail, "retained-registration-failed")) {
        return JoinDisplayParts(" | ", {"Retained registration failed", "Received " + Count(r.ReceivedInstanceCount),
                                        "Registered " + Count(r.RegisteredInstanceCount), status});
    }
    if (HasCode(r.FailureDetail, "retrieve-send-exception")) {
        return JoinDisplayParts(" | ", {"Retrieve send exception", status});
    }
    if (HasCode(r.FailureDetail, "retrieve-response-failed")) {
        if (IsRemoteRetrieveZeroReceivedSuboperationFailure(result)) {
            return JoinDisplayParts(" | ", {"Remote source could not deliver this queryable instance",
                                            "No DICOM instance was received locally", status});
        }
        return JoinDisplayParts(" | ", {"Remote retrieve response failed", status});
    }
    return JoinDisplayParts(" | ", {Norm(r.FailureDetail), r.SourceResolutionDetail, status});
}

std::string ConfigPage::DescribeRemoteRetrieveDisposition(const RemoteDicomRetrieveResult* result) {
    if (!result) return "No remote retrieve run yet.";
    const auto& r = *result;
    const int32_t skipped = r.SkippedAlreadySavedInstanceCount;
    const int32_t registered = r.RegisteredInstanceCount;
    const int32_t accepted = r.AcceptedInstanceCount;
    if (IsRemoteRetrieveRetainedRestoreResult(result)) {
        return accepted > 0
                   ? "No network C-GET was needed; the retained local DICOM copy was restored into Talvane / Corlane."
                   : "No network C-GET was needed; the target is retained locally and can be restored with Accept "
                     "Retrieved.";
    }
    if (!r.Attempted) return "No remote retrieve was attempted.";
    if (r.Succeeded) {
        if (skipped > 0 && registered == 0) {
            return "All retrieved SOPs were already saved locally; duplicate save/import was skipped.";
        }
        if (accepted > 0) {
            return skipped == 0 ? "Retained locally and accepted into the Talvane / Corlane pipeline."
                                : "New instances retained and accepted; already-saved SOPs were skipped.";
        }
        return skipped == 0 ? "Retained locally only. Click Accept Retrieved, or enable auto accept, to import/upload."
                            : "New instances retained locally; already-saved SOPs were skipped.";
    }
    if (IsAllDuplicateSafeRemoteRetrieve(result)) {
        return "All received SOPs were already saved locally; duplicate save/import/upload was skipped.";
    }
    if (HasCode(r.FailureDetail, "retained-conflict-quarantined")) {
        return "Conflict quarantined. Existing retained instance preserved; nothing imported/uploaded.";
    }
    if (registered > 0) return "Retained locally. Use Accept Retrieved, or enable auto accept, to import/upload.";
    if (IsRemoteRetrieveZeroReceivedSuboperationFailure(result)) {
        return "Remote source could not deliver this queryable instance. Nothing was received locally, retained, "
               "imported, or uploaded.";
    }
    return "Nothing retained locally; nothing imported/uploaded.";
}

std::string ConfigPage::DescribeRemoteRetrievedInstanceStatus(const RemoteDicomRetrievedInstance* instance) {
    if (!instance) return "Unknown retrieve instance";
    const auto& i = *instance;
    if (i.AlreadyPresentInTalvane) {
        return JoinDisplayParts(" | ", {"Already present in Talvane / Corlane", "Retained local copy preserved",
                                        "Duplicate import/upload skipped"});
    }
    if (i.Registered) {
        return JoinDisplayParts(" | ", {"Retained locally in DICOM repository/index",
                                        "Talvane patient/gallery import: not performed",
                                        "Corlane cloud upload: not performed",
                                        "Cloud state: " + Norm(i.CloudOriginalState).value_or("unknown")});
    }
    if (i.SkippedBecauseAlreadySaved) {
        return JoinDisplayParts(" | ", {"Already saved locally; skipped duplicate save", "Existing retained copy preserved",
                                        "Talvane import/upload not repeated"});
    }
    if (HasCode(i.FailureDetail, "retained-conflict-quarantined")) {
        return "Conflicting retained instance quarantined; existing local retained copy was preserved and no cloud "
               "upload/import was performed";
    }
    if (HasCode(i.FailureDetail, "missing-received-file")) return "Retrieve did not provide a file";
    if (HasCode(i.FailureDetail, "missing-record")) return "Incoming file was incomplete and was quarantined";
    if (HasCode(i.FailureDetail, "registration-exception")) return "Retained repository registration threw an exception";
    return JoinDisplayParts(" | ", {"Registration failed", i.FailureDetail});
}

std::string ConfigPage::DescribeRemoteRetrievedInstanceArtifactPath(const RemoteDicomRetrievedInstance* instance) {
    if (!instance) return "";
    const auto& i = *instance;
    const Opt file = Norm(i.RetainedFilePath);
    const Opt kind = Norm(i.RetainedSourceKind);
    if (i.Registered) {
        const Opt app = Norm(i.AppImageId);
        return JoinDisplayParts(" | ", {file ? Opt("Retained file: " + *file) : std::nullopt,
                                        kind ? Opt("Source: " + *kind) : std::nullopt,
                                        app ? "App image ID: " + *app : std::string("App image ID: none")});
    }
    if (i.SkippedBecauseAlreadySaved) {
        const Opt hash = TruncateForDisplay(i.LocalContentSha256, 12);
        return JoinDisplayParts(" | ", {file ? Opt("Existing retained file: " + *file) : std::nullopt,
                                        kind ? Opt("Source: " + *kind) : std::nullopt,
                                        hash ? Opt("Hash: " + *hash) : std::nullopt});
    }
    const Opt artifact = Norm(i.FailureArtifactPath);
    return artifact ? "Failure/quarantine artifact: " + *artifact : std::string();
}

std::string ConfigPage::DescribeRemoteRetrievedInstanceAcceptance(const RemoteDicomRetrievedInstance* instance) {
    if (!instance) return "Accept: unknown";
    const auto& i = *instance;
    if (i.AcceptedIntoTalvane) return "Accept: imported into Talvane / Corlane pipeline";
    if (i.AlreadyPresentInTalvane) return "Accept: skipped because this SOP is already present in Talvane / Corlane";
    if (i.SkippedBecauseAlreadySaved) return "Accept: skipped because this SOP is already saved locally";
    if (i.AcceptanceAttempted) return "Accept: failed or deferred | " + Norm(i.AcceptanceDetail).value_or("unknown");
    if (i.Registered) return "Accept: pending operator/manual policy";
    return "Accept: unavailable";
}

std::shared_ptr<FrameworkElement> ConfigPage::BuildRemoteRetrievedRow(const RetrievedRowPtr& row) {
    auto panel = std::make_shared<StackPanel>();
    panel->Margin(Thickness{0, 2, 0, 2});
    const auto line = [&panel](const Opt& text, double size, uint32_t argb) {
        auto block = std::make_shared<TextBlock>();
        block->FontSize(size);
        block->Foreground(SolidColorBrush(Color::FromArgb(argb)));
        block->Text(text.value_or(""));
        panel->Append(block);
    };
    line(JoinDisplayParts(" | ", {row->SopInstanceUid, row->AcceptanceSummary}), 13, 0xFF1A202C);
    line(row->StatusSummary, 11, 0xFF4A5568);
    line(JoinDisplayParts(" | ", {row->SeriesSummary, row->ArtifactPathSummary}), 11, 0xFF718096);
    return panel;
}

void ConfigPage::ApplyRemoteRetrieveResponse(std::shared_ptr<RemoteDicomRetrieveResult> result) {
    mLastRemoteRetrieveResponse = result;
    std::vector<RetrievedRowPtr> rows;
    if (result) {
        for (const auto& instance : result->Instances) {
            if (IsEmptyInstance(instance)) continue;
            auto row = std::make_shared<RemoteDicomRetrievedInstancePanelRow>();
            row->SopInstanceUid = Blank(instance.SopInstanceUid) ? Opt("Unknown SOP Instance UID") : instance.SopInstanceUid;
            row->SeriesSummary = JoinDisplayParts(" | ", {instance.SeriesInstanceUid, instance.StudyInstanceUid});
            row->StatusSummary = DescribeRemoteRetrievedInstanceStatus(&instance);
            row->ArtifactPathSummary = DescribeRemoteRetrievedInstanceArtifactPath(&instance);
            row->AcceptanceSummary = DescribeRemoteRetrievedInstanceAcceptance(&instance);
            rows.push_back(std::move(row));
        }
    }
    if (listViewRemoteScuRetrievedInstances) {
        listViewRemoteScuRetrievedInstances->SetItemsSource<RetrievedRowPtr>(
            std::make_shared<ObservableCollection<RetrievedRowPtr>>(std::move(rows)),
            [this](const RetrievedRowPtr& row) { return BuildRemoteRetrievedRow(row); });
    }
    if (txtRemoteScuRetrieveDisposition) SetConsoleText(txtRemoteScuRetrieveDisposition, DescribeRemoteRetrieveDisposition(result.get()));
    if (txtRemoteScuRetrieveSummary) {
        if (!result) {
            SetConsoleText(txtRemoteScuRetrieveSummary, "No remote retrieve run yet.");
        } else {
            const auto& r = *result;
            SetConsoleText(txtRemoteScuRetrieveSummary, 
                "Retrieve attempted: " + Flag(r.Attempted) + ". Succeeded: " + Flag(r.Succeeded) +
                ". Outcome: " + DescribeRemoteRetrieveFailure(result.get()) +
                ". Received: " + Count(r.ReceivedInstanceCount) + ". New retained: " + Count(r.RegisteredInstanceCount) +
                ". Skipped saved: " + Count(r.SkippedAlreadySavedInstanceCount) +
                ". Accepted: " + Count(r.AcceptedInstanceCount) + ". Audit: " + AuditLocation(result.get()) + ".");
        }
    }
    // While a console command runs the button stays off; the guard sets it when the command ends.
    if (btnRemoteScuAcceptRetrieved) {
        btnRemoteScuAcceptRetrieved->IsEnabled(mRemoteQueryRetrieveButtonsEnabled && HasAcceptableRemoteRetrieveInstances());
    }
}

} // namespace TalWinRT
