#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace TalWinRT::Entities {

// One registered remote application entity. The member order is the member order of each
// object in the stored registry.
struct DicomRemoteApplicationEntity {
    std::optional<std::string> FriendlyName;
    std::optional<std::string> AETitle;
    std::optional<std::string> Host;
    int32_t Port = 0;
    bool IsEnabled = true;
    bool UseTls = false;
    // With TLS: a PEM file of the authorities that issue this peer's certificates (instead
    // of the system's), or of the peer's one accepted certificate. Absent from entries
    // written before they existed, and written only when set.
    std::optional<std::string> TlsCaFile;
    std::optional<std::string> TlsPinnedCertificateFile;
    bool RequireAeAllowlist = false;
    bool IsMarkedOffline = false;
    std::optional<std::string> ProfileId;
    std::optional<std::string> SourceRole;
    std::optional<std::string> TrustLevel;
    std::optional<std::string> Notes;
    std::vector<std::string> AllowedServices;
    std::vector<std::string> PreferredQueryModels;
    std::vector<std::string> ObservedServices;
    std::vector<std::string> ObservedQueryModels;
    std::optional<std::string> RetrieveAcceptPolicy = std::string("manual");
    std::optional<std::string> StorageCommitmentDurabilityPolicy = std::string("local-retained");
    std::optional<std::string> LastVerificationStatus;
    std::optional<std::string> LastVerificationDetail;
    std::optional<std::string> LastVerificationAt;
    std::optional<std::string> ObservedCapabilitiesAt;
    std::optional<std::string> SetupStatus;
    std::optional<std::string> LastValidationStatus;
    std::optional<std::string> LastValidationDetail;
    std::optional<std::string> LastValidationAt;

    bool operator==(const DicomRemoteApplicationEntity&) const = default;

    nlohmann::ordered_json ToJson() const;
    // Throws on a member of the wrong type.
    static DicomRemoteApplicationEntity FromJson(const nlohmann::json& object);
};

} // namespace TalWinRT::Entities
