#pragma once

#include "appcore/OutboundEvent.h"
#include "cloud/api/DicomImageIdentity.h"
#include "cloud/api/PatientTodayAuditCaptureResult.h"
#include "model/Device.h"
#include "model/Img.h"
#include "model/ImgDTO.h"
#include "model/JsonValue.h"
#include "model/Location.h"
#include "model/Modality.h"
#include "model/ModalityType.h"
#include "model/OctImageMetadata.h"
#include "model/Patient.h"
#include "model/PatientActivityDTO.h"
#include "model/TalError.h"
#include "platform/net/HttpClient.h"
#include "platform/runtime/Guid.h"
#include "platform/storage/StorageFile.h"

#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace TalWinRT {

// Query parameters in the order they go on the wire (and, sent as a JSON body, the order
// of the object's keys). A value of none is written as the key and "=" alone.
using QueryDictionary = std::vector<std::pair<std::string, std::optional<std::string>>>;

// Image lists: the gallery and the stores share the image objects they show, so a list
// holds them by pointer; a null entry is an object that did not convert.
using ImgList = std::vector<std::shared_ptr<Img>>;

// The short DICOM identity of a cloud image: study UID, SOP instance UID, rows, columns.
using DicomIdentityTuple =
    std::tuple<std::optional<std::string>, std::optional<std::string>, std::optional<int32_t>, std::optional<int32_t>>;

// The one client of the cloud REST API. One shared HTTP client, made on first use with
// the base address App::aApiUrl and a default "Authorization: Bearer <token>" header
// from App::aApiToken (none while the token is blank). The header changes only through
// RebuildAuthorizationHeader; Clear drops the client, and the next Instance builds a new
// one from the values of that moment.
//
// Time-outs: the client takes the HTTP layer's defaults, 30 s to connect (TCP and TLS)
// and 120 s without a byte moving in either direction, waiting for the first byte of
// the reply included; there is no limit on the whole exchange, so a large reply on a slow
// line finishes as long as it keeps moving, while a dead server frees the worker.
//
// Endpoints follow one pattern: send on the shared client, ValidateResponse with their
// request description, then read the body. Nothing is retried here.
class ApiService {
public:
    // Made on first use; after Clear, a new one with a new client.
    static std::shared_ptr<ApiService> Instance();
    // Drops the singleton and the shared client. Requests under way on the old client
    // finish normally.
    static void Clear();
    // The current shared client; none after Clear until the next Instance.
    static std::shared_ptr<Platform::Net::HttpClient> ApiClient();

    ApiService();
    ApiService(const ApiService&) = delete;
    ApiService& operator=(const ApiService&) = delete;

    // Sets or removes the default "Authorization" header of the shared client from
    // App::aApiToken. Requests already under way keep the header they were sent with.
    void RebuildAuthorizationHeader();

    // The absolute URL of an entity path below the base address with the query written
    // in order, each value form-URL-encoded from its UTF-8 bytes.
    std::string BuildCorlaneEntityUrl(const std::string& entityName, const QueryDictionary& queryParams) const;

    // Checks a reply. Success completes at once. 401 runs one silent session refresh and
    // fails either way ("Session refreshed; retry the request." or "Session expired");
    // the request is never sent again here. Every other failure raises an alert and
    // telemetry; 409 then completes, anything else fails with "Unable to " plus the
    // description. With a diagnostic source, a failure also writes the response line.
    static void ValidateResponse(const Platform::Net::HttpResponseMessage& response,
                                 Outbound::FixedText requestDescription,
                                 const std::optional<std::string>& payload = std::nullopt,
                                 const std::optional<std::string>& supportDiagnosticSource = std::nullopt);

    // GET "Patient/today" for the current location, kept raw and judged row by row into
    // four files under "diagnostics/mwl-source-audits" (PatientTodayAudit). A failing
    // status (other than 409), or a body that is not JSON, raises after the files are
    // written; the message names the folder.
    PatientTodayAuditCaptureResult CaptureTodayPatientsAuditAsync(const std::optional<std::string>& source);

    // POST "TalError".
    void InsertErrorLogAsync(const TalError& error);
    // GET "/AuthTest/legacy"; the reply is neither checked nor read.
    void Test();

    // Sending on this service's client (endpoints use these). Relative URIs resolve
    // against the base address; JSON bodies go as UTF-8 "application/json".
    Platform::Net::HttpResponseMessage GetAsync(const std::string& uri);
    Platform::Net::HttpResponseMessage DeleteAsync(const std::string& uri);
    Platform::Net::HttpResponseMessage PostJsonAsync(const std::string& uri, const std::string& json);
    Platform::Net::HttpResponseMessage PutJsonAsync(const std::string& uri, const std::string& json);
    Platform::Net::HttpResponseMessage SendAsync(const Platform::Net::HttpRequestMessage& request);

    // A reply's body as text, from memory or from the file it was streamed to. Throws
    // when that file cannot be read.
    static std::string ReadBodyText(const Platform::Net::HttpResponseMessage& response);

    static constexpr const char* JsonContentType = "application/json; charset=utf-8";

    // --- Patients ---

    // GET "Patient" by id: the cloud's records in reply order (an unknown id gives none).
    std::vector<Patient> GetPatientAsync(const Platform::Runtime::Guid& patientId);
    // POST "Patient" without an id. The cloud's record comes back; its id is also given
    // to patient. A reply without a patient record is read again as a Patient.
    Patient InsertPatientAsync(Patient& patient);
    // PUT "Patient/<id>" with the identity fields.
    void UpdatePatientAsync(const Patient& patient);
    // POST "Patient/emrid" with the id and the EMR id only.
    void AddNewPatientEmrIdAsync(const Patient& patient);
    // DELETE "Patient/<id>". 401 means another provider shares the patient
    // (UnauthorizedAccessException, no session refresh).
    void DeletePatientAsync(const Patient& patient);

    // POST "Patient/search" with the parameters below; the cloud decides what matches.
    std::vector<Patient> LoadAllPatientsAsync(const std::optional<std::string>& locationId);
    std::vector<Patient> LoadPatientsFromQueryAsync(const std::optional<std::string>& firstName,
                                                    const std::optional<std::string>& lastName,
                                                    const std::optional<std::string>& emrId,
                                                    const std::optional<std::string>& locationId);
    std::vector<Patient> LoadPatientsFromFuzzyQueryAsync(const std::optional<std::string>& input,
                                                         const std::optional<std::string>& locationId);
    // GET "Patient/match": the cloud's patient with that identity, or none.
    std::optional<Patient> MatchExistingPatient(const std::optional<std::string>& lastname,
                                                const std::optional<std::string>& firstname,
                                                const std::optional<std::string>& emrid, int64_t dob);

    // --- Activity ---

    // The location's activity of the last 365 days; when "Patient/v2/recent" gives
    // nothing (an empty list or any failed status), "Patient/fullrecent" is asked.
    std::vector<Patient> LoadRecentActivity();
    // The raw activity rows of a window, as received.
    std::vector<PatientActivityDTO> LoadRecentActivityWindowAsync(int64_t utcStart, int64_t utcEnd,
                                                                  const std::optional<std::string>& locationId =
                                                                      std::nullopt,
                                                                  bool allLocations = false);
    // GET "Patient/today". A row that does not convert is skipped with telemetry and an
    // alert carrying the row.
    std::vector<Patient> LoadTodaysPatientsAsync();

    // --- Images ---

    // GET "Image" for one patient, in reply order. A row whose id is no GUID is dropped;
    // unusable related ids become the empty GUID. DICOM rows tell the retained repository
    // where the cloud keeps their original, and one summary line follows the walk.
    ImgList LoadImgsAsync(const Platform::Runtime::Guid& patientId);
    // POST "Image/new"; a DICOM reply goes through the cloud mapping.
    void InsertImgAsync(const Img& img);
    // PUT "Image/" with the id in the body only; the capture date is sent as null.
    void UpdateImgAsync(const Img& img);
    // DELETE "Image/<id>". 401 means another provider's image (UnauthorizedAccessException,
    // no session refresh); 404 fails with "Image not found".
    void DeleteImgAsync(const Img& img);
    // GET "Image/upload": stores the three pre-signed upload URLs in img, nothing else.
    void PrepareImgUpload(Img& img);
    // PUT "Image/thumbnails". Never fails on the reply's status: a failure is only logged
    // and alerted by the validation.
    void CreateThumbnailsAsync(const Img& img);
    // POST "Image"; the file is not part of the request.
    void AutoSaveImgFileAsync(const Img& img, const Platform::Storage::StorageFile& file);
    // The modality name to show: the given one unless blank, else the name of the loaded
    // modality with that id, else the modality name of the loaded device with that id.
    static std::optional<std::string> ResolveImageModalityName(const std::optional<std::string>& modalityName,
                                                               const Platform::Runtime::Guid& modalityId,
                                                               const Platform::Runtime::Guid& deviceId);

    // --- Unsaved (unassigned) images ---

    // POST "UnsavedImage" with the envelope; a DICOM image goes through the cloud mapping.
    void SaveUnassignedImgAsync(const Img& img);
    // POST "UnsavedImage/save": the cloud assigns the image to a patient, whose id (and,
    // from a two-word name, first and last name) is copied into img. img is marked clean
    // only once a valid patient id came back.
    void AutoSaveUnassignedImgAsync(Img& img);
    // GET "UnsavedImage"; an entry is null where its object does not convert.
    ImgList GetUnassignedImgsAsync();
    // {"UnsavedImages":[<img in its own JSON form>]}, sent as JsonContentType.
    static std::string EncodeUnassignedImg(const Img& img);
    // One object of the unsaved-image list (keys matched exactly); null when a required
    // key is missing or a value does not convert.
    static std::shared_ptr<Img> DeserializeImageDTO(const Json& unsavedImage);

    // --- DICOM identity and OCT data of cloud images ---

    // GET "image/dicomtags" (octOnly=false). 404, a blank body or a body that does not
    // convert give an empty identity; a failed validation fails.
    DicomImageIdentity GetDicomImageIdentityAsync(const Platform::Runtime::Guid& imageId);
    DicomIdentityTuple GetDicomIdentityAsync(const Platform::Runtime::Guid& imageId);
    // GET "image/dicomtags" (octOnly=true): the study UID and the per-frame records. 404, a
    // blank body and a body that does not convert give an empty record.
    OctImageMetadata GetOctImageMetadataAsync(const Platform::Runtime::Guid& imageId);
    // GET "image/allframes": frame picture URLs in frame order; 404, blank and null give none.
    std::vector<std::string> GetAllFrameUrlsAsync(const Platform::Runtime::Guid& imageId);

    // The tag objects (objects with a "tagid") at and below token, depth first, each
    // object before what it holds.
    static std::vector<const Json*> EnumerateTagObjects(const Json* token);
    // The first tag object of that walk whose "tagid" equals tag ignoring case.
    static const Json* FindFirstTagById(const Json* token, const std::string& tag);
    // A tag object at the top level only: the root itself, an element of a root array, or
    // an element of an array held by a property of a root object.
    static const Json* FindTopLevelTagById(const Json* token, const std::string& tag);
    static std::optional<std::string> ExtractUidValue(const Json* tag);
    static std::optional<int32_t> ExtractIntValue(const Json* tag);
    static std::optional<std::string> ExtractStringValue(const Json* tag);
    static std::optional<double> ExtractArrayDoubleValue(const Json* tag, int index);
    static std::vector<float> ExtractFloatValues(const Json* tag);
    static OctImageMetadata ParseOctImageMetadata(const Json* root);

    // --- Cloud mapping of DICOM images (lines "ApiService" in the support log) ---

    // After a save or creation reply: writes the route line and tells the repository,
    // or writes the skipped line when a DICOM image got no record back.
    static void TryReconcileDicomCloudMappingAsync(const std::string& route,
                                                   const Platform::Runtime::Guid& fallbackAppImageId,
                                                   const std::optional<std::string>& fallbackFileType,
                                                   const std::optional<ImgDTO>& receivedImgDto);
    static void AppendDicomCloudMappingRouteAsync(const std::string& route, const Platform::Runtime::Guid& appImageId,
                                                  const std::optional<std::string>& fileType,
                                                  const std::optional<std::string>& cloudHdImgUrl,
                                                  std::optional<int32_t> dtoIndex = std::nullopt,
                                                  std::optional<int32_t> dtoTotal = std::nullopt);
    static void AppendDicomCloudMappingSummaryAsync(const Platform::Runtime::Guid& patientId, int32_t totalDtos,
                                                    int32_t dicomDtos, int32_t missingHdImgUrlDtos,
                                                    int32_t directHdImgUrlDtos, int32_t canonicalizedHdImgUrlDtos,
                                                    int32_t rejectedHdImgUrlDtos);
    // The image record in a save reply: the object itself, one of its "image", "img",
    // "unsavedimage", "unsavedImage" members, or the first fitting element of its
    // "UnsavedImages" (else "unsavedImages") array.
    static std::optional<ImgDTO> TryExtractImgDtoForCloudMapping(const Json* responseObject);
    // A record with an id, an HD URL or a file type.
    static bool HasCloudMappingShape(const std::optional<ImgDTO>& imgDto);

    // --- Reference data, image activity, file-name search ---

    // GET "Modality" / "Device" for a location as given; none for a reply of null.
    std::optional<std::vector<Modality>> LoadModalitiesAsync(const std::string& locationId);
    std::optional<std::vector<Device>> LoadDevicesAsync(const std::string& locationId);
    // GET "Modality/dicom", whatever the status; none for an empty or null body.
    std::optional<std::vector<ModalityType>> GetDicomModalityTypesAsync();
    // POST "Device"; the new device is also appended to the data store's loaded devices
    // (on the UI thread) when they are loaded.
    Device AddDeviceAsync(const std::optional<std::string>& deviceName,
                          const std::optional<std::string>& modalityTypeName);
    // GET "Location", whatever the status; ordered by name as people read it.
    std::vector<Location> LoadLocationsAsync();
    // GET "Image" for one patient as light records; none asked for the empty GUID, 404
    // gives none, null rows and rows without a GUID id are skipped.
    ImgList LoadPatientImageActivityAsync(const Platform::Runtime::Guid& patientId);
    // POST "Patient/search" with the file's name. The reply is read but not interpreted,
    // so the result is always none.
    std::optional<std::map<std::string, std::string>> ExtractFileMetatadata(
        const Platform::Storage::StorageFile& sourceImgFile);

    // --- Response diagnostics ("ApiService" lines of the support log) ---

    // "source=… stage=… request=… statusCode=… statusName=… reason=… contentType=…
    // responseSummary=…". Writes nothing for a blank source or no reply.
    static void AppendApiResponseDiagnosticAsync(const std::optional<std::string>& source,
                                                 const std::optional<std::string>& requestDescription,
                                                 const std::optional<std::string>& stage,
                                                 const Platform::Net::HttpResponseMessage* response,
                                                 const std::optional<std::string>& responseContent,
                                                 const std::exception* ex = nullptr);
    // The kind, trimmed length, key names and error-looking fields of a body; never the
    // body itself.
    static std::string SummarizeResponseContentForDiagnostics(const std::optional<std::string>& responseContent);
    static std::string SummarizeJsonTokenForDiagnostics(const Json& token, std::size_t bodyLength);
    static void AppendPresenceFlag(std::vector<std::string>& metadata, const Json* obj,
                                   const std::string& propertyName, const std::string& label);
    static void AppendCompactScalar(std::vector<std::string>& metadata, const Json* obj,
                                    const std::string& propertyName);
    // The first property whose name equals propertyName ignoring case; a JSON null value
    // is found too.
    static const Json* TryGetJsonPropertyValueIgnoreCase(const Json* obj, const std::string& propertyName);
    static bool IsCompactDiagnosticToken(const std::optional<std::string>& value);
    static std::string SanitizeApiDiagnosticValue(const std::optional<std::string>& value);

    // The kind of a JSON value as the diagnostics name it: "object", "array", "integer",
    // "float", "string", "date", "boolean", "null". A string counts as a date when it is
    // an ISO 8601 date and time.
    static std::string JsonKindName(const Json& token);

private:
    std::vector<Patient> SearchPatientsAsync(const QueryDictionary& queryParams);
    std::vector<Patient> LoadRecentActivityFromEndpointAsync(const std::string& endpoint,
                                                             const QueryDictionary& queryParams,
                                                             bool returnEmptyOnFailure = false);

    static std::mutex sMutex;
    static std::shared_ptr<ApiService> sApiService;
    static std::shared_ptr<Platform::Net::HttpClient> sApiClient;

    // The client this instance was made with; requests of an instance that Clear dropped
    // still finish on it.
    std::shared_ptr<Platform::Net::HttpClient> mClient;
};

} // namespace TalWinRT
