#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace TalWinRT {

// Addresses and keys of one deployment: which cloud, identity provider, alert channel and
// telemetry resource this installation talks to. None of them lives in the source; they
// come from one JSON file in the user's configuration folder (see
// config/deployment.example.json for every key). A value that is absent or empty is none,
// and the feature that needs it stays off.
struct DeploymentSettings {
    // Cloud REST API of the three hosted environments (HTTPS, ending in "/").
    std::optional<std::string> ApiUrlProduction;     // "apiUrlProduction"
    std::optional<std::string> ApiUrlBeta;           // "apiUrlBeta"
    std::optional<std::string> ApiUrlStaging;        // "apiUrlStaging"

    // OpenID Connect provider.
    // "identityProviderDomain": a host name, or the whole http:// address of a provider on
    // this computer's loopback.
    std::optional<std::string> IdentityProviderDomain;
    std::optional<std::string> AppClientId;             // "appClientId"
    std::optional<std::string> DataServiceClientId;     // "dataServiceClientId"
    std::optional<std::string> IdentityAudience;        // "identityAudience"
    std::optional<std::string> IdentityConnection;      // "identityConnection"
    std::optional<std::string> ClaimNamespace;          // "claimNamespace"

    // Legacy cloud data service.
    std::optional<std::string> DataServiceUrl;  // "dataServiceUrl"
    std::optional<std::string> DataServiceKey;  // "dataServiceKey" (secret)

    std::optional<std::string> PrintRenderingUrl;  // "printRenderingUrl"

    std::optional<std::string> AlertWebhookUrl;  // "alertWebhookUrl" (secret)

    std::optional<std::string> TelemetryInstrumentationKey;  // "telemetryInstrumentationKey" (secret)
    std::optional<std::string> TelemetryIngestionEndpoint;   // "telemetryIngestionEndpoint"

    // Origins (scheme and host, no path) of the maker's portal and the web gallery, and
    // the help centre's full address.
    std::optional<std::string> PortalOrigin;      // "portalOrigin"
    std::optional<std::string> WebGalleryOrigin;  // "webGalleryOrigin"
    std::optional<std::string> HelpUrl;           // "helpUrl"

    // Where the file is: $TALVANE_DEPLOYMENT_FILE, else $XDG_CONFIG_HOME/talvane/deployment.json,
    // else ~/.config/talvane/deployment.json.
    static std::filesystem::path DefaultFilePath();

    // What reading one file gave. Problems are one-line texts fit for the support log
    // (never a value of the file).
    struct LoadResult;
    static LoadResult Load(const std::filesystem::path& file);

    // The settings of this process: read from DefaultFilePath() on first use, each
    // problem written to the support log once. A copy, so that Install cannot pull it
    // from under a reader. Never throws.
    static DeploymentSettings Current();
    // Replaces the settings of this process (tests, or a later reload); nullopt reads
    // the file again on next use.
    static void Install(std::optional<DeploymentSettings> settings);

    // Writes one support-log line that a feature is off because key is not set, the
    // first time it is asked for that key in this process. Returns at once afterwards.
    static void ReportMissing(const std::string& key, const std::string& feature);
    static void ResetReportedForTests();

    // "https://" and the provider's host, or the loopback address the file gives; empty
    // when none is set. No slash at the end.
    std::string IdentityProviderBase() const;

    // True when the file sets a value that must not be readable by others.
    bool HoldsSecrets() const;

    // The features that stay off because a key they need is not set, each with the keys
    // it lacks, in the order of the example file.
    struct OffFeature {
        std::string Feature;
        std::vector<std::string> MissingKeys;
    };
    std::vector<OffFeature> FeaturesOff() const;
};

struct DeploymentSettings::LoadResult {
    DeploymentSettings Settings;
    std::vector<std::string> Problems;
    bool Created = false;  // the file was missing and an empty one was written
};

} // namespace TalWinRT
