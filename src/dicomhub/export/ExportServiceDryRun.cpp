#include "dicomhub/export/ExportService.h"

#include "appcore/App.h"
#include "cloud/api/ApiService.h"
#include "model/DateTimeUtils.h"
#include "model/Img.h"
#include "model/PatientActivityDTO.h"
#include "platform/runtime/Formats.h"
#include "platform/runtime/Text.h"

#include <cerrno>
#include <deque>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>
#include <unordered_set>

namespace Dicomhub::Export {

using Platform::Runtime::Formats;
using Platform::Runtime::Guid;
namespace PT = Platform::Runtime;
namespace fs = std::filesystem;

namespace {

constexpr const char* kScanCategory = "ExportHistoryScan";
constexpr const char* kSessionRefreshed = "Session refreshed; retry the request.";

std::string Flag(bool value) { return value ? "True" : "False"; }
std::string Num(int64_t value) { return std::to_string(value); }

struct GuidHash {
    size_t operator()(const Guid& g) const { return std::hash<std::string>()(g.ToString()); }
};

// One cloud call with the single retry after a silently renewed session; the second
// answer, or its error, is final.
template <typename Call>
auto WithSessionRetry(Call&& call, const std::string& retryLine) {
    try {
        return call();
    } catch (const std::exception& e) {
        if (!ExportService::IsSessionRefreshRetrySignal(&e)) throw;
    }
    TalWinRT::App::AppendSupportDiagnosticAsync(kScanCategory, retryLine);
    return call();
}

// A row goes out in one write on an append descriptor; a file cut off inside its last row
// gets a line break first, so the new row does not fuse with the broken one.
void AppendLine(const fs::path& path, std::string row) {
    const int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CLOEXEC);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "Cannot open " + path.string());
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    const off_t size = ::lseek(fd, 0, SEEK_END);
    if (size > 0) {
        char last = 0;
        if (::pread(fd, &last, 1, size - 1) == 1 && last != '\n') row.insert(0, "\r\n");
    }
    size_t done = 0;
    while (done < row.size()) {
        const ssize_t n = ::write(fd, row.data() + done, row.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "Cannot append to " + path.string());
        }
        done += static_cast<size_t>(n);
    }
}

} // namespace

DryRunRequestPtr ExportService::NormalizeCandidateLedgerDryRunRequest(DryRunRequestPtr request) {
    if (!request) request = std::make_shared<VirtualDicomCandidateLedgerDryRunRequest>();
    auto& r = *request;
    if (r.UtcEnd <= 0) r.UtcEnd = TalWinRT::DateTimeUtils::CurrentDateTimeMillis();
    if (r.UtcStart <= 0 || r.UtcStart >= r.UtcEnd) r.UtcStart = r.UtcEnd - 86400000;
    if (PT::Text::IsBlank(r.LocationId)) r.LocationId = TalWinRT::App::aLocationId.Get();
    if (r.ActivityCapThreshold <= 0) r.ActivityCapThreshold = 1000;
    if (r.MinimumWindowMillis <= 0) r.MinimumWindowMillis = 3600000;
    if (r.MaxWindowDepth <= 0) r.MaxWindowDepth = 16;
    if (!r.HydrateImages) r.MaxPatientsToHydrate = 0;
    else if (r.MaxPatientsToHydrate == 0) r.MaxPatientsToHydrate = 100;
    return request;
}

std::vector<TalWinRT::PatientActivityDTO> ExportService::LoadRecentActivityWindowForCandidateLedgerAsync(
    const VirtualDicomCandidateWindow& window, const VirtualDicomCandidateLedgerDryRunRequest& request) {
    return TalWinRT::ApiService::Instance()->LoadRecentActivityWindowAsync(window.UtcStart, window.UtcEnd,
                                                                           request.LocationId, request.AllLocations);
}

std::vector<std::shared_ptr<TalWinRT::Img>> ExportService::LoadPatientImageActivityForCandidateLedgerAsync(
    const Guid& patientId) {
    return TalWinRT::ApiService::Instance()->LoadPatientImageActivityAsync(patientId);
}

bool ExportService::IsSessionRefreshRetrySignal(const std::exception* ex) {
    return ex && PT::Text::EqualsIgnoreCase(ex->what(), kSessionRefreshed);
}

int32_t ExportService::SumActivityImageSignalCount(const std::vector<TalWinRT::PatientActivityDTO>* activities) {
    if (!activities) return 0;
    int64_t sum = 0;
    for (const auto& a : *activities) {
        if (a.ModalityCount && *a.ModalityCount > 0) sum += *a.ModalityCount;
    }
    return static_cast<int32_t>(std::min<int64_t>(sum, INT32_MAX));
}

std::vector<Guid> ExportService::ExtractActivityPatientIds(const std::vector<TalWinRT::PatientActivityDTO>* activities) {
    std::vector<Guid> ids;
    if (!activities) return ids;
    std::unordered_set<Guid, GuidHash> seen;
    for (const auto& a : *activities) {
        const Text& text = !PT::Text::IsBlank(a.Id) ? a.Id : a.PatientId;
        const Guid id = text ? Guid::ParseOrEmpty(PT::Text::Trim(*text)) : Guid();
        if (!id.IsEmpty() && seen.insert(id).second) ids.push_back(id);
    }
    return ids;
}

bool ExportService::IsCandidateImageInsideRequestedWindow(const TalWinRT::Img* image,
                                                          const VirtualDicomCandidateLedgerDryRunRequest* request) {
    if (!image || !request || image->CaptureDate <= 0) return false;
    return request->UtcStart <= image->CaptureDate && image->CaptureDate <= request->UtcEnd;
}

Text ExportService::FormatCandidateMillis(int64_t millis) {
    if (millis <= 0) return std::nullopt;
    return Formats::Format(TalWinRT::DateTimeUtils::ConvertMillisToDateTime(millis), "yyyy'-'MM'-'dd'T'HH':'mm':'ss'.'fffffff'Z'");
}

namespace {

VirtualDicomCandidateLedgerRecord BaseRecord(int64_t sequence, const Text& runId, const char* kind,
                                             const VirtualDicomCandidateWindow& window) {
    VirtualDicomCandidateLedgerRecord r;
    r.SchemaVersion = ExportService::ScanLedgerRecordSchemaVersion;
    r.Sequence = sequence;
    r.RunId = runId;
    r.RecordKind = kind;
    r.RecordedAtLocal = Platform::Runtime::DateTimeOffset::Now();
    r.UtcStart = window.UtcStart;
    r.UtcEnd = window.UtcEnd;
    r.UtcStartLocal = ExportService::FormatCandidateMillis(window.UtcStart);
    r.UtcEndLocal = ExportService::FormatCandidateMillis(window.UtcEnd);
    r.WindowDepth = window.Depth;
    return r;
}

} // namespace

VirtualDicomCandidateLedgerRecord ExportService::BuildCandidateWindowRecord(
    int64_t sequence, const Text& runId, const VirtualDicomCandidateWindow& window, const Text& status,
    const VirtualDicomCandidateLedgerDryRunRequest& request, int32_t responseItemCount, int32_t imageSignalCount,
    int32_t patientCount, bool capSuspect, bool split, const Text& error) {
    auto r = BaseRecord(sequence, runId, "activity-window", window);
    r.Status = status;
    r.LocationId = request.LocationId;
    r.AllLocations = request.AllLocations;
    r.ResponseItemCount = responseItemCount;
    r.ImageSignalCount = imageSignalCount;
    r.PatientCandidateCount = patientCount;
    r.ActivityCapThreshold = request.ActivityCapThreshold;
    r.CapSuspect = capSuspect;
    r.Split = split;
    r.Error = error;
    return r;
}

VirtualDicomCandidateLedgerRecord ExportService::BuildCandidatePatientRecord(int64_t sequence, const Text& runId,
                                                                             const VirtualDicomCandidateWindow& window,
                                                                             const Guid& patientId, const Text& status,
                                                                             const Text& detail) {
    auto r = BaseRecord(sequence, runId, "patient-candidate", window);
    r.Status = status;
    r.PatientId = patientId.ToString();
    r.Detail = detail;
    return r;
}

VirtualDicomCandidateLedgerRecord ExportService::BuildCandidateImageRecord(int64_t sequence, const Text& runId,
                                                                           const VirtualDicomCandidateWindow& window,
                                                                           const Guid& patientId,
                                                                           const TalWinRT::Img& image) {
    auto r = BaseRecord(sequence, runId, "image-candidate", window);
    r.Status = "candidate";
    r.PatientId = patientId.ToString();
    r.ImageId = image.Id.ToString();
    r.ImageName = image.Name;
    r.FileType = image.FileType;
    r.ModalityName = image.ModalityName;
    r.CaptureDate = image.CaptureDate;
    r.CaptureDateLocal = FormatCandidateMillis(image.CaptureDate);
    if (image.CreatedAt != Platform::Runtime::DateTimeOffset::MinValue())
        r.CreatedAtLocal = Formats::RoundTrip(image.CreatedAt);
    return r;
}

void ExportService::AppendCandidateLedgerRecordAsync(const std::optional<StorageFile>& ledgerFile,
                                                     VirtualDicomCandidateLedgerRecord* record) {
    if (!ledgerFile || !record) return;
    AppendLine(ledgerFile->Path(), RecordJson::Write(*record, false) + "\r\n");
}

DryRunResultPtr ExportService::CreateVirtualDicomCandidateLedgerDryRunAsync(DryRunRequestPtr requestIn) {
    const DryRunRequestPtr request = NormalizeCandidateLedgerDryRunRequest(std::move(requestIn));
    const auto& q = *request;
    auto result = std::make_shared<VirtualDicomCandidateLedgerDryRunResult>();
    auto& s = *result;
    s.SchemaVersion = ScanResultSchemaVersion;
    s.Status = "running";
    s.StartedAtLocal = Platform::Runtime::DateTimeOffset::Now();
    s.LocationId = q.LocationId;
    s.AllLocations = q.AllLocations;
    s.UtcStart = q.UtcStart;
    s.UtcEnd = q.UtcEnd;
    s.ActivityCapThreshold = q.ActivityCapThreshold;
    s.MinimumWindowMillis = q.MinimumWindowMillis;
    s.MaxWindowDepth = q.MaxWindowDepth;
    s.MaxPatientsToHydrate = q.MaxPatientsToHydrate;
    s.HydrateImages = q.HydrateImages;
    s.ImageWindowFilterApplied = q.HydrateImages;

    std::optional<StorageFolder> output = q.OutputRootFolder;
    if (!output) output = PickExportFolder();
    if (!output) {
        s.Status = "cancelled";
        s.CompletedAtLocal = Platform::Runtime::DateTimeOffset::Now();
        return result;
    }

    s.RunId = "dicom-export-scan-" + Formats::Format(s.StartedAtLocal, "yyyyMMdd'-'HHmmss");
    const StorageFolder runFolder =
        output->CreateFolderAsync(*s.RunId, Platform::Storage::CreationCollisionOption::GenerateUniqueName);
    const StorageFile ledger =
        runFolder.CreateFileAsync(ScanLedgerFileName, Platform::Storage::CreationCollisionOption::ReplaceExisting);
    s.OutputFolderPath = runFolder.Path().string();
    s.LedgerPath = (runFolder.Path() / ScanLedgerFileName).string();
    s.SummaryPath = (runFolder.Path() / ScanSummaryFileName).string();
    s.CheckpointPath = (runFolder.Path() / ScanCheckpointFileName).string();

    TalWinRT::App::AppendSupportDiagnosticAsync(
        kScanCategory, "stage=started runId=" + *s.RunId + " locationId=" +
                           (PT::Text::IsBlank(q.LocationId) ? std::string("(default)") : *q.LocationId) +
                           " allLocations=" + Flag(q.AllLocations) + " utcStart=" + Num(q.UtcStart) +
                           " utcEnd=" + Num(q.UtcEnd) + " capThreshold=" + Num(q.ActivityCapThreshold) +
                           " maxPatientsToHydrate=" + Num(q.MaxPatientsToHydrate) + " output=" + *s.OutputFolderPath);

    std::deque<VirtualDicomCandidateWindow> pending{{q.UtcStart, q.UtcEnd, 0}};
    std::unordered_set<Guid, GuidHash> discovered, hydrated;
    int64_t sequence = 0;
    auto append = [&](VirtualDicomCandidateLedgerRecord record) {
        AppendCandidateLedgerRecordAsync(ledger, &record);
        s.LedgerRowCount = sequence;
    };
    auto checkpoint = [&] {
        s.LedgerRowCount = sequence;
        WriteJsonFileAsync(runFolder, ScanCheckpointFileName, s);
    };
    auto hydrate = [&](const VirtualDicomCandidateWindow& window, const Guid& id) {
        hydrated.insert(id);
        s.ImageHydrationAttemptCount += 1;
        std::vector<std::shared_ptr<TalWinRT::Img>> images;
        try {
            images = WithSessionRetry([&] { return LoadPatientImageActivityForCandidateLedgerAsync(id); },
                                      "stage=retry-after-session-refresh endpoint=Image patientId=" + id.ToString());
        } catch (const std::exception& e) {
            s.ImageHydrationFailedCount += 1;
            append(BuildCandidatePatientRecord(++sequence, s.RunId, window, id, "image-hydration-failed", e.what()));
            return;
        }
        for (const auto& image : images) {
            if (!image || image->Id.IsEmpty()) continue;
            if (!IsCandidateImageInsideRequestedWindow(image.get(), &q)) {
                if (image->CaptureDate > 0) s.ImageOutsideWindowSkippedCount += 1;
                else s.ImageUnknownDateSkippedCount += 1;
                continue;
            }
            s.ImageCandidateCount += 1;
            append(BuildCandidateImageRecord(++sequence, s.RunId, window, id, *image));
        }
    };

    while (!pending.empty()) {
        const VirtualDicomCandidateWindow window = pending.front();
        pending.pop_front();
        s.WindowCount += 1;
        if (updateStatusAction) {
            updateStatusAction("Scanning export history window " + Num(s.WindowCount) + " depth " + Num(window.Depth) +
                               " (" + FormatCandidateMillis(window.UtcStart).value_or("") + " to " +
                               FormatCandidateMillis(window.UtcEnd).value_or("") + ")");
        }
        std::vector<TalWinRT::PatientActivityDTO> rows;
        try {
            rows = WithSessionRetry([&] { return LoadRecentActivityWindowForCandidateLedgerAsync(window, q); },
                                    "stage=retry-after-session-refresh endpoint=Patient/v2/recent utcStart=" +
                                        Num(window.UtcStart) + " utcEnd=" + Num(window.UtcEnd));
        } catch (const std::exception& e) {
            s.FailedWindowCount += 1;
            append(BuildCandidateWindowRecord(++sequence, s.RunId, window, "failed", q, 0, 0, 0, false, false,
                                              std::string(e.what())));
            checkpoint();
            continue;
        }
        const auto responseItemCount = static_cast<int32_t>(rows.size());
        const int32_t imageSignalCount = SumActivityImageSignalCount(&rows);
        const auto windowPatientIds = ExtractActivityPatientIds(&rows);
        const bool capSuspect = responseItemCount >= q.ActivityCapThreshold || imageSignalCount >= q.ActivityCapThreshold;
        const bool canSplit =
            capSuspect && window.Depth < q.MaxWindowDepth && (window.UtcEnd - window.UtcStart) > q.MinimumWindowMillis;
        const char* outcome = canSplit ? "split-cap-suspect" : capSuspect ? "incomplete-window-capped" : "complete-window";
        append(BuildCandidateWindowRecord(++sequence, s.RunId, window, std::string(outcome), q, responseItemCount,
                                          imageSignalCount, static_cast<int32_t>(windowPatientIds.size()), capSuspect,
                                          canSplit, std::nullopt));
        if (canSplit) {
            s.SplitWindowCount += 1;
            const int64_t mid = window.UtcStart + (window.UtcEnd - window.UtcStart) / 2;
            pending.push_back({window.UtcStart, mid, window.Depth + 1});
            pending.push_back({mid + 1, window.UtcEnd, window.Depth + 1});
            checkpoint();
            continue;
        }
        if (capSuspect) s.IncompleteWindowCount += 1;
        else s.CompletedWindowCount += 1;
        for (const auto& id : windowPatientIds) {
            if (discovered.insert(id).second) {
                s.PatientCandidateCount += 1;
                s.CandidatePatientIds.push_back(id);
                append(BuildCandidatePatientRecord(++sequence, s.RunId, window, id,
                                                   std::string(capSuspect ? "candidate-from-capped-window" : "candidate"),
                                                   std::string("Patient/v2/recent")));
            }
            if (q.HydrateImages && !hydrated.contains(id)) {
                if (q.MaxPatientsToHydrate < 0 || static_cast<int64_t>(hydrated.size()) < q.MaxPatientsToHydrate)
                    hydrate(window, id);
                else s.HydrationLimitReached = true;
            }
        }
        checkpoint();
    }

    s.Status = s.FailedWindowCount > 0 || s.IncompleteWindowCount > 0 ? "completed-with-limitations" : "completed";
    s.CompletedAtLocal = Platform::Runtime::DateTimeOffset::Now();
    s.LedgerRowCount = sequence;
    WriteJsonFileAsync(runFolder, ScanSummaryFileName, s);
    WriteJsonFileAsync(runFolder, ScanCheckpointFileName, s);

    TalWinRT::App::AppendSupportDiagnosticAsync(
        kScanCategory,
        "stage=completed runId=" + *s.RunId + " status=" + *s.Status + " windows=" + Num(s.WindowCount) +
            " completedWindows=" + Num(s.CompletedWindowCount) + " incompleteWindows=" + Num(s.IncompleteWindowCount) +
            " splitWindows=" + Num(s.SplitWindowCount) + " patientCandidates=" + Num(s.PatientCandidateCount) +
            " imageCandidates=" + Num(s.ImageCandidateCount) +
            " imageOutsideWindowSkipped=" + Num(s.ImageOutsideWindowSkippedCount) +
            " imageUnknownDateSkipped=" + Num(s.ImageUnknownDateSkippedCount) +
            " hydrationAttempts=" + Num(s.ImageHydrationAttemptCount) +
            " hydrationLimitReached=" + Flag(s.HydrationLimitReached) + " output=" + *s.OutputFolderPath);
    if (updateStatusAction) updateStatusAction("");
    return result;
}

} // namespace Dicomhub::Export
