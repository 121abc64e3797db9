/*
 * Sends images that have no patient yet to the cloud and reads such images back. A save wraps the
 * image's JSON in an envelope and posts it. An autosave posts just the image's id, and its reply
 * must name the patient, which is then written into the caller's image. Both saves check the
 * response first and then pass the reply's image data to the cloud mapping. The list query turns
 * each row into an image through the strict readers at the top, which throw on a missing or
 * malformed value; the row conversion catches that and yields null.
 */
#include "cloud/api/ApiService.h"

#include "cloud/api/ApiException.h"
#include "cloud/api/ApiReplyText.h"
#include "cloud/api/CloudApiKinds.h"
#include "model/JsonValue.h"

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace TalWinRT {

using Platform::Runtime::Guid;
using R = ApiReplyText;

namespace {

constexpr const char* kAutoSaveSource = "AutoSaveUnassignedImgAsync";
constexpr Outbound::FixedText kAutoSaveRequest = "autosave unassigned image";

// Text made up of whitespace alone gives an empty string; the early return also keeps npos out of
// the length arithmetic below.
std::string Trim(const std::string& s) {
    const auto first = s.find_first_not_of(" \t\r\n\v\f");
    if (first == std::string::npos) {
        return std::string();
    }
    return s.substr(first, s.find_last_not_of(" \t\r\n\v\f") - first + 1);
}

// A value of the list form: the text of its token, or none when the key is absent.
std::optional<std::string> Value(const Json& obj, const char* key) {
    const auto it = obj.find(key);
    if (it == obj.end()) {
        return std::nullopt;
    }
    return R::TokenText(*it);
}

// Throws when the key is absent, so a reader can tell a missing value from an empty one, which
// passes through as it is.
std::string Required(const Json& obj, const char* key) {
    auto v = Value(obj, key);
    if (!v) {
        throw std::invalid_argument(std::string("missing ") + key);
    }
    return *v;
}

// Just "true" counts, in any letter case and with surrounding whitespace ignored: " True " is
// true, while "1", "yes" and an empty text are false. Nothing is rejected here.
bool BooleanOrFalse(const std::string& text) {
    const std::string t = Trim(text);
    return R::EqualsIgnoreCase(t, "true");
}

Guid RequiredGuid(const Json& obj, const char* key) {
    const auto parsed = Guid::TryParse(Required(obj, key));
    if (!parsed) {
        throw std::invalid_argument(std::string("not a GUID: ") + key);
    }
    return *parsed;
}

// Takes the whole trimmed text as one decimal number: " 42 " gives 42, while "42x", "4 2" and an
// empty text throw.
int64_t RequiredInt64(const Json& obj, const char* key) {
    const std::string text = Trim(Required(obj, key));
    if (text.empty()) {
        throw std::invalid_argument(std::string("empty ") + key);
    }
    // strtoll reports overflow through errno alone and does not clear it on success, so a value
    // left by an earlier call would look like a range error.
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    if (errno == ERANGE || end != text.c_str() + text.size()) {
        throw std::invalid_argument(std::string("not an integer: ") + key);
    }
    return v;
}

// Each single blank ends a piece, so neighbouring blanks give empty pieces: "A B" gives two, "A
// B" with two blanks gives three, and an empty text gives one empty piece.
std::vector<std::string> SplitAtBlanks(const std::string& s) {
    std::vector<std::string> pieces;
    size_t start = 0;
    while (true) {
        const auto blank = s.find(' ', start);
        pieces.push_back(s.substr(start, blank == std::string::npos ? std::string::npos : blank - start));
        if (blank == std::string::npos) {
            return pieces;
        }
        start = blank + 1;
    }
}

} // namespace

std::string ApiService::EncodeUnassignedImg(const Img& img) {
    // An image stored without a patient keeps who its file named, where it knows nothing of
    // its own: the cloud's assignment and the staff find its patient by it.
    // Written into the image's JSON rather than a copy of the image: a save runs on the pool
    // while the page may set the image's other fields, and the record reads only its own.
    Json sent = img.ToJson();
    const auto blank = [](const std::optional<std::string>& text) { return R::IsBlank(text); };
    const auto text = [](const std::optional<std::string>& v) { return JsonValue<std::optional<std::string>>::Write(v); };
    // The names are replaced as a pair and only when both are blank. An image that has just a last
    // name keeps it and its blank first name, so a name is never mixed from two sources.
    if (blank(img.PatientLastName) && blank(img.PatientFirstName)) {
        sent["patientlastname"] = text(img.FilePatientLastName);
        sent["patientfirstname"] = text(img.FilePatientFirstName);
    }
    // A birth date of 0 stands for an unknown one. Date and record number are filled in
    // independently of the names and of each other.
    if (img.PatientDob == 0) sent["patientdob"] = img.FilePatientDob;
    if (blank(img.PatientEmrId)) sent["patientemrid"] = text(img.FilePatientEmrId);
    Json envelope = Json::object();
    // The endpoint is given a list even for a single image, so the one object goes into an array
    // of length one.
    envelope["UnsavedImages"] = Json::array({sent});
    return envelope.dump();
}

// Converts one row all or nothing: any missing required key or malformed value gives null, never a
// half-filled image. Only "fatime" and "fainterval" may be absent.
std::shared_ptr<Img> ApiService::DeserializeImageDTO(const Json& o) {
    if (!o.is_object()) {
        return nullptr;
    }
    try {
        auto img = std::make_shared<Img>();
        img->IsFAMarker = BooleanOrFalse(Required(o, "isfamarker"));
        img->IsDirty = BooleanOrFalse(Required(o, "isdirty"));
        img->Id = RequiredGuid(o, "id");
        // These rows belong to no patient, so the id is set to the default Guid without looking at
        // the reply.
        img->PatientId = Guid();
        img->LocationId = RequiredGuid(o, "locationid");
        img->DeviceId = RequiredGuid(o, "deviceid");
        img->ModalityId = RequiredGuid(o, "modalityid");
        img->Name = Required(o, "name");
        img->FileType = Required(o, "filetype");
        img->Eye = Required(o, "eye");
        img->FATime(Value(o, "fatime"));
        img->FAInterval(Value(o, "fainterval"));
        img->ImgUrl = Required(o, "imgurl");
        img->ThumbnailUrl = Required(o, "thumbnailurl");
        img->HdImgUrl = Required(o, "hdimgurl");
        img->CaptureDate = RequiredInt64(o, "capturedate");
        return img;
    } catch (const std::exception&) {
        return nullptr;
    }
}

void ApiService::SaveUnassignedImgAsync(const Img& img) {
    const auto response = PostJsonAsync("UnsavedImage", EncodeUnassignedImg(img));
    ValidateResponse(response, "insert unassigned image");
    // A body that yields no JSON is accepted, and the mapping then gets a null pointer. JSON of
    // another kind than an object throws before the mapping runs.
    const auto reply = R::ParseOrNothing(ReadBodyText(response));
    if (reply && !reply->is_object()) {
        throw JsonBindError(std::string("Expected a JSON object but found ") + reply->type_name() + ".");
    }
    TryReconcileDicomCloudMappingAsync("SaveUnassignedImgAsync", img.Id, img.FileType,
                                       TryExtractImgDtoForCloudMapping(reply ? &*reply : nullptr));
}

// Changes img only after the reply has passed every check, so an exception leaves its dirty flag,
// patient id and names as they were.
void ApiService::AutoSaveUnassignedImgAsync(Img& img) {
    Json request = Json::object();
    request["ImageId"] = img.Id.ToString();
    const std::string body = request.dump();
    const auto response = PostJsonAsync("UnsavedImage/save", body);
    ValidateResponse(response, kAutoSaveRequest, body, std::string(kAutoSaveSource));
    const std::string text = ReadBodyText(response);

    std::optional<ImgDTO> received;
    try {
        // A reply without JSON leaves received empty and is reported below as a missing image;
        // JSON that does not bind is logged here and rethrown with its original type.
        if (const auto parsed = R::ParseOrNothing(text)) {
            received = ImgDTO::FromJson(*parsed);
        }
    } catch (const std::exception& e) {
        AppendApiResponseDiagnosticAsync(std::string(kAutoSaveSource), std::string(kAutoSaveRequest.View()),
                                         std::string(CloudApiResponseFailures::ResponseDeserializeFailed), &response,
                                         text, &e);
        throw;
    }
    if (!received) {
        AppendApiResponseDiagnosticAsync(std::string(kAutoSaveSource), std::string(kAutoSaveRequest.View()),
                                         std::string(CloudApiResponseFailures::ResponseBodyMissingImageDto), &response,
                                         text);
        throw ApiException("UnsavedImage/save returned success without an image DTO.");
    }

    // Runs before the patient id is checked, so the mapping gets the reply's image even when no
    // patient was assigned.
    TryReconcileDicomCloudMappingAsync("AutoSaveUnassignedImgAsync", img.Id, img.FileType, received);

    const auto patientId = received->PatientId ? Guid::TryParse(*received->PatientId) : std::nullopt;
    if (!patientId) {
        // The image is still nobody's: it stays dirty so that the next save tries again.
        AppendApiResponseDiagnosticAsync(std::string(kAutoSaveSource), std::string(kAutoSaveRequest.View()),
                                         std::string(CloudApiResponseFailures::ResponseBodyInvalidPatientId), &response,
                                         text);
        throw ApiException("UnsavedImage/save returned success without a valid patient id.");
    }
    img.IsDirty = false;
    img.PatientId = *patientId;
    if (received->PatientName) {
        const auto pieces = SplitAtBlanks(Trim(*received->PatientName));
        // The name is taken over only when it splits into exactly first and last. "Ann Lee" sets
        // both; "Ann Mary Lee" leaves the image's names alone, though the patient id is already
        // set.
        if (pieces.size() == 2) {
            img.PatientFirstName = pieces[0];
            img.PatientLastName = pieces[1];
        }
    }
}

ImgList ApiService::GetUnassignedImgsAsync() {
    const auto response = GetAsync("UnsavedImage");
    ValidateResponse(response, "get unassigned image");
    // An empty or malformed body throws here, unlike in the saves, because a list that cannot be
    // read must not pass for an empty one.
    const Json reply = Json::parse(ReadBodyText(response));
    if (!reply.is_array()) {
        throw JsonBindError(std::string("Expected a JSON array of unsaved images but found ") + reply.type_name() +
                            ".");
    }
    ImgList result;
    for (const auto& element : reply) {
        if (!element.is_object()) {
            throw JsonBindError(std::string("Expected a JSON object but found ") + element.type_name() + ".");
        }
        // A row that cannot be converted stays in the list as a null entry, so the result has as
        // many entries as the reply and callers must test each one.
        result.push_back(DeserializeImageDTO(element));
    }
    return result;
}

} // namespace TalWinRT
