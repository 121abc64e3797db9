/*
 * Exchanges image records with the cloud: listing, insert, update, delete, autosave, upload
 * addresses and thumbnails. Whole records are sent as the JSON of an ImgDTO, and records in
 * replies are read back through ImgDTO::FromJson. What a reply of nothing means depends on the
 * request: an empty listing, no record, or an error when upload addresses were asked for. The
 * DICOM rows of a listing, and a newly inserted image, also go on to a reconciliation step for the
 * DICOM mapping.
 */
#include "cloud/api/ApiService.h"

#include "cloud/api/ApiException.h"
#include "cloud/api/ApiReplyText.h"
#include "cloud/api/CloudApiKinds.h"
#include "cloud/api/CloudHdUrl.h"
#include "cloud/api/DicomRepositoryHooks.h"
#include "cloud/api/ReferenceDataHooks.h"
#include "model/JsonBinder.h"
#include "platform/net/SecureAddress.h"
#include "platform/runtime/Text.h"
#include "platform/runtime/ThreadPool.h"
#include "appcore/App.h"

namespace TalWinRT {

using Platform::Net::HttpResponseMessage;
using Platform::Runtime::Guid;
using R = ApiReplyText;

namespace {

// The rows of an image listing; a reply of nothing is an empty listing.
Json::array_t ImageRows(const std::string& body) {
    const auto parsed = R::ParseOrNothing(body);
    if (!parsed) {
        return {};
    }
    // An object, such as an error message sent with a success status, must not pass for a patient
    // without images, so it throws.
    if (!parsed->is_array()) {
        throw JsonBindError(std::string("Expected a JSON array of images but found ") + parsed->type_name() + ".");
    }
    return parsed->get<Json::array_t>();
}

// Serves replies where the record may be absent; PrepareImgUpload cannot do without one and throws
// instead.
std::optional<ImgDTO> ImgDtoOrNothing(const std::string& body) {
    const auto parsed = R::ParseOrNothing(body);
    if (!parsed) {
        return std::nullopt;
    }
    return ImgDTO::FromJson(*parsed);
}

} // namespace

// Tries the given name, then the modality's, then the device's, and takes the first that is not
// blank. A modality stored with a blank name therefore does not stop the search.
std::optional<std::string> ApiService::ResolveImageModalityName(const std::optional<std::string>& modalityName,
                                                                const Guid& modalityId, const Guid& deviceId) {
    if (!R::IsBlank(modalityName)) {
        return modalityName;
    }
    const auto store = ReferenceDataHooks::Store();
    if (!store) {
        return std::nullopt;
    }
    if (auto name = store->FirstModalityNameById(modalityId); !R::IsBlank(name)) {
        return name;
    }
    if (auto name = store->FirstDeviceModalityNameById(deviceId); !R::IsBlank(name)) {
        return name;
    }
    return std::nullopt;
}

ImgList ApiService::LoadImgsAsync(const Guid& patientId) {
    ImgList result;
    const auto response = GetAsync(BuildCorlaneEntityUrl("Image", {{"patientid", patientId.ToString()}}));
    ValidateResponse(response, "load images");
    const auto rows = ImageRows(ReadBodyText(response));

    const auto total = static_cast<int32_t>(rows.size());
    int32_t dicom = 0, missing = 0, direct = 0, canonicalized = 0, rejected = 0;
    int32_t index = 0;
    for (const auto& row : rows) {
        // Counts rows of the reply, not mapped images, so that it agrees with total: if the second
        // of 3 rows maps to nothing, a DICOM image in the third is still reported as 3 of 3.
        ++index;
        // One null entry fails the whole listing, whereas LoadPatientImageActivityAsync skips such
        // rows.
        if (row.is_null()) {
            throw JsonBindError("The image listing holds a null entry.");
        }
        const ImgDTO dto = ImgDTO::FromJson(row);
        auto img = R::MapImgRow(dto);
        if (!img) {
            continue;
        }
        // Copied, not moved, because img->Id is still read below for DICOM rows.
        result.push_back(img);
        if (!R::IsDicomFileType(dto.FileType)) {
            continue;
        }
        ++dicom;
        const std::string state = CloudHdUrl::GetCloudHdUrlDiagnosticState(dto.HdImgUrl);
        if (R::EqualsIgnoreCase(state, CloudHdUrlStates::Missing)) {
            ++missing;
        } else if (R::EqualsIgnoreCase(state, CloudHdUrlStates::DurableHttp)) {
            ++direct;
        } else if (R::EqualsIgnoreCase(state, CloudHdUrlStates::QueryTokenCanonicalizable)) {
            ++canonicalized;
        } else {
            // Any other state lands here, so the four counters add up to dicom.
            ++rejected;
        }
        AppendDicomCloudMappingRouteAsync("LoadImgsAsync", img->Id, dto.FileType, dto.HdImgUrl, index, total);
        DicomRepositoryHooks::TryReconcileCloudOriginalAsync(std::string("ApiService.LoadImgsAsync"), img->Id,
                                                            dto.HdImgUrl);
    }
    AppendDicomCloudMappingSummaryAsync(patientId, total, dicom, missing, direct, canonicalized, rejected);
    return result;
}

void ApiService::InsertImgAsync(const Img& img) {
    const std::string body = ImgDTO(img).ToJson().dump();
    App::LogTelemetry({"Inserting new image", Outbound::Id{"imageId", img.Id}});
    const auto response = PostJsonAsync("Image/new", body);
    ValidateResponse(response, "insert image", body);
    const auto received = ImgDtoOrNothing(ReadBodyText(response));
    TryReconcileDicomCloudMappingAsync("InsertImgAsync", img.Id, img.FileType, received);
}

void ApiService::UpdateImgAsync(const Img& img) {
    ImgDTO dto(img);
    // The capture time is fixed once the image exists; the cloud keeps its own.
    dto.CaptureDate = std::nullopt;
    const auto response = PutJsonAsync("Image/", dto.ToJson().dump());
    ValidateResponse(response, "update image");
    (void)ReadBodyText(response);
}

void ApiService::DeleteImgAsync(const Img& img) {
    const auto response = DeleteAsync("Image/" + img.Id.ToString());
    // 401 and 404 are taken out before the general check so that the caller gets an exception
    // naming the cause.
    if (response.StatusCode == 401) {
        App::LogSlack({"User is not authorized to delete this image:", Outbound::Id{"imageId", img.Id}},
                      "Delete image failed");
        throw UnauthorizedAccessException("This image was uploaded by another provider.");
    }
    if (response.StatusCode == 404) {
        throw ApiException("Image not found");
    }
    ValidateResponse(response, "delete image");
    (void)ReadBodyText(response);
}

void ApiService::PrepareImgUpload(Img& img) {
    const auto response = GetAsync(
        BuildCorlaneEntityUrl("Image/upload", {{"id", img.Id.ToString()}, {"filetype", img.FileType}}));
    ValidateResponse(response, "retrieve image upload URL");
    const auto parsed = R::ParseOrNothing(ReadBodyText(response));
    if (!parsed) {
        throw JsonBindError("The upload URL reply holds no image record.");
    }
    const ImgDTO urls = ImgDTO::FromJson(*parsed);
    // The addresses carry the store's signature and are sent the patient's files: the same
    // rule as the cloud's own address. The error names the file, never the address.
    for (const auto& [what, url] : {std::pair{"HD", &urls.HdImgUrl}, std::pair{"converted", &urls.ImgUrl},
                                    std::pair{"thumbnail", &urls.ThumbnailUrl}}) {
        const std::string address = Platform::Runtime::Text::Trim(url->value_or(""));
        // A missing or blank address is allowed, so a reply need not offer all three files.
        if (address.empty()) {
            continue;
        }
        const std::string problem = Platform::Net::SecureAddressProblem(address);
        if (!problem.empty()) {
            throw ApiException(std::string("The cloud's upload address of the ") + what + " file " + problem + ".");
        }
    }
    // Assigned after all three checks, so a refused address leaves img as it was. An absent
    // address overwrites an earlier one, so no stale upload URL remains.
    img.HdImgUploadUrl = urls.HdImgUrl;
    img.ImgUploadUrl = urls.ImgUrl;
    img.ThumbnailUploadUrl = urls.ThumbnailUrl;
}

void ApiService::CreateThumbnailsAsync(const Img& img) {
    Json body = Json::object();
    body["PatientId"] = img.PatientId.ToString();
    body["ImageIds"] = Json::array({img.Id.ToString()});
    // Shared so that the response lives until the pool task has run, which may be after this
    // method returns.
    auto response = std::make_shared<HttpResponseMessage>(PutJsonAsync("Image/thumbnails", body.dump()));
    // The thumbnails are a convenience: a failure is logged and alerted by the validation
    // on the pool, and never holds up or fails the upload that asked for them.
    Platform::Runtime::ThreadPool::Default()->Post([response] {
        try {
            ValidateResponse(*response, "create thumbnails");
        } catch (...) {
        }
    });
    (void)ReadBodyText(*response);
}

// Posts the record to "Image", not to "Image/new" as InsertImgAsync does, and without the DICOM
// reconciliation that follows an insert. The file's content is not sent.
void ApiService::AutoSaveImgFileAsync(const Img& img, const Platform::Storage::StorageFile& /*file*/) {
    const std::string body = ImgDTO(img).ToJson().dump();
    const auto response = PostJsonAsync("Image", body);
    ValidateResponse(response, "autosave file", body);
    (void)ImgDtoOrNothing(ReadBodyText(response));
}

} // namespace TalWinRT
