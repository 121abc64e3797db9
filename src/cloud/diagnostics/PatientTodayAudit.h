#pragma once

#include "cloud/api/PatientTodayAuditCaptureResult.h"
#include "model/JsonValue.h"
#include "platform/net/HttpResponseMessage.h"
#include "platform/runtime/DateTimeOffset.h"
#include "platform/storage/StorageFolder.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace TalWinRT {

class ApiService;

// The Patient/today upstream audit: one raw GET of the feed that can fill the worklist,
// kept as received and judged row by row, written as four JSON files into a new folder
// "diagnostics/mwl-source-audits/patient-today-yyyyMMdd-HHmmss". Changes no cloud or
// application data beyond its own files. ApiService::CaptureTodayPatientsAuditAsync is the
// way in; the steps are here so that they can be checked one by one.
//
// "Now" is Clock::Current()'s wall time seen in the workstation's zone.
class PatientTodayAudit {
public:
    static constexpr const char* EndpointPath = "Patient/today";
    static constexpr const char* RequestFileName = "upstream-patient-today-request.json";
    static constexpr const char* ResponseFileName = "upstream-patient-today-response.json";
    static constexpr const char* SummaryFileName = "upstream-patient-today-summary.json";
    static constexpr const char* RawFileName = "upstream-patient-today-raw.json";

    static PatientTodayAuditCaptureResult CaptureTodayPatientsAuditAsync(ApiService& api,
                                                                        const std::optional<std::string>& source);

    // Blank becomes "unknown"; anything else is trimmed.
    static std::string NormalizeSource(const std::optional<std::string>& source);
    static Platform::Storage::StorageFolder CreatePatientTodayAuditFolderAsync();
    // Indented UTF-8 JSON (keys in the order held), replacing a file of that name.
    static Platform::Storage::StorageFile WriteAuditJsonFileAsync(const Platform::Storage::StorageFolder& folder,
                                                                  const std::string& fileName, const Json& value);
    static Platform::Storage::StorageFile WriteAuditTextFileAsync(const Platform::Storage::StorageFolder& folder,
                                                                  const std::string& fileName,
                                                                  const std::string& value);

    // Reads only its arguments, the clock and the current location.
    static Json BuildPatientTodayAuditSummary(const std::string& requestUrl, const std::string& source,
                                              const Platform::Net::HttpResponseMessage& response,
                                              const std::string& bodyText, const Json* parsedBody,
                                              const std::string& containerName, const Json* items,
                                              const std::optional<std::string>& parseError);
    static Json BuildPatientTodayAuditSample(const std::optional<std::string>& itemId,
                                             const std::optional<std::string>& patientName,
                                             const std::optional<Platform::Runtime::DateTimeOffset>& createdAt,
                                             const std::optional<std::string>& createdFieldName,
                                             const std::optional<Platform::Runtime::DateTimeOffset>& modifiedAt,
                                             const std::optional<std::string>& modifiedFieldName,
                                             const std::optional<std::vector<std::string>>& imageSignalFields,
                                             std::optional<bool> hasExplicitZeroImageSignal);
    static void TryAddAuditSample(Json& samples, Json sample, std::size_t maxCount = 10);
    // Keys compared ignoring case, the first spelling kept; a blank key is not counted.
    static void IncrementAuditCounter(Json& counter, const std::optional<std::string>& key);

    // Characters of the body as UTF-16 code units, as the cloud's tools count them.
    static int64_t Utf16Length(const std::string& text);
    // The local time of now, which stamps documents and names the folder.
    static Platform::Runtime::DateTimeOffset LocalNow();
};

} // namespace TalWinRT
