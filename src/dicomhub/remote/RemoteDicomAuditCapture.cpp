/*
 * Leaves an audit folder on disk for a verification, study query or retrieve of the remote client
 * and links it to the response handed back to the caller. An attach method builds a one-line
 * diagnostic message, then the shared Attach template stores it in the response, runs the matching
 * capture and copies the resulting paths. A capture creates a time-stamped folder and writes
 * request, response, registry snapshot and support-log excerpt in that order; the summary comes
 * last because it lists the paths of the others. An exception during a capture goes to the support
 * log, and the response is returned without audit paths. The diagnostics folder held in App is
 * shared by the captures and the support-log excerpt.
 */
#include "dicomhub/remote/RemoteDicomQueryRetrieveService.h"

#include "appcore/App.h"
#include "dicomhub/remote/RemoteDicomServiceText.h"
#include "dicomhub/settings/DicomConfigService.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/DateTime.h"
#include "platform/runtime/DateTimeOffset.h"
#include "platform/runtime/Formats.h"
#include "platform/storage/ApplicationData.h"
#include "platform/storage/AtomicFile.h"
#include "platform/storage/FileIO.h"
#include "platform/storage/StorageFolder.h"

#include <algorithm>
#include <exception>
#include <fstream>

namespace TalWinRT {

namespace {

using Json = nlohmann::ordered_json;
using Platform::Runtime::DateTime;
using Platform::Runtime::DateTimeKind;
using Platform::Runtime::DateTimeOffset;
using Platform::Runtime::Formats;
using Platform::Storage::CreationCollisionOption;
using Platform::Storage::StorageFolder;
using RemoteDicomText::EqualsIgnoringCase;
using RemoteDicomText::OrNone;
using Service = RemoteDicomQueryRetrieveService;
using Entity = Entities::DicomRemoteApplicationEntity;

// The same separator joins the fields of an association rejection, so a rejected verification's
// failure text and its rejection fields read as one flat list.
constexpr const char* Separator = " | ";

// Reads the replaceable platform clock, not the system time directly. The value is marked as UTC
// before the offset type is built, so the step to local time starts from a stated kind.
DateTimeOffset LocalNow() {
    const auto utc = DateTime::FromTimePoint(Platform::Runtime::Clock::Current()->UtcNow());
    return DateTimeOffset(DateTime::SpecifyKind(utc, DateTimeKind::Utc)).ToLocalTime();
}

// Called anew for each artifact, so the request, response, registry and summary of one capture can
// carry slightly different times.
std::string CapturedAtLocal() { return Formats::RoundTrip(LocalNow()); }

// For the hand-built part of an artifact: the value goes through NormalizeText, and one that is
// absent or normalizes to nothing becomes JSON null. The key is written either way, so readers can
// count on it being there.
Json Text(const std::optional<std::string>& value) {
    const auto v = Service::NormalizeText(value);
    return v ? Json(*v) : Json(nullptr);
}

// Values of the records written whole go out as the records hold them.
Json Raw(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }
// Keeps an absent count apart from a count of zero: nullopt is written as null, 0 as 0.
Json Raw(const std::optional<int32_t>& value) { return value ? Json(*value) : Json(nullptr); }

// Starts from an explicit array, because a default-constructed Json that nothing is pushed into
// would be written as null; an empty list comes out as [].
Json Strings(const std::vector<std::string>& values) {
    Json out = Json::array();
    for (const auto& v : values) {
        out.push_back(v);
    }
    return out;
}

// Unlike Text, this never yields null: a caller that gave no audit source shows up as
// "unspecified".
std::string AuditSource(const std::optional<std::string>& value) {
    return Service::NormalizeText(value).value_or("unspecified");
}

std::string PathText(const std::filesystem::path& path) { return path.string(); }

// The record writers, this one and the two below, spell their keys as the C++ fields are spelled,
// with a capital first letter, while the objects around them use a small one. Readers of the
// artifacts depend on both spellings.
Json Observation(const RemoteDicomPresentationContextObservation& o) {
    Json j;
    j["AbstractSyntaxUid"] = Raw(o.AbstractSyntaxUid);
    j["AbstractSyntaxName"] = Raw(o.AbstractSyntaxName);
    j["Result"] = Raw(o.Result);
    j["AcceptedTransferSyntaxUid"] = Raw(o.AcceptedTransferSyntaxUid);
    j["AcceptedTransferSyntaxName"] = Raw(o.AcceptedTransferSyntaxName);
    return j;
}

Json StudyRow(const RemoteDicomStudyQueryResult& r) {
    // The row is copied through Raw, so blanks and padding sent by the remote remain visible in
    // the artifact instead of being normalized away.
    Json j;
    j["SourceAETitle"] = Raw(r.SourceAETitle);
    j["PatientId"] = Raw(r.PatientId);
    j["PatientName"] = Raw(r.PatientName);
    j["AccessionNumber"] = Raw(r.AccessionNumber);
    j["StudyInstanceUid"] = Raw(r.StudyInstanceUid);
    j["StudyDate"] = Raw(r.StudyDate);
    j["StudyTime"] = Raw(r.StudyTime);
    j["ModalitiesInStudy"] = Raw(r.ModalitiesInStudy);
    j["StudyDescription"] = Raw(r.StudyDescription);
    j["ReferringPhysicianName"] = Raw(r.ReferringPhysicianName);
    j["MatchingSeriesCount"] = Raw(r.MatchingSeriesCount);
    j["MatchingInstanceCount"] = Raw(r.MatchingInstanceCount);
    return j;
}

Json RetrievedInstance(const RemoteDicomRetrievedInstance& i) {
    // The flags are plain booleans and always have a value; the texts are optional and become null
    // when the step they describe left nothing behind.
    Json j;
    j["SopInstanceUid"] = Raw(i.SopInstanceUid);
    j["StudyInstanceUid"] = Raw(i.StudyInstanceUid);
    j["SeriesInstanceUid"] = Raw(i.SeriesInstanceUid);
    j["Registered"] = i.Registered;
    j["FailureDetail"] = Raw(i.FailureDetail);
    j["FailureArtifactPath"] = Raw(i.FailureArtifactPath);
    j["RetainedFilePath"] = Raw(i.RetainedFilePath);
    j["RetainedSourceKind"] = Raw(i.RetainedSourceKind);
    j["AppImageId"] = Raw(i.AppImageId);
    j["CloudOriginalState"] = Raw(i.CloudOriginalState);
    j["AlreadySavedLocally"] = i.AlreadySavedLocally;
    j["SkippedBecauseAlreadySaved"] = i.SkippedBecauseAlreadySaved;
    j["LocalContentSha256"] = Raw(i.LocalContentSha256);
    j["ExistingContentSha256"] = Raw(i.ExistingContentSha256);
    j["IncomingContentSha256"] = Raw(i.IncomingContentSha256);
    j["AcceptanceAttempted"] = i.AcceptanceAttempted;
    j["AcceptedIntoTalvane"] = i.AcceptedIntoTalvane;
    j["AlreadyPresentInTalvane"] = i.AlreadyPresentInTalvane;
    j["AcceptanceDetail"] = Raw(i.AcceptanceDetail);
    return j;
}

// Copies the keys of from, "attempted" up to and including last, into to.
void CopyRange(const Json& from, const std::string& last, Json& to) {
    // Relies on ordered_json iterating in insertion order; with a sorted JSON type the range
    // between two keys would mean something else. Keys ahead of "attempted", here the response's
    // capturedAtLocal, are skipped, so the summary keeps its own time.
    bool copying = false;
    for (const auto& [key, value] : from.items()) {
        if (key == "attempted") {
            copying = true;
        }
        if (copying) {
            to[key] = value;
        }
        // Tested after the copy, so the last key itself is included. If that key is missing from
        // the source, the copy runs on to the end, which would pull the long lists into the
        // summary; renaming a response key therefore means changing the matching CopyRange call.
        if (key == last) {
            break;
        }
    }
}

// Appends the paths after whatever the summary already holds. The summary's own path is not among
// them; it is known only once that file is written and is reported through the capture result.
void AddPaths(Json& summary, const std::filesystem::path& folder, const std::filesystem::path& request,
              const std::filesystem::path& response, const std::filesystem::path& registry,
              const std::filesystem::path& support) {
    summary["artifactFolderPath"] = PathText(folder);
    summary["requestArtifactPath"] = PathText(request);
    summary["responseArtifactPath"] = PathText(response);
    summary["registryArtifactPath"] = PathText(registry);
    summary["supportLogArtifactPath"] = PathText(support);
}

// The four files every capture writes after its request and response, the summary last.
struct CaptureFiles {
    // Filled in steps: the capture sets Folder, then Request and Response as it writes them, and
    // WriteRegistryAndSupportLog sets the other two. A path stays empty until its file has been
    // written.
    std::filesystem::path Folder;
    std::filesystem::path Request;
    std::filesystem::path Response;
    std::filesystem::path Registry;
    std::filesystem::path Support;
};

// Has to run before Finish, which takes the struct as const and copies these two paths into the
// summary. The registry snapshot and log excerpt are taken after the operation has ended, so they
// show the state at capture time.
void WriteRegistryAndSupportLog(CaptureFiles& files) {
    files.Registry = Service::WriteAuditJsonFileAsync(files.Folder, Service::AuditRegistryFileName,
                                                      Service::BuildRemoteSourceRegistryArtifact());
    files.Support = Service::WriteAuditTextFileAsync(files.Folder, Service::AuditSupportLogFileName,
                                                     Service::BuildSupportLogArtifactTextAsync());
}

// Takes the summary by value because it still adds the artifact paths to it. Writing it is the
// last file operation of a capture, so a folder without a summary belongs to a capture that did
// not finish.
RemoteDicomAuditCaptureResult Finish(const std::string& kind, const CaptureFiles& files, Json summary) {
    AddPaths(summary, files.Folder, files.Request, files.Response, files.Registry, files.Support);
    const auto summaryFile = Service::WriteAuditJsonFileAsync(files.Folder, Service::AuditSummaryFileName, summary);
    return Service::CreateAuditCaptureResult(kind, files.Folder, files.Request, files.Response, summaryFile,
                                             files.Registry, files.Support);
}

// Shared by SplitLines and ReadLastTextLines, which must agree on what ends a line, or the number
// of breaks counted would not match the number of lines split.
bool IsLineBreak(char c) { return c == '\n' || c == '\r'; }

// Splits on CR LF, LF or CR; a break at the very end closes the last line.
std::vector<std::string> SplitLines(const std::string& text) {
    // For "a\r\nb\n" the result is "a" and "b": the final break closes "b" and adds no empty line.
    // "\n\n" gives two empty lines, and an empty text gives none.
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (!IsLineBreak(text[i])) {
            continue;
        }
        lines.push_back(text.substr(start, i - start));
        // Steps over the LF of a CR LF pair; otherwise "a\r\nb" would gain an empty line between
        // "a" and "b".
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            ++i;
        }
        start = i + 1;
    }
    // Keeps a last line that has no break after it, such as one still being written to the log.
    if (start < text.size()) {
        lines.push_back(text.substr(start));
    }
    return lines;
}

// Adds the opening and closing fence even when the body is empty, so the Markdown stays balanced.
void AppendFence(std::vector<std::string>& lines, const std::vector<std::string>& body) {
    lines.emplace_back("```text");
    lines.insert(lines.end(), body.begin(), body.end());
    lines.emplace_back("```");
}

// Puts breaks between the lines only; the text does not end with one.
std::string JoinCrLf(const std::vector<std::string>& lines) {
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i) {
            out += "\r\n";
        }
        out += lines[i];
    }
    return out;
}

// Common frame of the three attach methods. Response is taken by value and returned, capture
// writes the files and returns their paths, and failureLine turns an error text into a support-log
// line. ApplyAuditCapture is chosen by overload from the response type, so a new response type
// needs its own overload and the same audit fields.
template <typename Response, typename Capture, typename FailureLine>
Response Attach(Response response, const std::string& message, Capture capture, FailureLine failureLine) {
    try {
        // Set before the capture runs, because the capture writes DiagnosticMessage into the
        // response artifact. It stays in the response even when the capture fails.
        response.DiagnosticMessage = message;
        response.AuditCapture = capture(response);
        Service::ApplyAuditCapture(response, *response.AuditCapture);
    } catch (const std::exception& ex) {
        // The exception may come before or after some fields were filled, so all of them are
        // cleared and the caller never sees a half-filled set of paths. Files already written stay
        // in the folder. The outcome fields of the operation itself are not touched.
        response.AuditCapture.reset();
        response.AuditFolderPath.reset();
        response.AuditRequestArtifactPath.reset();
        response.AuditResponseArtifactPath.reset();
        response.AuditSummaryArtifactPath.reset();
        App::AppendSupportDiagnosticAsync(Service::LogCategory, failureLine(std::optional<std::string>(ex.what())), &ex);
    } catch (...) {
        // Same clean-up for something thrown that is not a std::exception; there is no text to
        // report, so failureLine gets nullopt.
        response.AuditCapture.reset();
        response.AuditFolderPath.reset();
        response.AuditRequestArtifactPath.reset();
        response.AuditResponseArtifactPath.reset();
        response.AuditSummaryArtifactPath.reset();
        App::AppendSupportDiagnosticAsync(Service::LogCategory, failureLine(std::nullopt));
    }
    return response;
}

// A study query's and a retrieve's audit line name their outcome the same way: refused at
// source resolution, refused by validation, failed in the send, or completed.
struct AuditOutcome {
    // The operation name with a suffix: "-rejected", "-validation-failed", "-error" or
    // "-complete".
    std::string Stage;
    std::optional<std::string> Detail;
};

// The checks run from the most specific case down, and their order matters: a failed source
// resolution is also "not attempted" and would otherwise be reported as a validation failure. With
// operation "query", attempted false and failure detail "source-resolution-failed", the stage is
// "query-rejected".
AuditOutcome ClassifyAuditOutcome(const std::string& operation, bool attempted, bool succeeded,
                                  const std::optional<std::string>& failureDetail,
                                  const std::optional<std::string>& sourceResolutionDetail,
                                  std::optional<std::string> successDetail) {
    if (!attempted && EqualsIgnoringCase(failureDetail, "source-resolution-failed")) {
        // The resolution detail tells why the source was refused, so it wins; the bare failure
        // code is used only when there is no such text.
        auto detail = Service::NormalizeText(sourceResolutionDetail);
        if (!detail) detail = Service::NormalizeText(failureDetail);
        return {operation + "-rejected", detail};
    }
    if (!attempted) return {operation + "-validation-failed", Service::NormalizeText(failureDetail)};
    // The send failure is recognized by a code made from the operation name,
    // "query-send-exception" or "retrieve-send-exception". Code that sets the failure detail has
    // to keep to this spelling, apart from upper and lower case.
    if (EqualsIgnoringCase(failureDetail, operation + "-send-exception")) {
        return {operation + "-error", Service::NormalizeText(failureDetail)};
    }
    // "-complete" means that the exchange ran to its end, not that it succeeded: an attempt the
    // remote answered with a failure also lands here, with the failure detail in place of the
    // success text.
    return {operation + "-complete", succeeded ? std::move(successDetail) : Service::NormalizeText(failureDetail)};
}

} // namespace

// ================================================================ attach

RemoteDicomVerificationResponse RemoteDicomQueryRetrieveService::AttachVerificationAuditAsync(
    const RemoteDicomVerificationCriteria& criteria, RemoteDicomVerificationResponse response) {
    // Built in a statement of its own, before the response is moved into Attach; inside the call
    // it could read an object that was already moved from. The same holds for the two methods
    // below.
    auto message = BuildVerificationAuditDiagnosticMessage(criteria, response);
    return Attach(
        std::move(response), message,
        [&](const RemoteDicomVerificationResponse& r) { return CaptureVerificationAuditAsync(criteria, r); },
        [&](const std::optional<std::string>& detail) {
            // The source is optional in the criteria, so its title is read only when there is one.
            return "stage=verify-audit-capture-failed sourceAeTitle=" +
                   OrNone(criteria.Source ? criteria.Source->AETitle : std::nullopt) + " detail=" + OrNone(detail);
        });
}

RemoteDicomStudyQueryResponse RemoteDicomQueryRetrieveService::AttachStudyQueryAuditAsync(
    const RemoteDicomStudyQueryCriteria& criteria, const std::optional<Entity>& source,
    RemoteDicomStudyQueryResponse response) {
    auto message = BuildStudyQueryAuditDiagnosticMessage(criteria, source, response);
    return Attach(
        std::move(response), message,
        [&](const RemoteDicomStudyQueryResponse& r) { return CaptureStudyQueryAuditAsync(criteria, source, r); },
        [&](const std::optional<std::string>& detail) {
            // Names the title the caller asked for, not the resolved source, which may be empty
            // when resolution failed.
            return "stage=query-audit-capture-failed sourceAeTitle=" + OrNone(criteria.SourceAETitle) +
                   " detail=" + OrNone(detail);
        });
}

RemoteDicomRetrieveResult RemoteDicomQueryRetrieveService::AttachRetrieveAuditAsync(
    const RemoteDicomRetrieveCriteria& criteria, const std::optional<Entity>& source, RemoteDicomRetrieveResult result) {
    auto message = BuildRetrieveAuditDiagnosticMessage(criteria, source, result);
    return Attach(
        std::move(result), message,
        [&](const RemoteDicomRetrieveResult& r) { return CaptureRetrieveAuditAsync(criteria, source, r); },
        [&](const std::optional<std::string>& detail) {
            return "stage=retrieve-audit-capture-failed sourceAeTitle=" + OrNone(criteria.SourceAETitle) +
                   " detail=" + OrNone(detail);
        });
}

void RemoteDicomQueryRetrieveService::ApplyAuditCapture(RemoteDicomVerificationResponse& response,
                                                        const RemoteDicomAuditCaptureResult& capture) {
    // Only four of the paths get fields of their own in the response. The registry and support-log
    // paths are reached through the AuditCapture object that Attach stores beside them.
    response.AuditFolderPath = NormalizeText(capture.ArtifactFolderPath);
    response.AuditRequestArtifactPath = NormalizeText(capture.RequestArtifactPath);
    response.AuditResponseArtifactPath = NormalizeText(capture.ResponseArtifactPath);
    response.AuditSummaryArtifactPath = NormalizeText(capture.SummaryArtifactPath);
}

void RemoteDicomQueryRetrieveService::ApplyAuditCapture(RemoteDicomStudyQueryResponse& response,
                                                        const RemoteDicomAuditCaptureResult& capture) {
    response.AuditFolderPath = NormalizeText(capture.ArtifactFolderPath);
    response.AuditRequestArtifactPath = NormalizeText(capture.RequestArtifactPath);
    response.AuditResponseArtifactPath = NormalizeText(capture.ResponseArtifactPath);
    response.AuditSummaryArtifactPath = NormalizeText(capture.SummaryArtifactPath);
}

void RemoteDicomQueryRetrieveService::ApplyAuditCapture(RemoteDicomRetrieveResult& response,
                                                        const RemoteDicomAuditCaptureResult& capture) {
    response.AuditFolderPath = NormalizeText(capture.ArtifactFolderPath);
    response.AuditRequestArtifactPath = NormalizeText(capture.RequestArtifactPath);
    response.AuditResponseArtifactPath = NormalizeText(capture.ResponseArtifactPath);
    response.AuditSummaryArtifactPath = NormalizeText(capture.SummaryArtifactPath);
}

// ================================================================ diagnostic lines

std::string RemoteDicomQueryRetrieveService::BuildVerificationAuditDiagnosticMessage(
    const RemoteDicomVerificationCriteria& criteria, const RemoteDicomVerificationResponse& r) {
    // Verification has its own stages and does not use ClassifyAuditOutcome: not attempted,
    // attempted but failed, and succeeded.
    std::string stage;
    std::optional<std::string> detail;
    if (!r.Attempted) {
        stage = "verify-validation-failed";
        detail = NormalizeText(r.FailureDetail);
    } else if (!r.Succeeded) {
        stage = "verify-failed";
        // A rejected association has both a general failure text and the reject fields; both go
        // into the line.
        detail = JoinDisplayParts(Separator, {r.FailureDetail, r.AssociationRejectionDetail});
    } else {
        stage = "verify-complete";
        // Lists what the peer was seen to support. A confirmed echo with query accepted and
        // retrieve refused passes on "echo-success", "query-observed" and an empty third part. A
        // verification can succeed without a confirmed echo, hence "echo-not-confirmed".
        detail = JoinDisplayParts(Separator,
                                  {std::string(r.VerificationSucceeded ? "echo-success" : "echo-not-confirmed"),
                                   r.QueryCapabilityAccepted ? std::optional<std::string>("query-observed") : std::nullopt,
                                   r.RetrieveCapabilityAccepted ? std::optional<std::string>("retrieve-observed")
                                                                : std::nullopt});
    }
    return BuildVerificationDiagnosticMessage(stage, criteria.Source, r.ResponseStatus, NormalizeText(detail));
}

std::string RemoteDicomQueryRetrieveService::BuildStudyQueryAuditDiagnosticMessage(
    const RemoteDicomStudyQueryCriteria& criteria, const std::optional<Entity>& source,
    const RemoteDicomStudyQueryResponse& r) {
    // No success text is passed, so the line of a successful query has no detail; its outcome
    // shows in the status and the number of results.
    const auto [stage, detail] = ClassifyAuditOutcome("query", r.Attempted, r.Succeeded, r.FailureDetail,
                                                      r.SourceResolutionDetail, std::nullopt);
    return BuildStudyQueryDiagnosticMessage(stage, &criteria, source, r.SourceResolutionDetail, r.ResponseStatus,
                                            static_cast<int32_t>(r.Results.size()), detail);
}

std::string RemoteDicomQueryRetrieveService::BuildRetrieveAuditDiagnosticMessage(
    const RemoteDicomRetrieveCriteria& criteria, const std::optional<Entity>& source,
    const RemoteDicomRetrieveResult& r) {
    // Unlike the query, a successful retrieve carries the detail "success".
    const auto [stage, detail] = ClassifyAuditOutcome("retrieve", r.Attempted, r.Succeeded, r.FailureDetail,
                                                      r.SourceResolutionDetail, std::string("success"));
    return BuildRetrieveDiagnosticMessage(stage, &criteria, source, r.SourceResolutionDetail, r.ResponseStatus,
                                          r.ReceivedInstanceCount, r.RegisteredInstanceCount, detail);
}

// ================================================================ captures

RemoteDicomAuditCaptureResult RemoteDicomQueryRetrieveService::CaptureVerificationAuditAsync(
    const RemoteDicomVerificationCriteria& criteria, const RemoteDicomVerificationResponse& r) {
    CaptureFiles files;
    // The folder comes first since every later write needs it. The kind given here is also the
    // prefix of the folder name and should match the operationKind written below.
    files.Folder = CreateRemoteScuAuditFolderAsync("verify");
    const std::string localAETitle = GetLocalAETitleAsync();

    Json request;
    request["capturedAtLocal"] = CapturedAtLocal();
    request["operationKind"] = "verify";
    request["auditSource"] = AuditSource(criteria.AuditSource);
    request["localAETitle"] = localAETitle;
    request["source"] = BuildRemoteApplicationEntityArtifact(criteria.Source);
    // Written before the response is put together, so the request remains on disk if a later step
    // throws.
    files.Request = WriteAuditJsonFileAsync(files.Folder, AuditRequestFileName, request);

    Json response;
    // The order of the keys is part of the behaviour: CopyRange lifts the run from "attempted" to
    // "observedQueryModels" into the summary. A key inserted inside that run appears in the
    // summary as well; one placed before or after it does not.
    response["capturedAtLocal"] = CapturedAtLocal();
    response["attempted"] = r.Attempted;
    response["succeeded"] = r.Succeeded;
    response["failureDetail"] = Text(r.FailureDetail);
    response["responseStatus"] = Text(r.ResponseStatus);
    response["diagnosticMessage"] = Text(r.DiagnosticMessage);
    response["associationAccepted"] = r.AssociationAccepted;
    response["associationRejected"] = r.AssociationRejected;
    response["associationRejectionDetail"] = Text(r.AssociationRejectionDetail);
    response["verificationPresentationContextAccepted"] = r.VerificationPresentationContextAccepted;
    response["verificationSucceeded"] = r.VerificationSucceeded;
    response["queryCapabilityAccepted"] = r.QueryCapabilityAccepted;
    response["retrieveCapabilityAccepted"] = r.RetrieveCapabilityAccepted;
    response["studyRootQueryModelAccepted"] = r.StudyRootQueryModelAccepted;
    response["acceptedStoragePresentationContextCount"] = r.AcceptedStoragePresentationContextCount;
    response["observedServices"] = Strings(r.ObservedServices);
    response["observedQueryModels"] = Strings(r.ObservedQueryModels);
    // Begins as an array, so that a verification without negotiated contexts shows [] and not
    // null.
    Json contexts = Json::array();
    for (const auto& c : r.PresentationContexts) {
        contexts.push_back(Observation(c));
    }
    response["presentationContexts"] = std::move(contexts);
    files.Response = WriteAuditJsonFileAsync(files.Folder, AuditResponseFileName, response);

    WriteRegistryAndSupportLog(files);

    Json summary;
    summary["capturedAtLocal"] = CapturedAtLocal();
    summary["operationKind"] = "verify";
    summary["auditSource"] = AuditSource(criteria.AuditSource);
    summary["source"] = BuildRemoteApplicationEntityArtifact(criteria.Source);
    // Stops ahead of presentationContexts, which keeps the summary short; the full negotiation is
    // found in the response artifact.
    CopyRange(response, "observedQueryModels", summary);
    return Finish("verify", files, std::move(summary));
}

RemoteDicomAuditCaptureResult RemoteDicomQueryRetrieveService::CaptureStudyQueryAuditAsync(
    const RemoteDicomStudyQueryCriteria& criteria, const std::optional<Entity>& source,
    const RemoteDicomStudyQueryResponse& r) {
    CaptureFiles files;
    files.Folder = CreateRemoteScuAuditFolderAsync("study-query");
    const std::string localAETitle = GetLocalAETitleAsync();

    Json request;
    request["capturedAtLocal"] = CapturedAtLocal();
    request["operationKind"] = "study-query";
    request["auditSource"] = AuditSource(criteria.AuditSource);
    request["localAETitle"] = localAETitle;
    // Requested title and resolved source are kept apart: when the title could not be resolved,
    // resolvedSource is still an object, with nulls, false flags and empty lists, and this key
    // tells what was asked for.
    request["requestedSourceAeTitle"] = Text(criteria.SourceAETitle);
    request["resolvedSource"] = BuildRemoteApplicationEntityArtifact(source);
    // The filters are recorded as the caller gave them, after NormalizeText; one that was not set
    // is null, so the artifact also shows which filters were left out.
    Json filters;
    filters["patientId"] = Text(criteria.PatientId);
    filters["patientName"] = Text(criteria.PatientName);
    filters["patientBirthDate"] = Text(criteria.PatientBirthDate);
    filters["accessionNumber"] = Text(criteria.AccessionNumber);
    filters["studyInstanceUid"] = Text(criteria.StudyInstanceUid);
    filters["studyDate"] = Text(criteria.StudyDate);
    filters["modality"] = Text(criteria.Modality);
    filters["maxResults"] = criteria.MaxResults;
    request["filters"] = std::move(filters);
    files.Request = WriteAuditJsonFileAsync(files.Folder, AuditRequestFileName, request);

    Json response;
    response["capturedAtLocal"] = CapturedAtLocal();
    response["attempted"] = r.Attempted;
    response["succeeded"] = r.Succeeded;
    response["failureDetail"] = Text(r.FailureDetail);
    response["responseStatus"] = Text(r.ResponseStatus);
    response["sourceResolutionDetail"] = Text(r.SourceResolutionDetail);
    response["diagnosticMessage"] = Text(r.DiagnosticMessage);
    response["pendingResponseCount"] = r.PendingResponseCount;
    // Counts the rows held in the response, while pendingResponseCount is a separate counter taken
    // over from the response, so the two may differ.
    response["resultCount"] = r.Results.size();
    Json rows = Json::array();
    for (const auto& row : r.Results) {
        rows.push_back(StudyRow(row));
    }
    response["results"] = std::move(rows);
    files.Response = WriteAuditJsonFileAsync(files.Folder, AuditResponseFileName, response);

    WriteRegistryAndSupportLog(files);

    Json summary;
    summary["capturedAtLocal"] = CapturedAtLocal();
    summary["operationKind"] = "study-query";
    summary["auditSource"] = AuditSource(criteria.AuditSource);
    summary["requestedSourceAeTitle"] = Text(criteria.SourceAETitle);
    summary["resolvedSource"] = BuildRemoteApplicationEntityArtifact(source);
    // Ends at resultCount, the key just before the rows, so the matched studies are listed only in
    // the response artifact.
    CopyRange(response, "resultCount", summary);
    return Finish("study-query", files, std::move(summary));
}

RemoteDicomAuditCaptureResult RemoteDicomQueryRetrieveService::CaptureRetrieveAuditAsync(
    const RemoteDicomRetrieveCriteria& criteria, const std::optional<Entity>& source, const RemoteDicomRetrieveResult& r) {
    CaptureFiles files;
    files.Folder = CreateRemoteScuAuditFolderAsync("retrieve");
    const std::string localAETitle = GetLocalAETitleAsync();

    Json request;
    request["capturedAtLocal"] = CapturedAtLocal();
    request["operationKind"] = "retrieve";
    request["auditSource"] = AuditSource(criteria.AuditSource);
    request["localAETitle"] = localAETitle;
    request["requestedSourceAeTitle"] = Text(criteria.SourceAETitle);
    request["resolvedSource"] = BuildRemoteApplicationEntityArtifact(source);
    // Null series or instance keys show the level of the retrieve: with only the study key set, a
    // whole study was asked for.
    Json keys;
    keys["studyInstanceUid"] = Text(criteria.StudyInstanceUid);
    keys["seriesInstanceUid"] = Text(criteria.SeriesInstanceUid);
    keys["sopInstanceUid"] = Text(criteria.SopInstanceUid);
    request["retrieveKeys"] = std::move(keys);
    // Uses the same normalized list that the plan below starts from, so the two entries of the
    // artifact agree.
    request["expectedSopClassUids"] = Strings(GetNormalizedExpectedSopClassUids(criteria));
    request["storagePresentationContextPlan"] = BuildRetrieveStorePresentationContextPlanArtifact(criteria);
    files.Request = WriteAuditJsonFileAsync(files.Folder, AuditRequestFileName, request);

    Json response;
    response["capturedAtLocal"] = CapturedAtLocal();
    response["attempted"] = r.Attempted;
    response["succeeded"] = r.Succeeded;
    response["failureDetail"] = Text(r.FailureDetail);
    response["responseStatus"] = Text(r.ResponseStatus);
    response["sourceResolutionDetail"] = Text(r.SourceResolutionDetail);
    // Repeated from the request so that the response can be read alone. Both entries lie inside
    // the range copied to the summary.
    response["expectedSopClassUids"] = Strings(GetNormalizedExpectedSopClassUids(criteria));
    response["storagePresentationContextPlan"] = BuildRetrieveStorePresentationContextPlanArtifact(criteria);
    response["diagnosticMessage"] = Text(r.DiagnosticMessage);
    response["stagingFolderPath"] = Text(r.StagingFolderPath);
    response["pendingResponseCount"] = r.PendingResponseCount;
    response["completedSubOperations"] = r.CompletedSubOperations;
    response["failedSubOperations"] = r.FailedSubOperations;
    response["warningSubOperations"] = r.WarningSubOperations;
    response["receivedInstanceCount"] = r.ReceivedInstanceCount;
    response["registeredInstanceCount"] = r.RegisteredInstanceCount;
    response["acceptedInstanceCount"] = r.AcceptedInstanceCount;
    Json instances = Json::array();
    for (const auto& i : r.Instances) {
        instances.push_back(RetrievedInstance(i));
    }
    // Moved in after the loop; the list has one entry for each instance in the result, with its
    // own failure and acceptance details.
    response["instances"] = std::move(instances);
    files.Response = WriteAuditJsonFileAsync(files.Folder, AuditResponseFileName, response);

    WriteRegistryAndSupportLog(files);

    Json summary;
    summary["capturedAtLocal"] = CapturedAtLocal();
    summary["operationKind"] = "retrieve";
    summary["auditSource"] = AuditSource(criteria.AuditSource);
    summary["requestedSourceAeTitle"] = Text(criteria.SourceAETitle);
    summary["resolvedSource"] = BuildRemoteApplicationEntityArtifact(source);
    // Ends at registeredInstanceCount; acceptedInstanceCount and the instance list follow it in
    // the response and are not carried over. The plan is inside the copied range, so the
    // assignment below replaces its value and leaves its place among the keys unchanged.
    CopyRange(response, "registeredInstanceCount", summary);
    // The plan is built again for the summary, as for the response.
    summary["storagePresentationContextPlan"] = BuildRetrieveStorePresentationContextPlanArtifact(criteria);
    return Finish("retrieve", files, std::move(summary));
}

// ================================================================ folders and files

std::filesystem::path RemoteDicomQueryRetrieveService::EnsureDiagnosticsFolderAsync() {
    // Once the path is held it is returned as it is, without creating the folders again.
    if (const auto held = App::aDiagnosticsFolder.Get()) {
        return *held;
    }
    // OpenIfExists makes both creations repeatable, so it does not matter whether another part of
    // the application made the folders earlier.
    const StorageFolder root = StorageFolder(Platform::Storage::ApplicationData::LocalFolderPath())
                                   .CreateFolderAsync(App::aAppDataRootPath, CreationCollisionOption::OpenIfExists);
    const auto diagnostics = root.CreateFolderAsync(App::aDiagnosticsPath, CreationCollisionOption::OpenIfExists).Path();
    // Stored only after both folders are there; if a creation throws, nothing is held and the next
    // call starts again.
    App::aDiagnosticsFolder = diagnostics;
    return diagnostics;
}

std::filesystem::path RemoteDicomQueryRetrieveService::CreateRemoteScuAuditFolderAsync(
    const std::optional<std::string>& operationKind) {
    // The captures share one parent folder, and each gets its own folder below it, named after the
    // kind and the local time: for a retrieve "retrieve-", eight digits for the date, a hyphen and
    // six for the time. Names of one kind therefore sort by time, except where the local clock is
    // set back.
    const StorageFolder audits =
        StorageFolder(EnsureDiagnosticsFolderAsync()).CreateFolderAsync("remote-scu-audits", CreationCollisionOption::OpenIfExists);
    // Two captures of one kind within the same second: the second gets a numbered name.
    return audits
        .CreateFolderAsync(NormalizeText(operationKind).value_or("") + "-" + Formats::Format(LocalNow(), "yyyyMMdd-HHmmss"),
                           CreationCollisionOption::GenerateUniqueName)
        .Path();
}

std::filesystem::path RemoteDicomQueryRetrieveService::WriteAuditJsonFileAsync(const std::filesystem::path& folder,
                                                                               const std::string& fileName,
                                                                               const nlohmann::ordered_json& value) {
    // Remote peers send whatever bytes they like; invalid UTF-8 is written as U+FFFD.
    const std::string text = value.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    // The file name alone selects the atomic write, so the summary has to be written under
    // AuditSummaryFileName. Mode 0600 gives it the same owner-only access that
    // WriteAuditTextFileAsync sets on the other files.
    if (fileName == AuditSummaryFileName) {
        // The summary marks a complete capture: never leave a truncated one behind.
        return Platform::Storage::AtomicFile::WriteAllInFolder(StorageFolder(folder), fileName, text, 0600).Path();
    }
    return WriteAuditTextFileAsync(folder, fileName, text);
}

std::filesystem::path RemoteDicomQueryRetrieveService::WriteAuditTextFileAsync(const std::filesystem::path& folder,
                                                                               const std::string& fileName,
                                                                               const std::optional<std::string>& value) {
    // An existing file of that name is replaced, so writing an artifact again leaves only the
    // latest text.
    const auto file = StorageFolder(folder).CreateFileAsync(fileName, CreationCollisionOption::ReplaceExisting);
    // Study queries and answers carry names and ids: the owner alone reads them, before
    // anything is written.
    std::filesystem::permissions(file.Path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // A missing text still produces a file, an empty one, so the returned path can be listed like
    // the others.
    Platform::Storage::FileIO::WriteTextAsync(file, value.value_or(""));
    return file.Path();
}

RemoteDicomAuditCaptureResult RemoteDicomQueryRetrieveService::CreateAuditCaptureResult(
    const std::optional<std::string>& operationKind, const std::optional<std::filesystem::path>& artifactFolder,
    const std::optional<std::filesystem::path>& requestFile, const std::optional<std::filesystem::path>& responseFile,
    const std::optional<std::filesystem::path>& summaryFile, const std::optional<std::filesystem::path>& registryFile,
    const std::optional<std::filesystem::path>& supportFile) {
    // Turns an absent path into an absent string instead of an empty one, so callers can tell "no
    // file" by the optional.
    const auto path = [](const std::optional<std::filesystem::path>& p) {
        return p ? std::optional<std::string>(p->string()) : std::nullopt;
    };
    RemoteDicomAuditCaptureResult r;
    // Set without a check because this runs only after the writes have returned; a failed write
    // throws and Attach drops the whole capture, so a result with false is never built here.
    r.Succeeded = true;
    r.OperationKind = NormalizeText(operationKind);
    r.ArtifactFolderPath = path(artifactFolder);
    r.RequestArtifactPath = path(requestFile);
    r.ResponseArtifactPath = path(responseFile);
    r.SummaryArtifactPath = path(summaryFile);
    r.RegistryArtifactPath = path(registryFile);
    r.SupportLogArtifactPath = path(supportFile);
    return r;
}

// ================================================================ support-log excerpt

std::string RemoteDicomQueryRetrieveService::TrimSupportLogLine(const std::optional<std::string>& line) {
    // A missing line is treated as an empty one and comes back as an empty string.
    const std::string& text = line ? *line : std::string();
    // Lengths count UTF-16 units as the log's readers do; a cut never splits a character.
    size_t units = 0;
    // Walks the UTF-8 text one character at a time, with i at the start of a character, which is
    // why a cut at i falls between characters. With a limit of 5, "abcd" followed by a four-byte
    // character reaches 4 units, the next would make 6, and the result is "abcd...[truncated]".
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        // The lead byte gives the length in bytes. Four-byte characters lie outside the basic
        // plane and take two UTF-16 units; the others take one. A stray continuation byte counts
        // as one byte and one unit, so the loop always moves on.
        const size_t bytes = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        const size_t width = c >= 0xF0 ? 2 : 1;
        // Checked before the character is added, so a line of exactly the maximum length is
        // returned whole. The marker comes on top of the limit and is not counted in it.
        if (units + width > static_cast<size_t>(AuditSupportLogMaxLineLength)) {
            return text.substr(0, i) + "...[truncated]";
        }
        units += width;
        i += bytes;
    }
    return text;
}

std::vector<std::string> RemoteDicomQueryRetrieveService::ReadLastTextLines(const std::filesystem::path& file,
                                                                           size_t count) {
    // Binary mode keeps byte offsets and CR characters as they are on disk; the seeks and the
    // count of breaks below depend on that.
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        throw std::filesystem::filesystem_error("cannot open the support log", file,
                                                std::make_error_code(std::errc::io_error));
    }
    in.seekg(0, std::ios::end);
    // The size is taken once, and reading goes backwards from there, so lines appended to the log
    // in the meantime are not part of the excerpt.
    const auto size = static_cast<uint64_t>(in.tellg());
    // Reads blocks from the end until count + 1 line breaks are held: then the first
    // (possibly partial) line can be dropped and count whole lines remain.
    constexpr uint64_t Block = 64 * 1024;
    std::string tail;
    uint64_t position = size;
    size_t breaks = 0;
    // Needs one break more than the lines wanted. For a count of 2, a tail "a\nb\n" is not enough,
    // since "a" may be the end of a longer line; with "x\na\nb\n" the third break proves that "a"
    // is whole. A short file ends the loop at position 0 instead.
    while (position > 0 && breaks <= count) {
        // The block nearest the start of the file takes what is left: 150000 bytes are read as
        // 65536, 65536 and 18928.
        const uint64_t length = std::min(Block, position);
        position -= length;
        std::string block(length, '\0');
        in.seekg(static_cast<std::streamoff>(position));
        if (!in.read(block.data(), static_cast<std::streamsize>(length))) {
            throw std::filesystem::filesystem_error("cannot read the support log", file,
                                                    std::make_error_code(std::errc::io_error));
        }
        for (size_t i = 0; i < block.size(); ++i) {
            const char ch = block[i];
            // Counts a CR LF pair once, at its LF. The second half covers a pair split between two
            // blocks: the CR is the last byte of this block and its LF is the first byte of the
            // tail already held, where it was counted.
            const bool crBeforeLf = ch == '\r' && ((i + 1 < block.size() && block[i + 1] == '\n') ||
                                                   (i + 1 == block.size() && !tail.empty() && tail.front() == '\n'));
            if (IsLineBreak(ch) && !crBeforeLf) {
                ++breaks;
            }
        }
        // Done after the counting, because the test above needs tail to begin with the byte that
        // follows this block in the file.
        tail.insert(0, block);
    }
    if (position > 0) {
        // Drop the partial first line together with its break.
        size_t i = 0;
        // Finds the first break. In "rt\r\nab\n" it stops at the CR, the next test moves on to the
        // LF, and the erase removes four bytes, leaving "ab\n".
        while (i < tail.size() && !IsLineBreak(tail[i])) {
            ++i;
        }
        if (i < tail.size() && tail[i] == '\r' && i + 1 < tail.size() && tail[i + 1] == '\n') {
            ++i;
        }
        tail.erase(0, i + 1);
    } else if (tail.rfind("\xEF\xBB\xBF", 0) == 0) {
        // A byte order mark can only stand at the start of the file, so it is looked for only when
        // the reading got that far; left in, it would stick to the first line.
        tail.erase(0, 3);
    }
    auto lines = SplitLines(tail);
    // The last block read can hold many more breaks than were needed, so the surplus is cut from
    // the front and the newest lines are kept, oldest first. A count of 0 leaves no lines.
    if (lines.size() > count) {
        lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(count));
    }
    return lines;
}

std::string RemoteDicomQueryRetrieveService::BuildSupportLogArtifactTextAsync() {
    const StorageFolder diagnostics(EnsureDiagnosticsFolderAsync());
    const auto item = diagnostics.TryGetItemAsync("support.log");
    // No log yet, or a folder of that name, is not an error: the excerpt says so and the capture
    // goes on. A log that exists but cannot be read does throw and ends the capture.
    if (!item || !item->IsOfType(Platform::Storage::StorageItemTypes::File)) {
        return JoinCrLf({"# Support log excerpt", "", "- Source: support.log", "- Exists: false"});
    }
    const std::filesystem::path file = item->Path();
    std::vector<std::string> tail;
    std::vector<std::string> keyLines;
    for (const auto& line : ReadLastTextLines(file, AuditSupportLogTailLineCount)) {
        tail.push_back(TrimSupportLogLine(line));
        // Matches against the trimmed line, so a marker beyond the cut is not found. The line is
        // lowered first, so the words searched for must be written in lower case here.
        const std::string lower = RemoteDicomText::Lower(tail.back());
        if (lower.find("remotedicomscu") != std::string::npos || lower.find("localdicomrepository") != std::string::npos) {
            keyLines.push_back(tail.back());
        }
    }
    // The key lines repeat lines of the tail and are not searched for further back in the log.
    std::vector<std::string> lines = {"# Support log excerpt", "", "- Source: " + file.string(), "- Exists: true", ""};
    // The whole section is left out when nothing matched, instead of showing an empty fence.
    if (!keyLines.empty()) {
        lines.emplace_back("## Key lines");
        lines.emplace_back("");
        AppendFence(lines, keyLines);
        lines.emplace_back("");
    }
    lines.emplace_back("## Tail");
    lines.emplace_back("");
    AppendFence(lines, tail);
    return JoinCrLf(lines);
}

// ================================================================ registry and plan

Json RemoteDicomQueryRetrieveService::BuildRemoteApplicationEntityArtifact(const std::optional<Entity>& source) {
    // Stay false, with null details, when there is no source, so an unresolved source is shown as
    // ready for nothing.
    bool queryReady = false;
    bool retrieveReady = false;
    std::optional<std::string> queryDetail;
    std::optional<std::string> retrieveDetail;
    if (source) {
        // Readiness as the registry holds the entity now, not as this copy says.
        std::optional<Entity> resolved;
        std::string detail;
        // Asks by title whether the entity may be used for queries with the study-root model. Only
        // the answer and its text are kept; the entity returned in resolved is not used, so the
        // fields below still describe the copy passed in.
        queryReady = DicomConfigService::TryResolveEnabledDicomRemoteApplicationEntityCore(
            source->AETitle, std::string("remote-query"), false, std::string("study-root"), true, resolved, detail);
        queryDetail = NormalizeText(detail);
        // The string is reused as an output, so the query's text must not show up as the
        // retrieve's detail.
        detail.clear();
        retrieveReady = DicomConfigService::TryResolveEnabledDicomRemoteApplicationEntityCore(
            source->AETitle, std::string("remote-retrieve"), false, std::nullopt, true, resolved, detail);
        retrieveDetail = NormalizeText(detail);
    }
    // Gives the reference something to bind to when there is no source. The choices below then
    // write null, 0, false or [], so the object has the same keys in both cases.
    const Entity empty;
    const Entity& e = source ? *source : empty;
    Json j;
    j["friendlyName"] = source ? Text(e.FriendlyName) : Json(nullptr);
    j["aeTitle"] = source ? Text(e.AETitle) : Json(nullptr);
    j["host"] = source ? Text(e.Host) : Json(nullptr);
    j["port"] = source ? e.Port : 0;
    j["isEnabled"] = source ? e.IsEnabled : false;
    j["useTls"] = source ? e.UseTls : false;
    j["requireAeAllowlist"] = source ? e.RequireAeAllowlist : false;
    j["isMarkedOffline"] = source ? e.IsMarkedOffline : false;
    j["notes"] = source ? Text(e.Notes) : Json(nullptr);
    j["allowedServices"] = source ? Strings(e.AllowedServices) : Json::array();
    j["preferredQueryModels"] = source ? Strings(e.PreferredQueryModels) : Json::array();
    j["observedServices"] = source ? Strings(e.ObservedServices) : Json::array();
    j["observedQueryModels"] = source ? Strings(e.ObservedQueryModels) : Json::array();
    // "manual" stands both for a missing source and for a source whose policy normalizes to
    // nothing.
    j["retrieveAcceptPolicy"] = (source ? NormalizeText(e.RetrieveAcceptPolicy) : std::nullopt).value_or("manual");
    j["lastVerificationStatus"] = source ? Text(e.LastVerificationStatus) : Json(nullptr);
    j["lastVerificationDetail"] = source ? Text(e.LastVerificationDetail) : Json(nullptr);
    j["lastVerificationAt"] = source ? Text(e.LastVerificationAt) : Json(nullptr);
    j["observedCapabilitiesAt"] = source ? Text(e.ObservedCapabilitiesAt) : Json(nullptr);
    j["queryReady"] = queryReady;
    j["queryResolutionDetail"] = Text(queryDetail);
    j["retrieveReady"] = retrieveReady;
    j["retrieveResolutionDetail"] = Text(retrieveDetail);
    return j;
}

Json RemoteDicomQueryRetrieveService::BuildRemoteSourceRegistryArtifact() {
    const auto sources = DicomConfigService::LoadPersistedDicomRemoteApplicationEntities(true);
    Json j;
    j["capturedAtLocal"] = CapturedAtLocal();
    // Equals the length of the list below, since each loaded source adds one entry.
    j["sourceCount"] = sources.size();
    Json list = Json::array();
    for (const auto& s : sources) {
        // Each entry resolves its source twice, once for query and once for retrieve, so three
        // sources cost six lookups on every capture.
        list.push_back(BuildRemoteApplicationEntityArtifact(s));
    }
    j["sources"] = std::move(list);
    return j;
}

Json RemoteDicomQueryRetrieveService::BuildRetrieveStorePresentationContextPlanArtifact(
    const RemoteDicomRetrieveCriteria& criteria) {
    const auto expected = GetNormalizedExpectedSopClassUids(criteria);
    const auto contexts = BuildRetrieveStorePresentationContexts(criteria);
    // The name is worked out here from the number of expected classes and is not read from the
    // contexts, so it has to be kept in step with the rule in
    // BuildRetrieveStorePresentationContexts. If there were 4 transfer syntaxes and a maximum of
    // 100, 25 classes would give 100 and the single-syntax name, and 26 would give 104 and the
    // grouped one.
    const char* strategy = expected.empty() ? "image-category-grouped"
                           : expected.size() * AcceptedRetrieveStoreTransferSyntaxes.size() <=
                                   static_cast<size_t>(MaxTargetedRetrieveStorePresentationContexts)
                               ? "expected-sop-class-single-transfer-syntax"
                               : "expected-sop-class-grouped";
    // Keeps the first occurrence of each normalized value in its original order and drops values
    // that normalize to nothing: A, A, B becomes A, B. The linear search is enough for lists of
    // this size.
    const auto distinct = [](const std::vector<std::string>& values) {
        Json out = Json::array();
        std::vector<std::string> seen;
        for (const auto& v : values) {
            const auto n = NormalizeText(v);
            if (n && std::find(seen.begin(), seen.end(), *n) == seen.end()) {
                seen.push_back(*n);
                out.push_back(*n);
            }
        }
        return out;
    };
    std::vector<std::string> abstractSyntaxes;
    for (const auto& c : contexts) {
        abstractSyntaxes.push_back(c.AbstractSyntax);
    }
    Json j;
    j["strategy"] = strategy;
    j["expectedSopClassUids"] = Strings(expected);
    // Counts contexts, not classes: one abstract syntax proposed in several contexts counts each
    // time here but appears once in abstractSyntaxUids.
    j["presentationContextCount"] = contexts.size();
    j["abstractSyntaxUids"] = distinct(abstractSyntaxes);
    // Comes from the fixed list of syntaxes, not from the contexts, so it does not show which
    // context offers which syntax.
    j["acceptedTransferSyntaxUids"] = distinct(AcceptedRetrieveStoreTransferSyntaxes);
    return j;
}

} // namespace TalWinRT
