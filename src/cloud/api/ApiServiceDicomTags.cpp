/*
 * Searches the DICOM tag JSON served by the cloud's image/dicomtags endpoint and copies from it
 * the identity of an image or the per-frame metadata of an OCT scan; it also fetches a list of
 * frame URLs. A tag is a JSON object with a "tagid" and, as a rule, a "value". The Find methods
 * return a pointer into the parsed document or null, and the Extract methods accept that pointer,
 * null included, so the two chain without checks in between. Such pointers last only as long as
 * the parsed root, so the tag requests keep the root in a local and hand out copied values.
 */
#include "cloud/api/ApiService.h"

#include "cloud/api/ApiReplyText.h"
#include "platform/runtime/Text.h"
#include "appcore/App.h"

#include <fmt/format.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <functional>
#include <stdexcept>

namespace TalWinRT {

using Platform::Runtime::Guid;
using R = ApiReplyText;

namespace {

constexpr const char* kStudy = "(0020,000D)";
constexpr const char* kSeries = "(0020,000E)";
constexpr const char* kSopClass = "(0008,0016)";
constexpr const char* kSopInstance = "(0008,0018)";
constexpr const char* kRows = "(0028,0010)";
constexpr const char* kColumns = "(0028,0011)";
constexpr const char* kPerFrameGroups = "(5200,9230)";

bool IsTag(const Json& obj, const std::string& tag) {
    if (!obj.is_object()) {
        return false;
    }
    const auto it = obj.find("tagid");
    return it != obj.end() && R::EqualsIgnoreCase(R::TokenText(*it), tag);
}

// Depth first, each object before what it holds; stops when visit returns true.
bool Walk(const Json& token, const std::function<bool(const Json&)>& visit) {
    if (token.is_object()) {
        if (token.contains("tagid") && visit(token)) {
            return true;
        }
        // Members are entered whatever their name, which is how tags nested under "value" or
        // "sequenceitems" are reached. A true from any depth is passed straight up, so nothing
        // after the match is visited.
        for (const auto& [key, value] : token.items()) {
            if (Walk(value, visit)) {
                return true;
            }
        }
    } else if (token.is_array()) {
        for (const auto& element : token) {
            if (Walk(element, visit)) {
                return true;
            }
        }
    }
    return false;
}

// The "value" member of a tag object, or none for no tag, no value or a null value.
const Json* ValueOf(const Json* tag) {
    if (!tag || !tag->is_object()) {
        return nullptr;
    }
    const auto it = tag->find("value");
    if (it == tag->end() || it->is_null()) {
        return nullptr;
    }
    return &*it;
}

// The same tag can also occur inside a sequence, where it may describe another object. If the
// first element of an array is a sequence holding a nested (0020,000D) and the second is the
// (0020,000D) of the image, a depth-first search meets the nested one first; the top-level search
// returns the second.
const Json* TopLevelOrFirst(const Json* root, const std::string& tag) {
    const Json* found = ApiService::FindTopLevelTagById(root, tag);
    return found ? found : ApiService::FindFirstTagById(root, tag);
}

// Numbers as the cloud renders them: the invariant form ("." for the fraction), which is
// also how this process's "C" number locale reads them.
std::optional<double> ParseDouble(const std::string& text) {
    const std::string t = Platform::Runtime::Text::Trim(text);
    // On an empty text strtod consumes nothing and leaves end at the terminator, which the check
    // below would take for a fully read 0.
    if (t.empty()) {
        return std::nullopt;
    }
    errno = 0;
    char* end = nullptr;
    const double v = std::strtod(t.c_str(), &end);
    // The whole text must be used up: "12.5" gives 12.5, "12.5mm" stops at the first "m" and gives
    // none, and "1e999" is out of range and gives none.
    if (errno == ERANGE || end != t.c_str() + t.size()) {
        return std::nullopt;
    }
    return v;
}

} // namespace

// The callback returns false each time, so the walk runs to the end and lists nested tags after
// the tag that holds them. The pointers refer to objects inside token and must not be used once
// that document is changed or destroyed.
std::vector<const Json*> ApiService::EnumerateTagObjects(const Json* token) {
    std::vector<const Json*> out;
    if (token) {
        Walk(*token, [&out](const Json& tag) {
            out.push_back(&tag);
            return false;
        });
    }
    return out;
}

const Json* ApiService::FindFirstTagById(const Json* token, const std::string& tag) {
    const Json* found = nullptr;
    if (token) {
        Walk(*token, [&](const Json& candidate) {
            if (IsTag(candidate, tag)) {
                found = &candidate;
                return true;
            }
            return false;
        });
    }
    return found;
}

// Looks no deeper than one array: the elements of token when it is an array, else token itself and
// then the elements of its array members. A tag inside a nested sequence is not found here, which
// is what lets TopLevelOrFirst prefer the outer one.
const Json* ApiService::FindTopLevelTagById(const Json* token, const std::string& tag) {
    if (!token || R::IsBlank(tag)) {
        return nullptr;
    }
    if (token->is_array()) {
        for (const auto& element : *token) {
            if (IsTag(element, tag)) {
                return &element;
            }
        }
        return nullptr;
    }
    if (token->is_object()) {
        if (IsTag(*token, tag)) {
            return token;
        }
        for (const auto& [key, value] : token->items()) {
            if (!value.is_array()) {
                continue;
            }
            for (const auto& element : value) {
                if (IsTag(element, tag)) {
                    return &element;
                }
            }
        }
    }
    return nullptr;
}

// Accepts both shapes of a UID: {"value": {"uid": "1.2.3"}} and {"value": "1.2.3"} each give
// 1.2.3. An object without "uid" gives none instead of the text of the object.
std::optional<std::string> ApiService::ExtractUidValue(const Json* tag) {
    const Json* value = ValueOf(tag);
    if (!value) {
        return std::nullopt;
    }
    if (value->is_object()) {
        const auto uid = value->find("uid");
        if (uid == value->end()) {
            return std::nullopt;
        }
        return R::TokenText(*uid);
    }
    return R::TokenText(*value);
}

// JSON integers and text are held to the same 32-bit range but fail differently: the number
// 3000000000 throws, the text "3000000000" gives none.
std::optional<int32_t> ApiService::ExtractIntValue(const Json* tag) {
    const Json* value = ValueOf(tag);
    if (!value) {
        return std::nullopt;
    }
    if (value->is_number_integer()) {
        // An integer that does not fit makes the whole reply one that does not convert.
        const bool fits = value->is_number_unsigned() ? value->get<uint64_t>() <= INT32_MAX
                                                      : value->get<int64_t>() >= INT32_MIN &&
                                                            value->get<int64_t>() <= INT32_MAX;
        if (!fits) {
            throw std::out_of_range("A DICOM integer value does not fit 32 bits.");
        }
        return static_cast<int32_t>(value->get<int64_t>());
    }
    const std::string text = Platform::Runtime::Text::Trim(R::TokenText(*value));
    if (text.empty()) {
        return std::nullopt;
    }
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    if (errno == ERANGE || end != text.c_str() + text.size() || v < INT32_MIN || v > INT32_MAX) {
        return std::nullopt;
    }
    return static_cast<int32_t>(v);
}

std::optional<std::string> ApiService::ExtractStringValue(const Json* tag) {
    const Json* value = ValueOf(tag);
    return value ? std::optional<std::string>(R::TokenText(*value)) : std::nullopt;
}

std::optional<double> ApiService::ExtractArrayDoubleValue(const Json* tag, int index) {
    const Json* value = ValueOf(tag);
    if (!value || !value->is_array() || index < 0 || value->size() <= static_cast<size_t>(index)) {
        return std::nullopt;
    }
    return ParseDouble(R::TokenText((*value)[static_cast<size_t>(index)]));
}

std::vector<float> ApiService::ExtractFloatValues(const Json* tag) {
    std::vector<float> out;
    const Json* value = ValueOf(tag);
    if (!value || !value->is_array()) {
        return out;
    }
    for (const auto& element : *value) {
        // Elements that do not read as numbers are left out and later ones move up, so ["1.5",
        // "x", "2.5"] gives two floats, 1.5 and 2.5.
        if (const auto v = ParseDouble(R::TokenText(element))) {
            out.push_back(static_cast<float>(*v));
        }
    }
    return out;
}

OctImageMetadata ApiService::ParseOctImageMetadata(const Json* root) {
    OctImageMetadata metadata;
    if (!root) {
        return metadata;
    }
    metadata.StudyInstanceUid = ExtractUidValue(TopLevelOrFirst(root, kStudy));
    const Json* groups = TopLevelOrFirst(root, kPerFrameGroups);
    if (!groups) {
        return metadata;
    }
    const auto items = groups->find("sequenceitems");
    if (items == groups->end() || !items->is_array()) {
        return metadata;
    }
    int32_t index = 0;
    for (const auto& item : *items) {
        OctFrameMetadata frame;
        // The index is the item's place in the sequence. An item that lacks some or all of the
        // tags still gets a frame, so the numbering has no gaps.
        frame.FrameZeroBasedIndex = index++;
        frame.StackId = ExtractStringValue(FindFirstTagById(&item, "(0020,9056)"));
        frame.InStackPositionNumber = ExtractIntValue(FindFirstTagById(&item, "(0020,9057)"));
        // Index 2 takes the third number of the position: ["-1.0", "2.0", "3.5"] gives 3.5.
        frame.ImagePositionPatientZ = ExtractArrayDoubleValue(FindFirstTagById(&item, "(0020,0032)"), 2);
        frame.ReferencedSopInstanceUid = ExtractUidValue(FindFirstTagById(&item, "(0008,1155)"));
        frame.ReferenceCoordinates = ExtractFloatValues(FindFirstTagById(&item, "(0022,0032)"));
        metadata.Frames.push_back(std::move(frame));
    }
    return metadata;
}

DicomImageIdentity ApiService::GetDicomImageIdentityAsync(const Guid& imageId) {
    const auto response = GetAsync(
        BuildCorlaneEntityUrl("image/dicomtags", {{"imageId", imageId.ToString()}, {"octOnly", "false"}}));
    if (response.StatusCode == 404) {
        return {};
    }
    ValidateResponse(response, "load DICOM identity tags");
    const std::string body = ReadBodyText(response);
    if (R::IsBlank(body)) {
        return {};
    }
    App::AppendSupportDiagnosticAsync(
        std::string("ApiService"),
        fmt::format("source=GetDicomIdentityAsync stage=dicomtags-endpoint imageId={} "
                    "note=no-hdimgurl-field-or-reconciliation-hook-on-this-endpoint",
                    imageId.ToString()));
    // The guard covers extraction as well as parsing: a Rows number that does not fit 32 bits
    // throws in ExtractIntValue and drops the UIDs read before it, so the caller gets an empty
    // identity, not a partial one.
    try {
        const Json root = Json::parse(body);
        DicomImageIdentity identity;
        identity.StudyInstanceUid = ExtractUidValue(TopLevelOrFirst(&root, kStudy));
        identity.SeriesInstanceUid = ExtractUidValue(TopLevelOrFirst(&root, kSeries));
        identity.SopClassUid = ExtractUidValue(TopLevelOrFirst(&root, kSopClass));
        identity.SopInstanceUid = ExtractUidValue(TopLevelOrFirst(&root, kSopInstance));
        identity.Rows = ExtractIntValue(TopLevelOrFirst(&root, kRows));
        identity.Columns = ExtractIntValue(TopLevelOrFirst(&root, kColumns));
        return identity;
    } catch (const std::exception&) {
        return {};
    }
}

DicomIdentityTuple ApiService::GetDicomIdentityAsync(const Guid& imageId) {
    const auto identity = GetDicomImageIdentityAsync(imageId);
    return {identity.StudyInstanceUid, identity.SopInstanceUid, identity.Rows, identity.Columns};
}

OctImageMetadata ApiService::GetOctImageMetadataAsync(const Guid& imageId) {
    const auto response = GetAsync(
        BuildCorlaneEntityUrl("image/dicomtags", {{"imageId", imageId.ToString()}, {"octOnly", "true"}}));
    if (response.StatusCode == 404) {
        return {};
    }
    ValidateResponse(response, "load OCT DICOM tags");
    const std::string body = ReadBodyText(response);
    if (R::IsBlank(body)) {
        return {};
    }
    try {
        const Json root = Json::parse(body);
        return ParseOctImageMetadata(&root);
    } catch (const std::exception&) {
        return {};
    }
}

std::vector<std::string> ApiService::GetAllFrameUrlsAsync(const Guid& imageId) {
    const auto response = GetAsync(BuildCorlaneEntityUrl("image/allframes", {{"imageId", imageId.ToString()}}));
    if (response.StatusCode == 404) {
        return {};
    }
    ValidateResponse(response, "load OCT frame URLs");
    const auto reply = R::ParseOrNothing(ReadBodyText(response));
    if (!reply) {
        return {};
    }
    // There is no catch here, unlike in the tag requests: a reply that holds JSON other than an
    // array of strings throws to the caller.
    return reply->get<std::vector<std::string>>();
}

} // namespace TalWinRT
