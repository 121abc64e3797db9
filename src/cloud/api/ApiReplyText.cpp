/*
 * Turns reply bodies and listing rows into values the endpoints can use, holding no state of its
 * own. Blank or null input becomes an empty result, whereas malformed JSON raises. Row mapping
 * tolerates missing fields but not a missing image id, and it asks ApiService for the modality
 * name.
 */
#include "cloud/api/ApiReplyText.h"

#include "cloud/api/ApiService.h"
#include "platform/runtime/Text.h"

#include <fmt/format.h>

#include <cctype>

namespace TalWinRT {

using Platform::Runtime::Guid;

bool ApiReplyText::IsBlank(const std::optional<std::string>& s) { return Platform::Runtime::Text::IsBlank(s); }

bool ApiReplyText::EqualsIgnoreCase(std::string_view a, std::string_view b) {
    return Platform::Runtime::Text::EqualsIgnoreCaseAscii(a, b);
}

std::optional<Json> ApiReplyText::ParseOrNothing(const std::string& body) {
    // Tested first because Json::parse throws on empty text. Bodies such as "[]" or "0" still
    // count as a value.
    if (IsBlank(body)) {
        return std::nullopt;
    }
    Json parsed = Json::parse(body);
    if (parsed.is_null()) {
        return std::nullopt;
    }
    return parsed;
}

std::string ApiReplyText::TokenText(const Json& token) {
    switch (token.type()) {
    case Json::value_t::string:
        return token.get<std::string>();
    case Json::value_t::boolean:
        return token.get<bool>() ? "True" : "False";
    case Json::value_t::null:
    case Json::value_t::discarded:
        return std::string();
    // Floats are kept apart from the default branch, which dumps integers: 0.1 gives "0.1" and 42
    // gives "42".
    case Json::value_t::number_float:
        return fmt::format("{}", token.get<double>());
    case Json::value_t::object:
    case Json::value_t::array:
        return token.dump(2);
    default:
        return token.dump();
    }
}

// Callers must check for null, the result when the row's id is missing or unparsable. Bad related
// ids only become the empty GUID, and a missing birth or capture date becomes 0, which can't be
// told from a real 0 afterwards.
std::shared_ptr<Img> ApiReplyText::MapImgRow(const ImgDTO& row) {
    const auto id = row.Id ? Guid::TryParse(*row.Id) : std::nullopt;
    if (!id) {
        return nullptr;
    }
    const auto guidOrEmpty = [](const std::optional<std::string>& s) {
        return s ? Guid::ParseOrEmpty(*s) : Guid();
    };
    auto img = std::make_shared<Img>();
    img->Id = *id;
    img->Name = row.Name;
    img->PatientId = guidOrEmpty(row.PatientId);
    img->PatientLastName = row.PatientLastName;
    img->PatientFirstName = row.PatientFirstName;
    img->PatientEmrId = row.PatientEmrId;
    img->PatientDob = row.PatientDob.value_or(0);
    img->PatientGender = row.ResolvePatientGender();
    img->ModalityId = guidOrEmpty(row.ModalityId);
    img->DeviceId = guidOrEmpty(row.DeviceId);
    // Needs ModalityId and DeviceId already set on img, as both serve as fallbacks for a blank
    // name.
    img->ModalityName = ApiService::ResolveImageModalityName(row.ModalityName, img->ModalityId, img->DeviceId);
    img->DeviceName = row.DeviceName;
    img->LocationId = guidOrEmpty(row.LocationId);
    img->CaptureDate = row.CaptureDate.value_or(0);
    img->CreatedAt = row.CreatedAt.value_or(Platform::Runtime::DateTimeOffset());
    img->IsHidden = row.IsHidden;
    img->Eye = row.Eye;
    img->FileType = row.FileType;
    img->IsFAMarker = row.IsFAMarker;
    img->FATime(row.FATime);
    img->FAInterval(row.FAInterval);
    img->ImgUrl = row.ImgUrl;
    img->ThumbnailUrl = row.ThumbnailUrl;
    img->HdImgUrl = row.HdImgUrl;
    // Comes after the setter calls, so the image leaves here clean whatever they do to the flag.
    img->IsDirty = false;
    return img;
}

} // namespace TalWinRT
