#pragma once

#include <optional>
#include <string>
#include <utility>

namespace TalWinRT {

// One choice of the patient form's gender list.
class Gender {
public:
    Gender(std::string displayName, std::optional<bool> value) : DisplayName(std::move(displayName)), Value(value) {}

    std::string DisplayName;
    // True male, false female, nothing unknown.
    std::optional<bool> Value;
};

} // namespace TalWinRT
