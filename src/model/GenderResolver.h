#pragma once

#include "model/JsonValue.h"

#include <optional>
#include <string>
#include <vector>

namespace TalWinRT {

// Cloud replies name the patient's sex under several keys and in several spellings; these
// rules find it in a record's extension data.
class GenderResolver {
public:
    // The direct value when present; else the first alias in the dictionary whose value is
    // recognised (an explicit unknown stops the search); else unknown.
    static std::optional<bool> ResolveGenderValue(const std::optional<bool>& directValue,
                                                  const std::optional<JsonDictionary>& additionalData,
                                                  const std::vector<std::string>& aliases);
    // True when token says male, female or explicitly unknown; gender gets that value.
    static bool TryReadGender(const Json* token, std::optional<bool>& gender);
};

} // namespace TalWinRT
