#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace TalWinRT::Entities {

// A modality-worklist source preset: which cloud feed fills the worklist cache. The member
// order is the stored order.
struct DicomMwlPreset {
    std::optional<std::string> PresetId;
    std::optional<std::string> DisplayName;
    bool IsEnabled = true;
    std::optional<std::string> SourceMode;
    std::optional<std::string> SourceKind;
    std::optional<std::string> SourceDetail;
    std::optional<std::string> LocationId;
    int32_t MaxEntries = 0;
    std::optional<std::string> Notes;

    bool operator==(const DicomMwlPreset&) const = default;

    nlohmann::ordered_json ToJson() const;
    // Throws on a member of the wrong type.
    static DicomMwlPreset FromJson(const nlohmann::json& object);
};

} // namespace TalWinRT::Entities
