/*
 * Finds a patient's sex by trying the typed value and then the aliases in the caller's order,
 * reading each JSON value through one tolerant parser.
 */
#include "model/GenderResolver.h"

#include <algorithm>
#include <cctype>

namespace TalWinRT {

std::optional<bool> GenderResolver::ResolveGenderValue(const std::optional<bool>& directValue,
                                                       const std::optional<JsonDictionary>& additionalData,
                                                       const std::vector<std::string>& aliases) {
    // Tests presence, not truth: a direct false is an answer too.
    if (directValue) return directValue;
    if (!additionalData) return std::nullopt;
    for (const auto& alias : aliases) {
        const auto it = additionalData->find(alias);
        if (it == additionalData->end()) continue;
        std::optional<bool> gender;
        // An unreadable value lets the next alias try. An explicit unknown returns here with an
        // empty gender, which the caller can't tell from nothing found.
        if (TryReadGender(&it->second, gender)) return gender;
    }
    return std::nullopt;
}

bool GenderResolver::TryReadGender(const Json* token, std::optional<bool>& gender) {
    gender = std::nullopt;
    if (!token || token->is_null() || token->is_discarded()) return false;
    if (token->is_boolean()) {
        gender = token->get<bool>();
        return true;
    }
    // Other integers, such as 2, fall through to the text comparison and match nothing there.
    if (token->is_number_integer()) {
        const auto v = token->get<int64_t>();
        if (v == 1 || v == 0) {
            gender = v == 1;
            return true;
        }
    }
    // Non-strings are compared as their JSON text, so 1.0 becomes "1.0" and is not recognised.
    std::string text = token->is_string() ? token->get<std::string>() : token->dump();
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return false;
    text = text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    if (text == "1" || text == "M" || text == "MALE" || text == "TRUE") {
        gender = true;
        return true;
    }
    if (text == "0" || text == "F" || text == "FEMALE" || text == "FALSE") {
        gender = false;
        return true;
    }
    // gender is still empty here; true only says that the unknown was stated.
    return text == "U" || text == "UNKNOWN" || text == "N/A" || text == "NA";
}

} // namespace TalWinRT
