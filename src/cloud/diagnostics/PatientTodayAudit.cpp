#include "cloud/diagnostics/PatientTodayAudit.h"

#include "cloud/api/ApiException.h"
#include "cloud/api/ApiService.h"
#include "cloud/diagnostics/PatientTodayAuditProbes.h"
#include "platform/net/HttpStatusName.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/DateTime.h"
#include "platform/runtime/Formats.h"
#include "platform/runtime/Text.h"
#include "platform/storage/ApplicationData.h"
#include "platform/storage/AtomicFile.h"
#include "platform/storage/StorageName.h"
#include "appcore/App.h"

#include <fmt/format.h>

#include <exception>

namespace TalWinRT {

using Platform::Runtime::DateTime;
using Platform::Runtime::DateTimeKind;
using Platform::Runtime::DateTimeOffset;
using Platform::Runtime::Formats;
using Platform::Storage::CreationCollisionOption;
using Platform::Storage::StorageFile;
using Platform::Storage::StorageFolder;
using Probes = PatientTodayAuditProbes;

namespace {

constexpr const char* kCategory = "DicomMwl";
constexpr Outbound::FixedText kRequestDescription = "capture raw Patient/today audit";
constexpr const char* kDiagnosticSource = "CaptureTodayPatientsAuditAsync";
constexpr std::size_t kMaxSamples = 10;

const Probes::Names kCreatedNames{"createdAt", "createdat", "created_at"};
const Probes::Names kModifiedNames{"updatedAt",    "updatedat",    "updated_at",   "modifiedAt",   "modifiedat",
                                   "modified_at",  "lastModified", "lastmodified", "last_modified"};

Json OrNull(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

Json ReasonPhrase(const Platform::Net::HttpResponseMessage& r) {
    return r.ReasonPhrase.empty() ? Json(nullptr) : Json(r.ReasonPhrase);
}

bool SameLocalDate(const DateTimeOffset& at, const DateTimeOffset& auditDay) {
    const DateTimeOffset local = at.ToLocalTime();
    return local.Year() == auditDay.Year() && local.Month() == auditDay.Month() && local.Day() == auditDay.Day();
}

std::string BodyKind(const Json* parsedBody) { return parsedBody ? Probes::KindName(*parsedBody) : "Unparsed"; }

// The reply fields that the response document and the summary share, in their order.
void AppendReply(Json& doc, const Platform::Net::HttpResponseMessage& response, const std::string& bodyText,
                 const Json* parsedBody, const std::optional<std::string>& parseError) {
    doc["statusCode"] = response.StatusCode;
    doc["statusName"] = Platform::Net::HttpStatusName(response.StatusCode);
    doc["reasonPhrase"] = ReasonPhrase(response);
    doc["isSuccessStatusCode"] = response.IsSuccessStatusCode();
    doc["contentType"] = OrNull(response.ContentType);
    doc["bodyLength"] = PatientTodayAudit::Utf16Length(bodyText);
    doc["bodyKind"] = BodyKind(parsedBody);
    doc["parseError"] = OrNull(parseError);
}

std::string Dump(const Json& value) { return value.dump(2, ' ', false, Json::error_handler_t::replace); }

} // namespace

DateTimeOffset PatientTodayAudit::LocalNow() {
    const auto utc = DateTime::FromTimePoint(Platform::Runtime::Clock::Current()->UtcNow());
    return DateTimeOffset(DateTime::SpecifyKind(utc, DateTimeKind::Utc)).ToLocalTime();
}

int64_t PatientTodayAudit::Utf16Length(const std::string& text) {
    int64_t units = 0;
    for (const unsigned char c : text) {
        if ((c & 0xC0) == 0x80) continue;  // continuation byte
        units += c >= 0xF0 ? 2 : 1;        // four-byte sequences need a surrogate pair
    }
    return units;
}

std::string PatientTodayAudit::NormalizeSource(const std::optional<std::string>& source) {
    if (Platform::Runtime::Text::IsBlank(source)) return "unknown";
    const char* ws = " \t\r\n\v\f";
    const auto first = source->find_first_not_of(ws);
    return source->substr(first, source->find_last_not_of(ws) - first + 1);
}

StorageFolder PatientTodayAudit::CreatePatientTodayAuditFolderAsync() {
    auto diagnostics = App::aDiagnosticsFolder.Get();
    if (!diagnostics) {
        const StorageFolder root = StorageFolder(Platform::Storage::ApplicationData::LocalFolderPath())
                                       .CreateFolderAsync(App::aAppDataRootPath, CreationCollisionOption::OpenIfExists);
        diagnostics = root.CreateFolderAsync(App::aDiagnosticsPath, CreationCollisionOption::OpenIfExists).Path();
        App::aDiagnosticsFolder = diagnostics;
    }
    const StorageFolder audits =
        StorageFolder(*diagnostics).CreateFolderAsync("mwl-source-audits", CreationCollisionOption::OpenIfExists);
    // A second capture within the same second gets a numbered name of its own.
    return audits.CreateFolderAsync("patient-today-" + Formats::Format(LocalNow(), "yyyyMMdd-HHmmss"),
                                    CreationCollisionOption::GenerateUniqueName);
}

StorageFile PatientTodayAudit::WriteAuditJsonFileAsync(const StorageFolder& folder, const std::string& fileName,
                                                       const Json& value) {
    return WriteAuditTextFileAsync(folder, fileName, Dump(value));
}

StorageFile PatientTodayAudit::WriteAuditTextFileAsync(const StorageFolder& folder, const std::string& fileName,
                                                       const std::string& value) {
    // The captures hold patient names: readable by this user only, whatever the umask.
    Platform::Storage::StorageName::Validate(fileName);
    const std::filesystem::path path = folder.Path() / fileName;
    Platform::Storage::AtomicFile::WriteAll(path, value, 0600);
    return StorageFile(path);
}

Json PatientTodayAudit::BuildPatientTodayAuditSample(const std::optional<std::string>& itemId,
                                                     const std::optional<std::string>& patientName,
                                                     const std::optional<DateTimeOffset>& createdAt,
                                                     const std::optional<std::string>& createdFieldName,
                                                     const std::optional<DateTimeOffset>& modifiedAt,
                                                     const std::optional<std::string>& modifiedFieldName,
                                                     const std::optional<std::vector<std::string>>& imageSignalFields,
                                                     std::optional<bool> hasExplicitZeroImageSignal) {
    Json sample = Json::object();
    sample["id"] = OrNull(itemId);
    sample["patientName"] = OrNull(patientName);
    sample["createdAt"] = createdAt ? Json(Formats::RoundTrip(*createdAt)) : Json(nullptr);
    sample["createdField"] = OrNull(createdFieldName);
    sample["modifiedAt"] = modifiedAt ? Json(Formats::RoundTrip(*modifiedAt)) : Json(nullptr);
    sample["modifiedField"] = OrNull(modifiedFieldName);
    sample["imageSignalFields"] = imageSignalFields ? Json(*imageSignalFields) : Json(nullptr);
    sample["hasExplicitZeroImageSignal"] = hasExplicitZeroImageSignal ? Json(*hasExplicitZeroImageSignal) : Json(nullptr);
    return sample;
}

void PatientTodayAudit::TryAddAuditSample(Json& samples, Json sample, std::size_t maxCount) {
    if (samples.size() < maxCount) samples.push_back(std::move(sample));
}

void PatientTodayAudit::IncrementAuditCounter(Json& counter, const std::optional<std::string>& key) {
    if (Platform::Runtime::Text::IsBlank(key)) return;
    for (auto& [name, count] : counter.items()) {
        if (Probes::EqualsIgnoreCase(name, *key)) {
            count = count.get<int32_t>() + 1;
            return;
        }
    }
    counter[*key] = 1;
}

Json PatientTodayAudit::BuildPatientTodayAuditSummary(const std::string& requestUrl, const std::string& source,
                                                      const Platform::Net::HttpResponseMessage& response,
                                                      const std::string& bodyText, const Json* parsedBody,
                                                      const std::string& containerName, const Json* items,
                                                      const std::optional<std::string>& parseError) {
    const DateTimeOffset now = LocalNow();
    Json summary = Json::object();
    summary["collectedAtLocal"] = Formats::RoundTrip(now);
    summary["localAuditDate"] = Formats::Format(now, "yyyy-MM-dd");
    summary["requestUrl"] = requestUrl;
    summary["endpointPath"] = EndpointPath;
    summary["locationId"] = OrNull(App::aLocationId.Get());
    summary["source"] = source;
    AppendReply(summary, response, bodyText, parsedBody, parseError);
    summary["itemContainer"] = containerName;

    if (!items) {
        summary["itemCount"] = 0;
        summary["authoritativeZeroRowSuccess"] = false;
        summary["notes"] = Json::array(
            {"Response JSON did not expose a top-level entity array, so field-level classification was skipped."});
        return summary;
    }

    Json fieldPresence = Json::object(), createdUsage = Json::object(), modifiedUsage = Json::object(),
         imageSignalUsage = Json::object();
    Json olderCreated = Json::array(), createdTodayZero = Json::array(), modifiedTodayZero = Json::array();
    int32_t itemCount = 0, createdToday = 0, createdBefore = 0, createdMissing = 0, modifiedToday = 0,
            modifiedBefore = 0, modifiedMissing = 0, positive = 0, explicitZero = 0, unknown = 0,
            createdTodayZeroCount = 0, modifiedTodayZeroCount = 0;

    for (const Json& row : *items) {
        if (!row.is_object()) continue;
        ++itemCount;
        for (const auto& [name, value] : row.items()) IncrementAuditCounter(fieldPresence, name);

        const auto id = Probes::GetAuditItemString(row, Probes::RowIdNames());
        const auto name = Probes::BuildPatientTodayAuditDisplayName(row);

        std::optional<std::string> createdField;
        const auto createdAt = Probes::TryGetAuditDateValue(row, createdField, kCreatedNames);
        bool isCreatedToday = false;
        if (createdAt) {
            IncrementAuditCounter(createdUsage, createdField);
            if (SameLocalDate(*createdAt, now)) {
                isCreatedToday = true;
                ++createdToday;
            } else {
                ++createdBefore;
                TryAddAuditSample(olderCreated,
                                  BuildPatientTodayAuditSample(id, name, createdAt, createdField, std::nullopt,
                                                               std::nullopt, std::nullopt, std::nullopt),
                                  kMaxSamples);
            }
        } else {
            ++createdMissing;
        }

        std::optional<std::string> modifiedField;
        const auto modifiedAt = Probes::TryGetAuditDateValue(row, modifiedField, kModifiedNames);
        bool isModifiedToday = false;
        if (modifiedAt) {
            IncrementAuditCounter(modifiedUsage, modifiedField);
            if (SameLocalDate(*modifiedAt, now)) {
                isModifiedToday = true;
                ++modifiedToday;
            } else {
                ++modifiedBefore;
            }
        } else {
            ++modifiedMissing;
        }

        const PatientTodayImageSignalInfo signal = Probes::EvaluatePatientTodayImageSignal(row);
        for (const auto& field : signal.Fields) IncrementAuditCounter(imageSignalUsage, field);
        if (signal.HasPositiveSignal) ++positive;
        else if (signal.HasExplicitZeroSignal) ++explicitZero;
        else ++unknown;

        if (signal.HasExplicitZeroSignal && (isCreatedToday || isModifiedToday)) {
            const Json full = BuildPatientTodayAuditSample(id, name, createdAt, createdField, modifiedAt,
                                                           modifiedField, signal.Fields, true);
            if (isCreatedToday) {
                ++createdTodayZeroCount;
                TryAddAuditSample(createdTodayZero, full, kMaxSamples);
            }
            if (isModifiedToday) {
                ++modifiedTodayZeroCount;
                TryAddAuditSample(modifiedTodayZero, full, kMaxSamples);
            }
        }
    }

    Json notes = Json::array();
    if (createdBefore > 0) {
        notes.push_back("Older-created rows were present in the raw Patient/today payload, so the source is broader "
                        "than a strict created-today-only feed.");
    }
    if (modifiedUsage.empty()) {
        notes.push_back("No modified-date field was detected in the raw payload, so modified-today semantics still "
                        "require direct upstream confirmation.");
    }
    if (imageSignalUsage.empty()) {
        notes.push_back("No image-signal field was detected in the raw payload, so pre-image classification remains "
                        "heuristic only.");
    }

    summary["itemCount"] = itemCount;
    summary["authoritativeZeroRowSuccess"] = response.IsSuccessStatusCode() && itemCount == 0;
    summary["fieldPresenceCounts"] = std::move(fieldPresence);
    summary["createdFieldUsageCounts"] = std::move(createdUsage);
    summary["modifiedFieldUsageCounts"] = std::move(modifiedUsage);
    summary["imageSignalFieldUsageCounts"] = std::move(imageSignalUsage);
    summary["createdTodayCount"] = createdToday;
    summary["createdBeforeTodayCount"] = createdBefore;
    summary["createdMissingCount"] = createdMissing;
    summary["modifiedTodayCount"] = modifiedToday;
    summary["modifiedBeforeTodayCount"] = modifiedBefore;
    summary["modifiedMissingCount"] = modifiedMissing;
    summary["imageSignalPositiveCount"] = positive;
    summary["imageSignalExplicitZeroCount"] = explicitZero;
    summary["imageSignalUnknownCount"] = unknown;
    summary["createdTodayExplicitZeroImageSignalCount"] = createdTodayZeroCount;
    summary["modifiedTodayExplicitZeroImageSignalCount"] = modifiedTodayZeroCount;
    summary["olderCreatedSamples"] = std::move(olderCreated);
    summary["createdTodayExplicitZeroImageSignalSamples"] = std::move(createdTodayZero);
    summary["modifiedTodayExplicitZeroImageSignalSamples"] = std::move(modifiedTodayZero);
    summary["notes"] = std::move(notes);
    return summary;
}

PatientTodayAuditCaptureResult PatientTodayAudit::CaptureTodayPatientsAuditAsync(
    ApiService& api, const std::optional<std::string>& source) {
    const std::string normalizedSource = NormalizeSource(source);
    const std::optional<std::string> locationId = App::aLocationId.Get();
    const std::string requestUrl = api.BuildCorlaneEntityUrl(EndpointPath, QueryDictionary{{"locationid", locationId}});

    const Platform::Net::HttpResponseMessage response = api.GetAsync(requestUrl);
    const std::string bodyText = ApiService::ReadBodyText(response);

    const StorageFolder folder = CreatePatientTodayAuditFolderAsync();

    std::optional<Json> parsed;
    std::optional<std::string> parseError;
    if (!Platform::Runtime::Text::IsBlank(bodyText)) {
        try {
            parsed = Json::parse(bodyText);
        } catch (const Json::parse_error& e) {
            parseError = e.what();
        }
    }
    const Json* parsedBody = parsed ? &*parsed : nullptr;
    std::string containerName;
    const Json* items = Probes::ResolvePatientTodayAuditItems(parsedBody, containerName);

    Json request = Json::object();
    request["collectedAtLocal"] = Formats::RoundTrip(LocalNow());
    request["requestUrl"] = requestUrl;
    request["endpointPath"] = EndpointPath;
    request["locationId"] = OrNull(locationId);
    request["source"] = normalizedSource;

    Json reply = Json::object();
    reply["collectedAtLocal"] = Formats::RoundTrip(LocalNow());
    reply["requestUrl"] = requestUrl;
    AppendReply(reply, response, bodyText, parsedBody, parseError);
    reply["body"] = parsedBody ? *parsedBody : Json(nullptr);

    const Json summary = BuildPatientTodayAuditSummary(requestUrl, normalizedSource, response, bodyText, parsedBody,
                                                       containerName, items, parseError);

    PatientTodayAuditCaptureResult result;
    result.RequestArtifactPath = WriteAuditJsonFileAsync(folder, RequestFileName, request).Path().string();
    result.ResponseArtifactPath = WriteAuditJsonFileAsync(folder, ResponseFileName, reply).Path().string();
    result.SummaryArtifactPath = WriteAuditJsonFileAsync(folder, SummaryFileName, summary).Path().string();
    result.RawArtifactPath = WriteAuditTextFileAsync(folder, RawFileName, bodyText).Path().string();
    result.ArtifactFolderPath = folder.Path().string();
    result.Succeeded = response.IsSuccessStatusCode();
    result.StatusCode = response.StatusCode;
    result.StatusName = Platform::Net::HttpStatusName(response.StatusCode);
    result.ItemCount = items ? static_cast<int32_t>(items->size()) : 0;
    // A body that did not parse (an HTML error page behind a 200), or JSON without an item
    // array, says nothing about rows; the summary file reads both the same way.
    result.AuthoritativeZeroRowSuccess = result.Succeeded && result.ItemCount == 0 && !parseError && (items || !parsed);

    const auto failed = [&](const std::string& message) {
        App::AppendSupportDiagnosticAsync(
            kCategory, fmt::format("source={} stage=audit-failed sourceTrigger={} statusCode={} itemCount={} "
                                   "artifactFolder={}",
                                   kDiagnosticSource, normalizedSource, result.StatusCode, result.ItemCount,
                                   result.ArtifactFolderPath));
        return fmt::format("{}. Audit artifacts: {}", message, result.ArtifactFolderPath);
    };

    if (!result.Succeeded) {
        try {
            ApiService::ValidateResponse(response, kRequestDescription, bodyText, std::string(kDiagnosticSource));
        } catch (const std::exception& e) {
            std::throw_with_nested(ApiException(failed(e.what())));
        }
    }
    if (parseError) {
        throw ApiException(failed("Unable to capture raw Patient/today audit: the reply body is not valid JSON"));
    }

    App::AppendSupportDiagnosticAsync(
        kCategory, fmt::format("source={} stage=audit-succeeded sourceTrigger={} itemCount={} "
                               "authoritativeZeroRowSuccess={} artifactFolder={}",
                               kDiagnosticSource, normalizedSource, result.ItemCount,
                               result.AuthoritativeZeroRowSuccess ? "True" : "False", result.ArtifactFolderPath));
    return result;
}

PatientTodayAuditCaptureResult ApiService::CaptureTodayPatientsAuditAsync(const std::optional<std::string>& source) {
    return PatientTodayAudit::CaptureTodayPatientsAuditAsync(*this, source);
}

} // namespace TalWinRT
