#include "dicomhub/remote/RemoteDicomQueryRetrieveService.h"

#include "appcore/App.h"
#include "appcore/AppFolders.h"
#include "dicomhub/remote/RemoteDicomServiceText.h"
#include "dicomhub/repository/LocalDicomIndexStore.h"
#include "dicomhub/repository/LocalDicomIncomingInstance.h"
#include "dicomhub/repository/LocalDicomIntakeFiles.h"
#include "dicomhub/repository/LocalDicomReceiveSink.h"
#include "dicomhub/repository/LocalDicomRegistrationGroup.h"
#include "dicomhub/repository/LocalDicomRepositoryService.h"
#include "dicomhub/repository/LocalDicomRetainedCopy.h"
#include "dicomhub/settings/DicomConfigService.h"
#include "extraction/DicomReceiveAcceptanceCatalog.h"
#include "platform/imaging/DicomCheckedRead.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/Guid.h"
#include "platform/runtime/RandomBytes.h"
#include "platform/storage/ApplicationData.h"
#include "platform/storage/StorageFolder.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmnet/dimse.h>

#include <fcntl.h>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <future>
#include <set>
#include <system_error>
#include <utility>

namespace fs = std::filesystem;

namespace TalWinRT {

namespace {

using RemoteDicomText::EqualsIgnoringCase;
using RemoteDicomText::Lower;
using RemoteDicomText::OrNone;
using Service = RemoteDicomQueryRetrieveService;

constexpr const char* SourceKindRemoteGet = "remote-get";
// New instances are flushed and indexed together, a flush of the file system for a group
// of this many or this many bytes: what a crash may take is bounded, and a full group
// commits while the next one fills, which leaves the end of a retrieve a small one.
constexpr size_t RegistrationGroupSize = 64;
constexpr int64_t RegistrationGroupBytes = int64_t{128} << 20;

bool IsPendingStatus(uint16_t s) { return s == 0xFF00 || s == 0xFF01; }

std::string NewDerivedUid() {
    unsigned char bytes[16];
    Platform::Security::RandomBytes::Fill(bytes, sizeof bytes);
    // A random (version 4) UUID, written in decimal under the UUID root.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    unsigned __int128 value = 0;
    for (unsigned char b : bytes) {
        value = (value << 8) | b;
    }
    std::string digits;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
        value /= 10;
    } while (value != 0);
    return "2.25." + digits;
}

std::optional<std::string> FromText(const std::optional<std::string>& s) { return Service::NormalizeText(s); }
std::optional<std::string> FromText(const std::string& s) { return Service::NormalizeText(s); }

// What the index row of a just registered instance says about it.
void FillFromRetainedRow(RemoteDicomRetrievedInstance& r) {
    const auto row = LocalDicomIndexStore::Instance()->TryGetInstanceSharedAsync(r.SopInstanceUid);
    if (row) {
        r.RetainedFilePath = FromText(row->FilePath);
        r.RetainedSourceKind = FromText(row->SourceKind);
        r.AppImageId = FromText(row->AppImageId);
        r.CloudOriginalState = FromText(row->CloudOriginalState);
    }
}

} // namespace

// ================================================================ plan and request

std::optional<std::string> RemoteDicomQueryRetrieveService::ValidateRetrieveCriteria(
    const RemoteDicomRetrieveCriteria& c) {
    if (!NormalizeText(c.SourceAETitle)) return std::string("missing-source-ae-title");
    if (!NormalizeText(c.StudyInstanceUid)) return std::string("missing-study-instance-uid");
    if (NormalizeText(c.SopInstanceUid) && !NormalizeText(c.SeriesInstanceUid)) {
        return std::string("missing-series-instance-uid");
    }
    return std::nullopt;
}

std::unique_ptr<DcmDataset> RemoteDicomQueryRetrieveService::BuildRetrieveRequest(const RemoteDicomRetrieveCriteria& c) {
    auto d = std::make_unique<DcmDataset>();
    const auto study = NormalizeText(c.StudyInstanceUid).value_or("");
    const auto series = NormalizeText(c.SeriesInstanceUid);
    const auto sop = NormalizeText(c.SopInstanceUid);
    if (sop) {
        d->putAndInsertString(DCM_QueryRetrieveLevel, "IMAGE");
        d->putAndInsertString(DCM_StudyInstanceUID, study.c_str());
        d->putAndInsertString(DCM_SeriesInstanceUID, series.value_or("").c_str());
        d->putAndInsertString(DCM_SOPInstanceUID, sop->c_str());
    } else if (series) {
        d->putAndInsertString(DCM_QueryRetrieveLevel, "SERIES");
        d->putAndInsertString(DCM_StudyInstanceUID, study.c_str());
        d->putAndInsertString(DCM_SeriesInstanceUID, series->c_str());
    } else {
        d->putAndInsertString(DCM_QueryRetrieveLevel, "STUDY");
        d->putAndInsertString(DCM_StudyInstanceUID, study.c_str());
    }
    return d;
}

std::vector<std::string> RemoteDicomQueryRetrieveService::GetNormalizedExpectedSopClassUids(
    const RemoteDicomRetrieveCriteria& c) {
    std::vector<std::string> out;
    std::set<std::string> seen;
    for (const auto& raw : c.ExpectedSopClassUids) {
        const auto uid = NormalizeText(raw);
        if (uid && seen.insert(Lower(*uid)).second) {
            out.push_back(*uid);
        }
    }
    return out;
}

std::optional<std::string> RemoteDicomQueryRetrieveService::TryParseDicomUid(const std::optional<std::string>& uid) {
    const auto u = NormalizeText(uid);
    if (!u || u->size() > 64) {
        return std::nullopt;
    }
    // Digits in components joined by single dots, no leading zero in a component.
    bool componentStart = true;
    for (size_t i = 0; i < u->size(); ++i) {
        const char ch = (*u)[i];
        if (ch == '.') {
            if (componentStart) return std::nullopt;
            componentStart = true;
        } else if (ch >= '0' && ch <= '9') {
            if (componentStart && ch == '0' && i + 1 < u->size() && (*u)[i + 1] != '.') return std::nullopt;
            componentStart = false;
        } else {
            return std::nullopt;
        }
    }
    return componentStart ? std::nullopt : u;
}

std::vector<Service::ProposedContext> RemoteDicomQueryRetrieveService::BuildImageCategoryRetrieveStorePresentationContexts() {
    std::vector<ProposedContext> out;
    std::set<std::string> present;
    for (const auto& uid : ImageStorageSopClassUids()) {
        out.push_back({uid, AcceptedRetrieveStoreTransferSyntaxes, true});
        present.insert(Lower(uid));
    }
    for (const auto& extra : DicomReceiveAcceptanceCatalog::GetSupplementalStorageSopClasses()) {
        const auto uid = NormalizeText(extra.UID);
        if (uid && present.insert(Lower(*uid)).second) {
            out.push_back({*uid, AcceptedRetrieveStoreTransferSyntaxes, true});
        }
    }
    return out;
}

std::vector<Service::ProposedContext> RemoteDicomQueryRetrieveService::BuildRetrieveStorePresentationContexts(
    const RemoteDicomRetrieveCriteria& c) {
    const auto expected = GetNormalizedExpectedSopClassUids(c);
    const size_t t = AcceptedRetrieveStoreTransferSyntaxes.size();
    if (expected.empty()) {
        return BuildImageCategoryRetrieveStorePresentationContexts();
    }
    std::vector<ProposedContext> out;
    const bool single = expected.size() * t <= static_cast<size_t>(MaxTargetedRetrieveStorePresentationContexts);
    for (const auto& raw : expected) {
        const auto uid = TryParseDicomUid(raw);
        if (!uid) {
            continue;
        }
        if (single) {
            for (const auto& ts : AcceptedRetrieveStoreTransferSyntaxes) {
                out.push_back({*uid, {ts}, true});
            }
        } else {
            out.push_back({*uid, AcceptedRetrieveStoreTransferSyntaxes, true});
        }
    }
    return out.empty() ? BuildImageCategoryRetrieveStorePresentationContexts() : out;
}

std::string RemoteDicomQueryRetrieveService::BuildRetrieveStorePresentationContextPlanSummary(
    const RemoteDicomRetrieveCriteria& c, const std::vector<ProposedContext>* contexts) {
    const auto expected = GetNormalizedExpectedSopClassUids(c);
    const size_t t = AcceptedRetrieveStoreTransferSyntaxes.size();
    const char* plan = expected.empty() ? "image-category-grouped"
                       : expected.size() * t <= static_cast<size_t>(MaxTargetedRetrieveStorePresentationContexts)
                           ? "expected-sop-class-single-transfer-syntax"
                           : "expected-sop-class-grouped";
    std::string classes;
    for (const auto& e : expected) {
        classes += (classes.empty() ? "" : ",") + e;
    }
    return fmt::format("storageContextPlan={} expectedSopClasses={} storageContextCount={} transferSyntaxCount={}", plan,
                       classes.empty() ? "(none)" : classes, contexts ? contexts->size() : 0, t);
}

// ================================================================ staging

std::string RemoteDicomQueryRetrieveService::SanitizePathToken(const std::optional<std::string>& value) {
    const auto v = NormalizeText(value);
    if (!v) {
        return "item";
    }
    std::string out;
    for (const char ch : *v) {
        const auto u = static_cast<unsigned char>(ch);
        // Bytes of multi-byte UTF-8 sequences are letters of other scripts here; none of
        // them can be a path separator.
        out += (std::isalnum(u) || ch == '.' || u >= 0x80) ? ch : '-';
    }
    const auto b = out.find_first_not_of('-');
    if (b == std::string::npos) {
        return "item";
    }
    out = out.substr(b, out.find_last_not_of('-') - b + 1);
    return out.empty() ? "item" : out;
}

std::string RemoteDicomQueryRetrieveService::BuildStagingFileName(const std::optional<std::string>& sopInstanceUid) {
    return SanitizePathToken(sopInstanceUid) + ".dcm";
}

fs::path RemoteDicomQueryRetrieveService::GetUniqueStageFilePath(const fs::path& folderPath, const std::string& fileName) {
    fs::path candidate = folderPath / fileName;
    const fs::path name(fileName);
    const std::string stem = name.stem().string();
    const std::string ext = name.extension().string();
    std::error_code ec;
    for (int counter = 1; fs::exists(candidate, ec); ++counter) {
        candidate = folderPath / (stem + "-" + std::to_string(counter) + ext);
    }
    return candidate;
}

fs::path RemoteDicomQueryRetrieveService::EnsureDicomStoreTempFolderAsync() {
    if (const auto cached = App::aDicomStoreTempFolder.Get()) {
        return *cached;
    }
    const auto paths = AppFolders::PathsUnder(Platform::Storage::ApplicationData::LocalFolderPath());
    fs::create_directories(paths.DicomTemp);
    App::aDicomStoreFolder = std::optional<fs::path>(paths.DicomStore);
    App::aDicomStoreTempFolder = std::optional<fs::path>(paths.DicomTemp);
    return paths.DicomTemp;
}

fs::path RemoteDicomQueryRetrieveService::CreateRemoteGetStagingFolderAsync(
    const Entities::DicomRemoteApplicationEntity& source) {
    const auto now = std::chrono::floor<std::chrono::seconds>(Platform::Runtime::Clock::Current()->UtcNow());
    const std::string name = fmt::format("remote-get-{:%Y%m%d%H%M%S}-{}", now, SanitizePathToken(source.AETitle));
    return Platform::Storage::StorageFolder(EnsureDicomStoreTempFolderAsync())
        .CreateFolderAsync(name, Platform::Storage::CreationCollisionOption::GenerateUniqueName)
        .Path();
}

void RemoteDicomQueryRetrieveService::TryDeleteStorageFileAsync(const fs::path& file) {
    std::error_code ec;
    fs::remove(file, ec);
}

// ================================================================ one received object

RemoteDicomRetrievedInstance RemoteDicomQueryRetrieveService::CaptureAndRegisterRetrievedInstanceAsync(
    const std::optional<std::string>& sourceAETitle, const std::optional<std::string>& affectedSopInstanceUid,
    const fs::path& received, LocalDicomIncomingInstance& incoming, LocalDicomRegistrationGroup& group, bool& pending) {
    pending = false;
    RemoteDicomRetrievedInstance r;
    DcmDataset* dataset = &incoming.Copy().Dataset();
    std::string sop = NormalizeText(affectedSopInstanceUid)
                          .value_or(GetOptionalDatasetValue(dataset, DCM_SOPInstanceUID).value_or(std::string()));
    if (sop.empty()) {
        sop = NewDerivedUid();
    }
    r.SopInstanceUid = sop;
    r.StudyInstanceUid = GetOptionalDatasetValue(dataset, DCM_StudyInstanceUID);
    r.SeriesInstanceUid = GetOptionalDatasetValue(dataset, DCM_SeriesInstanceUID);
    // The received file, in the repository's receive folder, is staged as it is (a second
    // name of its bytes) when it holds the retained form, the usual case; otherwise the
    // retained form is written beside it. It is written back with the rest of its group by
    // the group's commit, which flushes them all before any row names them; a crash's
    // leftovers there are the start-up repair's.
    const fs::path& staged = received;

    const std::string workingName = NormalizeText(sourceAETitle).value_or(SourceKindRemoteGet);
    auto repository = LocalDicomRepositoryService::Instance();
    const auto preflight =
        repository->TryEvaluateIncomingCachedDicomAsync(staged, workingName, std::string(SourceKindRemoteGet), incoming);
    if (!preflight.ContinueProcessing) {
        const std::string outcome = FromText(preflight.Outcome).value_or("retained-preflight-stopped");
        const std::string stoppedSop = FromText(preflight.SopInstanceUid).value_or(sop);
        const auto row = TryGetLocalRetainedRecordAsync(stoppedSop);
        const bool duplicate = EqualsIgnoringCase(outcome, "retained-duplicate-skipped");
        r.SopInstanceUid = stoppedSop;
        if (!r.StudyInstanceUid && row) r.StudyInstanceUid = FromText(row->StudyInstanceUid);
        if (!r.SeriesInstanceUid && row) r.SeriesInstanceUid = FromText(row->SeriesInstanceUid);
        r.FailureDetail = duplicate ? std::nullopt : std::optional<std::string>(outcome);
        r.FailureArtifactPath = FromText(preflight.QuarantinePath);
        r.RetainedFilePath = FromText(preflight.ExistingFilePath);
        if (!r.RetainedFilePath && row) r.RetainedFilePath = FromText(row->FilePath);
        if (row) {
            r.RetainedSourceKind = FromText(row->SourceKind);
            r.AppImageId = FromText(row->AppImageId);
            r.CloudOriginalState = FromText(row->CloudOriginalState);
        }
        r.AlreadySavedLocally = row.has_value() || FromText(preflight.ExistingFilePath).has_value();
        r.SkippedBecauseAlreadySaved = duplicate;
        r.LocalContentSha256 = FromText(preflight.ExistingContentHash);
        if (!r.LocalContentSha256 && row) r.LocalContentSha256 = FromText(row->ContentSha256);
        r.ExistingContentSha256 = r.LocalContentSha256;
        r.IncomingContentSha256 = FromText(preflight.IncomingContentHash);
        r.AcceptanceDetail = duplicate ? std::string("already-saved-locally") : outcome;
        return r;
    }
    r.ExistingContentSha256 = FromText(preflight.ExistingContentHash);
    r.IncomingContentSha256 = FromText(preflight.IncomingContentHash);
    if (EqualsIgnoringCase(FromText(preflight.Outcome).value_or(""),
                           LocalDicomPreflightOutcomes::RetainedDuplicateRestoredContinueImport)) {
        // A row whose file was gone: the preflight retained this copy in its place (the
        // staged form is now the retained file), so it is registered, and only the
        // acceptance is left to do.
        FillFromRetainedRow(r);
        r.Registered = true;
        return r;
    }
    const auto registration = repository->TryRegisterCachedDicomGroupedAsync(
        staged, workingName, Platform::Runtime::Guid(), std::string(SourceKindRemoteGet), incoming, group);
    if (registration.Pending) {
        // Registered or not once the group commits.
        pending = true;
        return r;
    }
    if (registration.Succeeded) {
        FillFromRetainedRow(r);
        r.Registered = true;
        return r;
    }
    r.FailureDetail = FromText(registration.FailureDetail).value_or("retained-registration-failed");
    // The staged form is not kept: the remote was told the store failed and still holds
    // the object.
    r.FailureArtifactPath = FromText(registration.QuarantinePath);
    if (const auto h = FromText(registration.ExistingContentHash)) r.ExistingContentSha256 = h;
    if (const auto h = FromText(registration.IncomingContentHash)) r.IncomingContentSha256 = h;
    return r;
}

// ================================================================ result

std::string RemoteDicomQueryRetrieveService::DetermineRetrieveFailureDetail(
    const std::vector<RemoteDicomRetrievedInstance>& instances) {
    std::vector<const RemoteDicomRetrievedInstance*> failed;
    for (const auto& i : instances) {
        if (!i.Registered && !i.SkippedBecauseAlreadySaved) {
            failed.push_back(&i);
        }
    }
    if (failed.empty()) {
        return "retained-registration-failed";
    }
    for (const auto* f : failed) {
        if (EqualsIgnoringCase(NormalizeText(f->FailureDetail), "retained-conflict-quarantined")) {
            return "retained-conflict-quarantined";
        }
    }
    for (const auto* f : failed) {
        if (const auto d = NormalizeText(f->FailureDetail)) {
            return *d;
        }
    }
    return "retained-registration-failed";
}

int32_t RemoteDicomQueryRetrieveService::CountRegisteredInstances(const std::vector<RemoteDicomRetrievedInstance>& v) {
    return static_cast<int32_t>(std::count_if(v.begin(), v.end(), [](const auto& i) { return i.Registered; }));
}
int32_t RemoteDicomQueryRetrieveService::CountSkippedAlreadySavedInstances(
    const std::vector<RemoteDicomRetrievedInstance>& v) {
    return static_cast<int32_t>(std::count_if(v.begin(), v.end(), [](const auto& i) { return i.SkippedBecauseAlreadySaved; }));
}
int32_t RemoteDicomQueryRetrieveService::CountAcceptedInstances(const std::vector<RemoteDicomRetrievedInstance>& v) {
    return static_cast<int32_t>(std::count_if(v.begin(), v.end(), [](const auto& i) { return i.AcceptedIntoTalvane; }));
}

RemoteDicomRetrieveResult RemoteDicomQueryRetrieveService::CreateRetrieveResult(
    bool attempted, bool succeeded, const std::optional<std::string>& failureDetail,
    const std::optional<std::string>& responseStatus, const std::optional<std::string>& sourceResolutionDetail,
    const std::optional<std::string>& stagingFolderPath, int32_t pendingResponseCount, int32_t completed,
    int32_t failed, int32_t warning, std::vector<RemoteDicomRetrievedInstance> instances) {
    RemoteDicomRetrieveResult r;
    r.Attempted = attempted;
    r.Succeeded = succeeded;
    r.FailureDetail = NormalizeText(failureDetail);
    r.ResponseStatus = NormalizeText(responseStatus);
    r.SourceResolutionDetail = NormalizeText(sourceResolutionDetail);
    r.StagingFolderPath = NormalizeText(stagingFolderPath);
    r.PendingResponseCount = pendingResponseCount;
    r.CompletedSubOperations = completed;
    r.FailedSubOperations = failed;
    r.WarningSubOperations = warning;
    r.ReceivedInstanceCount = static_cast<int32_t>(instances.size());
    r.RegisteredInstanceCount = CountRegisteredInstances(instances);
    r.AcceptedInstanceCount = CountAcceptedInstances(instances);
    r.SkippedAlreadySavedInstanceCount = CountSkippedAlreadySavedInstances(instances);
    r.Instances = std::move(instances);
    return r;
}

std::string RemoteDicomQueryRetrieveService::BuildRetrieveKeySummary(const RemoteDicomRetrieveCriteria* c) {
    if (!c) {
        return "(none)";
    }
    std::string out;
    const auto append = [&](const char* name, const std::optional<std::string>& value) {
        if (const auto v = NormalizeText(value)) {
            out += (out.empty() ? "" : " ") + std::string(name) + "=" + *v;
        }
    };
    append("studyInstanceUid", c->StudyInstanceUid);
    append("seriesInstanceUid", c->SeriesInstanceUid);
    append("sopInstanceUid", c->SopInstanceUid);
    return out.empty() ? "(none)" : out;
}

std::string RemoteDicomQueryRetrieveService::BuildRetrieveDiagnosticMessage(
    const std::optional<std::string>& stage, const RemoteDicomRetrieveCriteria* criteria,
    const std::optional<Entities::DicomRemoteApplicationEntity>& source,
    const std::optional<std::string>& resolutionDetail, const std::optional<std::string>& responseStatus,
    int32_t receivedCount, int32_t registeredCount, const std::optional<std::string>& detail) {
    return "stage=" + OrNone(stage) + " sourceAeTitle=" + OrNone(criteria ? criteria->SourceAETitle : std::nullopt) +
           " resolvedSource=" + DescribeRemoteApplicationEntity(source) + " resolutionDetail=" + OrNone(resolutionDetail) +
           " responseStatus=" + OrNone(responseStatus) + " retrieveKeys=" + BuildRetrieveKeySummary(criteria) +
           " receivedCount=" + std::to_string(receivedCount) + " registeredCount=" + std::to_string(registeredCount) +
           " detail=" + OrNone(detail);
}

bool RemoteDicomQueryRetrieveService::ShouldAutoAcceptRemoteRetrieve(
    const std::optional<Entities::DicomRemoteApplicationEntity>& source) {
    return source && EqualsIgnoringCase(NormalizeText(source->RetrieveAcceptPolicy), "auto");
}

// ================================================================ the retrieve

namespace {

// Whether a received object lies inside what the C-GET asked for.
bool IsRequested(const RemoteDicomRetrieveCriteria& c, DcmDataset* dataset, const std::optional<std::string>& sop) {
    const auto same = [](const std::optional<std::string>& a, const std::optional<std::string>& b) {
        return a && b && Lower(*a) == Lower(*b);
    };
    if (!same(Service::GetOptionalDatasetValue(dataset, DCM_StudyInstanceUID), Service::NormalizeText(c.StudyInstanceUid))) {
        return false;
    }
    const auto series = Service::NormalizeText(c.SeriesInstanceUid);
    if (series && !same(Service::GetOptionalDatasetValue(dataset, DCM_SeriesInstanceUID), series)) {
        return false;
    }
    const auto wantedSop = Service::NormalizeText(c.SopInstanceUid);
    return !wantedSop || same(sop, wantedSop);
}

// A sub-operation's data set as the listener takes a C-STORE's: received into a file of the
// repository's receive folder (our meta header, then the bytes as they came, hashed as they
// arrive and bounded), then checked and parsed from there with its large values left in
// the file, so that an instance costs its size on disk, not in memory. The file goes with
// the object; the staging keeps a second name of it, given once it is parsed. Until then
// it is no staged file: a parse that ends the program leaves it where the next start
// removes everything unread (the remote still holds it), so it needs no mark of a read.
struct ReceivedInstance {
    fs::path File;
    std::unique_ptr<LocalDicomIncomingInstance> Incoming;
    // Why nothing of it is kept: refused (too large, or by the check, or unreadable), or
    // not written (a full disk).
    std::string Refusal;
    int WriteErrno = 0;
    ReceivedInstance() = default;
    ReceivedInstance(const ReceivedInstance&) = delete;
    ReceivedInstance& operator=(const ReceivedInstance&) = delete;
    ~ReceivedInstance() {
        Incoming.reset();
        if (!File.empty()) {
            LocalDicomIntakeFiles::Remove(File);
        }
    }
};

// A bad condition only when the association failed.
OFCondition ReceiveInstance(T_ASC_Association* assoc, T_ASC_PresentationContextID presId,
                            const T_DIMSE_C_StoreRQ& store, ReceivedInstance& out) {
    T_ASC_PresentationContext pc;
    if (ASC_findAcceptedPresentationContext(assoc->params, presId, &pc).bad()) {
        return DIMSE_NOVALIDPRESENTATIONCONTEXTID;
    }
    auto& files = LocalDicomIntakeFiles::Current();
    int fd = -1;
    int writeErrno = 0;
    try {
        const fs::path folder = LocalDicomRepositoryService::ReceiveFolderPath();
        fs::create_directories(folder);
        out.File = folder / (Platform::Runtime::Guid::NewGuid().ToStringN() + ".partial");
        fd = files.Open(out.File.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        writeErrno = fd < 0 ? errno : 0;
    } catch (const fs::filesystem_error& ex) {
        writeErrno = ex.code().value() ? ex.code().value() : EIO;
    }
    if (fd < 0) {
        out.File.clear();
    }
    // Without a file the bytes are still read off the association, and the store answered.
    // Nothing is handed to the device while the data set arrives: the group's commit, on a
    // thread of its own, writes back and flushes the group's files together, where a start
    // of write-back from this thread every few pages would submit them here, between the
    // remote's sub-operations, and this road waits for each sub-operation in turn.
    LocalDicomReceiveSink sink(fd, static_cast<int64_t>(Platform::Imaging::kMaxReceivedInstanceBytes), false);
    OFCondition cond = EC_Normal;
    {
        LocalDicomReceiveStream stream(&sink);
        if (fd >= 0) {
            LocalDicomRetainedCopy::WriteFileMetaHeader(stream, store.AffectedSOPClassUID,
                                                        store.AffectedSOPInstanceUID, pc.acceptedTransferSyntax);
        }
        T_ASC_PresentationContextID dataPresId = 0;
        cond = DIMSE_receiveDataSetInFile(assoc, DIMSE_NONBLOCKING, RemoteDicomAssociation::DimseTimeoutSeconds,
                                          &dataPresId, &stream, nullptr, nullptr);
        stream.flush();
    }
    if (fd >= 0) {
        writeErrno = sink.Errno();
        if (files.Close(fd) != 0 && writeErrno == 0) {
            writeErrno = errno;
        }
    }
    if (cond.bad()) {
        return cond;
    }
    if (sink.TooLarge()) {
        out.Refusal = "refused before parsing: a data set larger than " +
                      std::to_string(Platform::Imaging::kMaxReceivedInstanceBytes >> 20) + " MiB";
        return EC_Normal;
    }
    if (writeErrno != 0) {
        out.WriteErrno = writeErrno;
        return EC_Normal;
    }
    try {
        out.Incoming = std::make_unique<LocalDicomIncomingInstance>(out.File, LocalDicomRetainedCopy::Load::Lazy);
        out.Incoming->SetReceivedForm(out.File, sink.Hash());
    } catch (const std::runtime_error& ex) {
        // Refused by the check before any parse, or not DICOM that can be read.
        out.Incoming.reset();
        out.Refusal = ex.what();
    }
    return EC_Normal;
}

} // namespace

RemoteDicomRetrieveResult RemoteDicomQueryRetrieveService::RetrieveAsync(const RemoteDicomRetrieveCriteria* criteria) {
    if (!criteria) {
        throw std::invalid_argument("criteria");
    }
    const auto& c = *criteria;
    if (const auto refusal = ValidateRetrieveCriteria(c)) {
        return AttachRetrieveAuditAsync(c, std::nullopt,
                                        CreateRetrieveResult(false, false, refusal, std::nullopt, std::nullopt,
                                                             std::nullopt, 0, 0, 0, 0, {}));
    }
    std::optional<Entities::DicomRemoteApplicationEntity> source;
    std::string resolution;
    if (!DicomConfigService::TryResolveEnabledDicomRemoteRetrieveSource(c.SourceAETitle, source, resolution) || !source) {
        App::AppendSupportDiagnosticAsync(LogCategory, BuildRetrieveDiagnosticMessage("retrieve-rejected", &c, std::nullopt,
                                                                                      resolution, std::nullopt, 0, 0,
                                                                                      resolution));
        return AttachRetrieveAuditAsync(c, std::nullopt,
                                        CreateRetrieveResult(false, false, "source-resolution-failed", std::nullopt,
                                                             resolution, std::nullopt, 0, 0, 0, 0, {}));
    }
    // The start-up repair takes what it finds in the repository's staging folder for a
    // crash's leftovers: it has run before the first retained form is staged there.
    LocalDicomRepositoryService::Instance()->RepairInterruptedRegistrationsAsync();
    const fs::path staging = CreateRemoteGetStagingFolderAsync(*source);
    // Every received object leaves the folder (retained, quarantined or refused) before the
    // retrieve ends; the folder goes with its end, however it ends.
    struct StagingRemoval {
        fs::path Folder;
        ~StagingRemoval() {
            std::error_code ec;
            fs::remove_all(Folder, ec);
        }
    } stagingRemoval{staging};
    const auto storeContexts = BuildRetrieveStorePresentationContexts(c);
    App::AppendSupportDiagnosticAsync(
        LogCategory, BuildRetrieveDiagnosticMessage(
                         "retrieve-start", &c, source, resolution, std::nullopt, 0, 0,
                         staging.string() + " | " + BuildRetrieveStorePresentationContextPlanSummary(c, &storeContexts)));

    struct GetResponse {
        uint16_t Status = 0;
        std::optional<std::string> ErrorComment;
        int32_t Completed = 0, Failed = 0, Warning = 0;
    };
    std::vector<GetResponse> responses;
    std::vector<RemoteDicomRetrievedInstance> instances;
    std::exception_ptr failure;
    // New instances are registered in groups: their retained forms flushed together, their
    // rows committed together. A full group commits on a thread of its own while the next
    // one fills, so that its flush costs the retrieve no wait. What a group registered
    // counts only once the last flush below has made it durable; a crash before that loses
    // only what was not reported.
    using GroupedRegistrations = std::vector<LocalDicomRepositoryService::GroupedRegistration>;
    auto group = std::make_unique<LocalDicomRegistrationGroup>();
    std::vector<size_t> pendingSlots; // the instances waiting in the group, in its order
    std::vector<size_t> groupedSlots; // the instances a group registered
    struct Commit {
        std::unique_ptr<LocalDicomRegistrationGroup> Group;
        std::vector<size_t> Slots;
        std::set<std::string> SopInstanceUids;
        std::future<GroupedRegistrations> Done; // destroyed first: waits for the commit
    };
    std::optional<Commit> committing;
    const auto apply = [&](const std::vector<size_t>& waiting, const GroupedRegistrations& committed) {
        for (size_t i = 0; i < committed.size() && i < waiting.size(); ++i) {
            auto& r = instances[waiting[i]];
            const auto& registration = committed[i].Result;
            if (registration.Succeeded) {
                r.Registered = true;
                groupedSlots.push_back(waiting[i]);
                try {
                    FillFromRetainedRow(r);
                } catch (const std::exception& ex) {
                    r.RetainedFilePath = registration.RetainedFile.string();
                    r.RetainedSourceKind = SourceKindRemoteGet;
                    App::AppendSupportDiagnosticAsync(LogCategory, "stage=retrieve-instance-row-unread sopInstanceUid=" +
                                                                       OrNone(r.SopInstanceUid), &ex);
                }
                continue;
            }
            r.FailureDetail = FromText(registration.FailureDetail).value_or("retained-registration-failed");
            r.FailureArtifactPath = FromText(registration.QuarantinePath);
            if (const auto h = FromText(registration.ExistingContentHash)) r.ExistingContentSha256 = h;
        }
    };
    // Waits for the group committing in the background and records its outcome.
    const auto finishCommitting = [&] {
        if (!committing) {
            return;
        }
        Commit k = std::move(*committing);
        committing.reset();
        try {
            apply(k.Slots, k.Done.get());
        } catch (const std::exception& ex) {
            App::AppendSupportDiagnosticAsync(LogCategory, "stage=retrieve-register-error detail=registration-exception",
                                              &ex);
            for (const size_t slot : k.Slots) {
                instances[slot].FailureDetail = LocalDicomRegistrationFailures::RegistrationException;
            }
        }
    };
    const auto commitGroup = [&](bool inBackground) {
        finishCommitting();
        if (group->Empty()) {
            return;
        }
        Commit k;
        k.Group = std::exchange(group, std::make_unique<LocalDicomRegistrationGroup>());
        k.Slots = std::exchange(pendingSlots, {});
        auto repository = LocalDicomRepositoryService::Instance();
        LocalDicomRegistrationGroup* g = k.Group.get();
        if (inBackground) {
            k.SopInstanceUids = g->SopInstanceUids();
            try {
                k.Done = std::async(std::launch::async,
                                    [repository, g] { return repository->CommitRegistrationGroupAsync(*g); });
                committing = std::move(k);
                return;
            } catch (const std::system_error&) {
                // No thread to be had: committed here.
            }
        }
        apply(k.Slots, repository->CommitRegistrationGroupAsync(*g));
    };
    // Whether a registration of the instance waits in a group not yet committed.
    const auto awaitsCommit = [&](const std::optional<std::string>& sop) {
        return sop && (group->Contains(*sop) || (committing && committing->SopInstanceUids.count(*sop) != 0));
    };
    try {
        RemoteDicomAssociation::Target target;
        target.CallingAETitle = GetLocalAETitleAsync();
        target.CalledAETitle = source->AETitle.value_or("");
        target.Host = NormalizeText(source->Host).value_or("");
        target.Port = source->Port;
        target.UseTls = source->UseTls;
        target.Trust = DicomPeerTlsTrust::Of(&*source);
        std::vector<ProposedContext> contexts;
        contexts.push_back({StudyRootGetSopClassUid, {"1.2.840.10008.1.2"}, false});
        contexts.insert(contexts.end(), storeContexts.begin(), storeContexts.end());
        std::optional<std::string> rejection;
        auto association = RemoteDicomAssociation::Open(target, contexts, rejection);
        if (!association) {
            throw RemoteDicomAssociationError("Association rejected: " + rejection.value_or("no detail"));
        }
        const unsigned char getContext = association->AcceptedContextId(StudyRootGetSopClassUid);
        if (getContext == 0) {
            throw RemoteDicomAssociationError("The remote accepted no Study Root GET context");
        }
        T_ASC_Association* assoc = association->Raw();
        auto identifier = BuildRetrieveRequest(c);
        T_DIMSE_Message request{};
        request.CommandField = DIMSE_C_GET_RQ;
        T_DIMSE_C_GetRQ& get = request.msg.CGetRQ;
        get.MessageID = assoc->nextMsgID++;
        OFStandard::strlcpy(get.AffectedSOPClassUID, StudyRootGetSopClassUid, sizeof get.AffectedSOPClassUID);
        get.Priority = DIMSE_PRIORITY_MEDIUM;
        get.DataSetType = DIMSE_DATASET_PRESENT;
        OFCondition cond =
            DIMSE_sendMessageUsingMemoryData(assoc, getContext, &request, nullptr, identifier.get(), nullptr, nullptr);
        if (cond.bad()) {
            throw RemoteDicomAssociationError(cond.text());
        }
        // One operation at a time: the remote's C-STORE sub-operations, each answered,
        // until the final C-GET response, within the operation's bound (a peer that answers
        // just inside the DIMSE time-out would otherwise hold the association without end).
        const auto deadline = std::chrono::steady_clock::now() + OperationTimeBound();
        for (;;) {
            const PeerWait wait = AwaitPeerMessage(assoc, deadline);
            if (wait != PeerWait::Ready) {
                throw RemoteDicomAssociationError(wait == PeerWait::Stopped ? "The retrieve was stopped."
                                                                            : "The retrieve outlasted its time bound.");
            }
            T_DIMSE_Message msg{};
            T_ASC_PresentationContextID presId = 0;
            DcmDataset* statusDetail = nullptr;
            cond = DIMSE_receiveCommand(assoc, DIMSE_NONBLOCKING, ReceiveSeconds(deadline), &presId, &msg,
                                        &statusDetail);
            std::unique_ptr<DcmDataset> detail(statusDetail);
            if (cond.bad()) {
                throw RemoteDicomAssociationError(cond.text());
            }
            if (msg.CommandField == DIMSE_C_GET_RSP) {
                const T_DIMSE_C_GetRSP& rsp = msg.msg.CGetRSP;
                GetResponse r;
                r.Status = rsp.DimseStatus;
                if (detail) {
                    r.ErrorComment = GetOptionalDatasetValue(detail.get(), DCM_ErrorComment);
                }
                if (rsp.opts & O_GET_NUMBEROFCOMPLETEDSUBOPERATIONS) r.Completed = rsp.NumberOfCompletedSubOperations;
                if (rsp.opts & O_GET_NUMBEROFFAILEDSUBOPERATIONS) r.Failed = rsp.NumberOfFailedSubOperations;
                if (rsp.opts & O_GET_NUMBEROFWARNINGSUBOPERATIONS) r.Warning = rsp.NumberOfWarningSubOperations;
                if (rsp.DataSetType != DIMSE_DATASET_NULL) {
                    // Not read: only passed over, so nothing in it is parsed.
                    DIC_UL bytes = 0, pdvs = 0;
                    DIMSE_ignoreDataSet(assoc, DIMSE_NONBLOCKING, RemoteDicomAssociation::DimseTimeoutSeconds, &bytes,
                                        &pdvs);
                }
                responses.push_back(r);
                if (!IsPendingStatus(r.Status)) {
                    break;
                }
                continue;
            }
            if (msg.CommandField != DIMSE_C_STORE_RQ) {
                throw RemoteDicomAssociationError("The remote sent a message other than C-STORE or C-GET-RSP");
            }
            T_DIMSE_C_StoreRQ& store = msg.msg.CStoreRQ;
            ReceivedInstance received;
            cond = ReceiveInstance(assoc, presId, store, received);
            if (cond.bad()) {
                throw RemoteDicomAssociationError(cond.text());
            }
            const bool refused = !received.Refusal.empty();
            DcmDataset* dataset = received.Incoming ? &received.Incoming->Copy().Dataset() : nullptr;
            const std::optional<std::string> affected = NormalizeText(std::string(store.AffectedSOPInstanceUID));
            const std::optional<std::string> dataSetSop = GetOptionalDatasetValue(dataset, DCM_SOPInstanceUID);
            // A second copy of an instance waiting in the group is judged against the first
            // one's row, so the group is committed first.
            if (awaitsCommit(affected) || awaitsCommit(dataSetSop)) {
                commitGroup(false);
            }
            RemoteDicomRetrievedInstance record;
            bool pending = false;
            // The command names what the remote says it sends and the data set is what would
            // be kept: an object whose two names differ is neither, as the listener holds too.
            const bool namesDiffer = !refused && dataset && (!affected || !dataSetSop || *affected != *dataSetSop);
            if (refused) {
                // Received whole but never parsed: answered as not understood, counted as failed.
                record.SopInstanceUid = affected;
                record.FailureDetail = "retrieved-instance-refused";
                App::AppendSupportDiagnosticAsync(LogCategory, "stage=retrieve-instance-refused sopInstanceUid=" +
                                                                   OrNone(affected) + " detail=" + received.Refusal);
            } else if (!dataset) {
                // Not written (a full disk, a failing device): the remote still holds it.
                record.SopInstanceUid = affected;
                record.FailureDetail = "retrieved-instance-capture-failed";
                App::AppendSupportDiagnosticAsync(LogCategory, "stage=retrieve-instance-error sopInstanceUid=" +
                                                                   OrNone(affected) +
                                                                   " detail=retrieved-instance-capture-failed error=" +
                                                                   std::strerror(received.WriteErrno));
            } else if (namesDiffer) {
                record.SopInstanceUid = affected ? affected : dataSetSop;
                record.FailureDetail = "sop-instance-uid-mismatch";
                App::AppendSupportDiagnosticAsync(LogCategory, "stage=retrieve-instance-refused sopInstanceUid=" +
                                                                   OrNone(affected) + " dataSetSopInstanceUid=" +
                                                                   OrNone(dataSetSop) + " detail=sop-instance-uid-mismatch");
            } else if (!IsRequested(c, dataset, affected ? affected : dataSetSop)) {
                // Another study's (or series', or instance's) object on this association is
                // not what the user asked to pull: nothing of it is kept.
                record.SopInstanceUid = affected ? affected : dataSetSop;
                record.StudyInstanceUid = GetOptionalDatasetValue(dataset, DCM_StudyInstanceUID);
                record.SeriesInstanceUid = GetOptionalDatasetValue(dataset, DCM_SeriesInstanceUID);
                record.FailureDetail = "unrequested-instance";
            } else {
                // Kept for a failure's record: the data set goes to the capture.
                const auto study = GetOptionalDatasetValue(dataset, DCM_StudyInstanceUID);
                const auto series = GetOptionalDatasetValue(dataset, DCM_SeriesInstanceUID);
                try {
                    record = CaptureAndRegisterRetrievedInstanceAsync(c.SourceAETitle, affected, received.File,
                                                                      *received.Incoming, *group, pending);
                } catch (const std::exception& ex) {
                    // The object is answered as failed and counted, never silently lost.
                    pending = false;
                    record = RemoteDicomRetrievedInstance{};
                    record.SopInstanceUid = affected ? affected : dataSetSop;
                    record.StudyInstanceUid = study;
                    record.SeriesInstanceUid = series;
                    record.FailureDetail = "retrieved-instance-capture-failed";
                    App::AppendSupportDiagnosticAsync(
                        LogCategory,
                        "stage=retrieve-instance-error sopInstanceUid=" + OrNone(record.SopInstanceUid) +
                            " detail=retrieved-instance-capture-failed",
                        &ex);
                }
            }
            T_DIMSE_C_StoreRSP rsp{};
            rsp.MessageIDBeingRespondedTo = store.MessageID;
            OFStandard::strlcpy(rsp.AffectedSOPClassUID, store.AffectedSOPClassUID, sizeof rsp.AffectedSOPClassUID);
            OFStandard::strlcpy(rsp.AffectedSOPInstanceUID, store.AffectedSOPInstanceUID,
                                sizeof rsp.AffectedSOPInstanceUID);
            rsp.opts = O_STORE_AFFECTEDSOPCLASSUID | O_STORE_AFFECTEDSOPINSTANCEUID;
            rsp.DataSetType = DIMSE_DATASET_NULL;
            rsp.DimseStatus = refused || namesDiffer ? 0xC000
                              : !dataset               ? 0xA700
                              : (record.Registered || record.SkippedBecauseAlreadySaved || pending) ? 0x0000
                                                                                                      : 0x0110;
            if (pending) {
                pendingSlots.push_back(instances.size());
            }
            instances.push_back(std::move(record));
            cond = DIMSE_sendStoreResponse(assoc, presId, &store, &rsp, nullptr);
            if (cond.bad()) {
                throw RemoteDicomAssociationError(cond.text());
            }
            // While the remote sends the next object.
            if (group->Size() >= RegistrationGroupSize || group->StagedBytes() >= RegistrationGroupBytes) {
                commitGroup(true);
            }
        }
        association->Release();
    } catch (const std::exception& ex) {
        failure = std::current_exception();
        App::AppendSupportDiagnosticAsync(
            LogCategory,
            BuildRetrieveDiagnosticMessage("retrieve-error", &c, source, resolution, std::nullopt,
                                           static_cast<int32_t>(instances.size()), CountRegisteredInstances(instances),
                                           "retrieve-send-exception"),
            &ex);
    }

    // Whatever was received is registered, however the association ended; nothing of it
    // is reported before it is durable.
    try {
        commitGroup(false);
    } catch (const std::exception& ex) {
        App::AppendSupportDiagnosticAsync(LogCategory, "stage=retrieve-register-error detail=registration-exception",
                                          &ex);
        for (const size_t slot : std::exchange(pendingSlots, {})) {
            instances[slot].FailureDetail = LocalDicomRegistrationFailures::RegistrationException;
        }
    }
    if (!groupedSlots.empty()) {
        try {
            LocalDicomRepositoryService::MakeGroupedRegistrationsDurableAsync();
        } catch (const std::exception& ex) {
            // Written but not known to be on disk: not reported as retrieved.
            App::AppendSupportDiagnosticAsync(LogCategory, "stage=retrieve-register-error detail=registration-exception",
                                              &ex);
            for (const size_t slot : groupedSlots) {
                instances[slot].Registered = false;
                instances[slot].FailureDetail = LocalDicomRegistrationFailures::RegistrationException;
            }
        }
    }

    std::stable_sort(instances.begin(), instances.end(), [](const auto& a, const auto& b) {
        return Lower(a.SopInstanceUid.value_or("")) < Lower(b.SopInstanceUid.value_or(""));
    });
    const std::optional<GetResponse> final = responses.empty() ? std::nullopt : std::optional<GetResponse>(responses.back());
    const std::string status = final ? DescribeStatus(final->Status, final->ErrorComment) : std::string("NoResponse");
    const int32_t stored = CountRegisteredInstances(instances) + CountSkippedAlreadySavedInstances(instances);
    const bool succeeded = !failure && final && final->Status == 0x0000 &&
                           static_cast<int32_t>(instances.size()) == stored;
    std::optional<std::string> failureDetail;
    if (!succeeded) {
        failureDetail = failure ? std::string("retrieve-send-exception")
                        : static_cast<int32_t>(instances.size()) == stored ? std::string("retrieve-response-failed")
                                                                           : DetermineRetrieveFailureDetail(instances);
    }
    App::AppendSupportDiagnosticAsync(
        LogCategory, BuildRetrieveDiagnosticMessage("retrieve-complete", &c, source, resolution, status,
                                                    static_cast<int32_t>(instances.size()),
                                                    CountRegisteredInstances(instances), failureDetail.value_or("success")));
    std::vector<uint16_t> statuses;
    for (const auto& r : responses) {
        statuses.push_back(r.Status);
    }
    auto result = CreateRetrieveResult(true, succeeded, failureDetail, status, resolution, staging.string(),
                                       CountPendingResponses(statuses), final ? final->Completed : 0,
                                       final ? final->Failed : 0, final ? final->Warning : 0, std::move(instances));
    if (ShouldAutoAcceptRemoteRetrieve(source)) {
        AcceptRetrievedInstancesAsync(result, source->AETitle, "auto-cget");
    }
    return AttachRetrieveAuditAsync(c, source, std::move(result));
}

} // namespace TalWinRT
