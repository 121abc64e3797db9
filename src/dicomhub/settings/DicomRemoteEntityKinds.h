#pragma once

// The details with which the remote-entity registry answers whether a peer may be called
// or may call in; the callers write them into the support log and the validation results,
// so the support staff search for exactly these texts.

namespace TalWinRT {

// Why a remote entity was or was not resolved for a service and query model.
struct DicomRemoteEntityResolutionDetails {
    static constexpr const char* ServiceNotObserved = "service-not-observed";
    static constexpr const char* ServiceLegacyUnscoped = "service-legacy-unscoped";
    static constexpr const char* ServiceNotConfigured = "service-not-configured";
    static constexpr const char* ServiceNotAllowed = "service-not-allowed";
    static constexpr const char* QueryModelNotObserved = "query-model-not-observed";
    static constexpr const char* QueryModelNotAllowed = "query-model-not-allowed";
    static constexpr const char* QueryModelLegacyUnscoped = "query-model-legacy-unscoped";
    static constexpr const char* QueryModelNotConfigured = "query-model-not-configured";
    static constexpr const char* MissingAeTitle = "missing-ae-title";
    static constexpr const char* RegistryEmpty = "registry-empty";
    static constexpr const char* UnknownDestination = "unknown-destination";
    static constexpr const char* DestinationDisabled = "destination-disabled";
    static constexpr const char* DestinationOffline = "destination-offline";
    static constexpr const char* Resolved = "resolved";
};

// Whether a calling AE title passes the allow-list.
struct DicomInboundAssociationDetails {
    static constexpr const char* AllowlistRegistryUnreadable = "allowlist-registry-unreadable";
    static constexpr const char* AllowlistNotRequired = "allowlist-not-required";
    static constexpr const char* CallingAeMissing = "calling-ae-missing";
    static constexpr const char* CallingAeNotRegistered = "calling-ae-not-registered";
    static constexpr const char* CallingAeDisabled = "calling-ae-disabled";
    static constexpr const char* CallingAeOffline = "calling-ae-offline";
    static constexpr const char* CallingAeNotAllowlisted = "calling-ae-not-allowlisted";
    static constexpr const char* CallingAeAllowed = "calling-ae-allowed";
};

} // namespace TalWinRT
