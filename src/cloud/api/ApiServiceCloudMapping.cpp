/*
 * Links DICOM images to their cloud copies after an API reply and writes support diagnostics about
 * that link. The extraction helper digs an image DTO out of a JSON reply whose layout may vary,
 * using the shape test to decide what counts as one. The reconcile method takes such an optional
 * DTO, settles the image id and file type, logs the route and then calls the repository hook. The
 * summary method only formats totals that its caller has counted.
 */
#include "cloud/api/ApiService.h"

#include "cloud/api/ApiReplyText.h"
#include "cloud/api/CloudHdUrl.h"
#include "cloud/api/DicomRepositoryHooks.h"
#include "appcore/App.h"

#include <fmt/format.h>

namespace TalWinRT {

using Platform::Runtime::Guid;
using R = ApiReplyText;

namespace {
constexpr const char* kCategory = "ApiService";
}

// Does nothing unless the fallback type or the DTO's own type is DICOM. One of the two is enough,
// so a DICOM fallback passes even if the reply names another type.
void ApiService::TryReconcileDicomCloudMappingAsync(const std::string& route, const Guid& fallbackAppImageId,
                                                    const std::optional<std::string>& fallbackFileType,
                                                    const std::optional<ImgDTO>& receivedImgDto) {
    if (!R::IsDicomFileType(fallbackFileType) && !(receivedImgDto && R::IsDicomFileType(receivedImgDto->FileType))) {
        return;
    }
    // Reached only when the fallback type is DICOM, since a missing DTO cannot satisfy the other
    // half of the test above. The skip is logged so that the lost mapping leaves a trace.
    if (!receivedImgDto) {
        App::AppendSupportDiagnosticAsync(
            std::string(kCategory),
            fmt::format("source={} stage=dicom-cloud-mapping-hook-skipped appImageId={} reason=null-image-dto", route,
                        fallbackAppImageId.ToString()));
        return;
    }
    // The caller's id wins, and the DTO's id is parsed only when the caller's is empty. The id may
    // still be empty afterwards and is passed on as it is.
    Guid appImageId = fallbackAppImageId;
    if (appImageId.IsEmpty() && !R::IsBlank(receivedImgDto->Id)) {
        appImageId = Guid::ParseOrEmpty(*receivedImgDto->Id);
    }
    // Precedence is the reverse of the id's: the reply's type wins and the fallback only fills a
    // blank.
    const auto fileType = R::IsBlank(receivedImgDto->FileType) ? fallbackFileType : receivedImgDto->FileType;
    AppendDicomCloudMappingRouteAsync(route, appImageId, fileType, receivedImgDto->HdImgUrl);
    DicomRepositoryHooks::TryReconcileCloudOriginalAsync("ApiService." + route, appImageId, receivedImgDto->HdImgUrl);
}

void ApiService::AppendDicomCloudMappingRouteAsync(const std::string& route, const Guid& appImageId,
                                                   const std::optional<std::string>& fileType,
                                                   const std::optional<std::string>& cloudHdImgUrl,
                                                   std::optional<int32_t> dtoIndex, std::optional<int32_t> dtoTotal) {
    // Both numbers must be present, and presence is tested rather than value, so index 0 of 3
    // gives " dtoIndex=0 dtoTotal=3". The leading space matters because the format string puts no
    // separator before the suffix.
    const std::string suffix =
        dtoIndex && dtoTotal ? fmt::format(" dtoIndex={} dtoTotal={}", *dtoIndex, *dtoTotal) : std::string();
    // The URL itself is not a format argument; only the state and origin texts derived from it
    // reach the log line.
    App::AppendSupportDiagnosticAsync(
        std::string(kCategory),
        fmt::format("source={} stage=dicom-cloud-mapping-route appImageId={} fileType={} hdUrlState={} {}{}", route,
                    appImageId.ToString(), R::IsBlank(fileType) ? std::string("(none)") : *fileType,
                    CloudHdUrl::GetCloudHdUrlDiagnosticState(cloudHdImgUrl),
                    CloudHdUrl::DescribeCloudHdUrlDiagnosticOrigin(cloudHdImgUrl), suffix));
}

void ApiService::AppendDicomCloudMappingSummaryAsync(const Guid& patientId, int32_t totalDtos, int32_t dicomDtos,
                                                     int32_t missingHdImgUrlDtos, int32_t directHdImgUrlDtos,
                                                     int32_t canonicalizedHdImgUrlDtos, int32_t rejectedHdImgUrlDtos) {
    App::AppendSupportDiagnosticAsync(
        std::string(kCategory),
        fmt::format("source=LoadImgsAsync stage=dicom-cloud-mapping-summary patientId={} totalDtos={} dicomDtos={} "
                    "hdImgUrlMissingDtos={} hdImgUrlDirectDtos={} hdImgUrlCanonicalizedDtos={} "
                    "hdImgUrlRejectedDtos={}",
                    patientId.ToString(), totalDtos, dicomDtos, missingHdImgUrlDtos, directHdImgUrlDtos,
                    canonicalizedHdImgUrlDtos, rejectedHdImgUrlDtos));
}

// One non-blank field out of the three is enough, so a DTO with just a file type passes. An absent
// DTO gives false.
bool ApiService::HasCloudMappingShape(const std::optional<ImgDTO>& imgDto) {
    return imgDto && (!R::IsBlank(imgDto->Id) || !R::IsBlank(imgDto->HdImgUrl) || !R::IsBlank(imgDto->FileType));
}

// Searches from the outside in and returns the first match: the whole object, then a wrapped
// image, then a list element. The result is a DTO of its own, not a view into the JSON.
std::optional<ImgDTO> ApiService::TryExtractImgDtoForCloudMapping(const Json* responseObject) {
    if (!responseObject || !responseObject->is_object()) {
        return std::nullopt;
    }
    const auto shaped = [](const Json& obj) -> std::optional<ImgDTO> {
        std::optional<ImgDTO> dto = ImgDTO::FromJson(obj);
        return HasCloudMappingShape(dto) ? dto : std::nullopt;
    };
    // The outer object comes first, so if its own fields pass the shape test, a nested image is
    // never looked at.
    if (auto whole = shaped(*responseObject)) {
        return whole;
    }
    // Key lookup is case-sensitive, hence the two spellings of one name. The order of the array is
    // the order of precedence, and a null or non-object value just moves on to the next key.
    for (const char* key : {"image", "img", "unsavedimage", "unsavedImage"}) {
        const auto it = responseObject->find(key);
        if (it != responseObject->end() && it->is_object()) {
            if (auto inner = shaped(*it)) {
                return inner;
            }
        }
    }
    // The second spelling is tried only when the first key is absent, not when it holds something
    // other than an array.
    auto list = responseObject->find("UnsavedImages");
    if (list == responseObject->end()) {
        list = responseObject->find("unsavedImages");
    }
    if (list != responseObject->end() && list->is_array()) {
        // Only the first element with a usable shape is returned; in a list of null, X and Y, that
        // is X.
        for (const auto& element : *list) {
            if (element.is_object()) {
                if (auto inner = shaped(element)) {
                    return inner;
                }
            }
        }
    }
    return std::nullopt;
}

} // namespace TalWinRT
