#pragma once

#include "model/Img.h"
#include "model/ImgDTO.h"
#include "model/JsonValue.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace TalWinRT {

// Reading the cloud's replies the way every endpoint of ApiService does.
class ApiReplyText {
public:
    static bool IsBlank(const std::optional<std::string>& s);
    static bool EqualsIgnoreCase(std::string_view a, std::string_view b);
    static bool IsDicomFileType(const std::optional<std::string>& fileType) {
        return fileType && EqualsIgnoreCase(*fileType, "DCM");
    }

    // The body as one JSON value; none for an empty body or the literal null (a reply that
    // "parses to nothing"). Text that is not JSON throws the parser's error.
    static std::optional<Json> ParseOrNothing(const std::string& body);

    // A JSON value's text as the cloud's own JSON library renders it: a string as its own
    // characters, true/false as "True"/"False", null as empty text, numbers in their
    // shortest form, objects and arrays as indented JSON.
    static std::string TokenText(const Json& token);

    // One image row of a listing turned into a new image; none when its id is no GUID.
    static std::shared_ptr<Img> MapImgRow(const ImgDTO& row);
};

} // namespace TalWinRT
