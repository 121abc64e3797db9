#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace TalWinRT::Entities {

// A guided setup that groups rules and remote entities. The member order is the stored
// order.
struct DicomAutomationProfile {
    std::optional<std::string> ProfileId;
    std::optional<std::string> TemplateId;
    std::optional<std::string> DisplayName;
    bool IsEnabled = true;
    std::optional<std::string> SetupStatus;
    std::optional<std::string> LastValidationStatus;
    std::optional<std::string> LastValidationDetail;
    std::optional<std::string> LastValidationAt;
    std::optional<std::string> Notes;

    bool operator==(const DicomAutomationProfile&) const = default;

    nlohmann::ordered_json ToJson() const;
    // Throws on a member of the wrong type.
    static DicomAutomationProfile FromJson(const nlohmann::json& object);
};

} // namespace TalWinRT::Entities
