#pragma once

#include "appcore/AppValue.h"
#include "appcore/EnvConfig.h"
#include "appcore/ExceptionInfo.h"
#include "appcore/OutboundEvent.h"
#include "platform/runtime/Guid.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace Platform::Net {
class HttpClient;
}
namespace Platform::Imaging {
class BitmapImage;
}
namespace Platform::Storage {
class ApplicationDataContainer;
}

namespace TalWinRT {

struct DeploymentSettings;
class TelemetryClient;

// The user of the legacy cloud data service.
struct MobileServiceUser {
    std::string UserId;
    std::string MobileServiceAuthenticationToken;
};

// The signed-in user of the identity provider: the identity token and the profile, a
// JSON object holding at least "name", "tenantid", "locationid" and "tenantstatus".
struct Auth0User {
    std::string IdToken;
    nlohmann::ordered_json Profile = nlohmann::ordered_json::object();
};

// The application object's process-wide state and the helpers every layer uses. The
// launch sequence and navigation live in the shell on top of the stack.
class App {
public:
    // Configuration values of the deployment, empty until ApplyDeploymentSettings (start-up
    // calls it with the deployment file's values; tests with their own).
    static inline AppValue<std::string> azureKey{std::string()};
    static inline AppValue<std::string> auth0WindowsClientId{std::string()};
    static inline AppValue<std::string> auth0CorDataClientId{std::string()};
    static inline AppValue<std::string> auth0BaseUri{std::string()};  // "https://" and the provider's domain
    // The cloud environment in use and its API address, copied from it once. Nothing is
    // chosen until start-up (or the first cloud client) calls EnsureEnvironment; tests
    // may set aApiUrl directly to point the cloud client at a fake.
    static inline AppValue<std::optional<EnvConfig::Env>> CurrentEnvironment;
    static inline AppValue<std::string> aApiUrl{std::string()};
    // Makes env the environment in use and copies its address into aApiUrl.
    static void UseEnvironment(const EnvConfig::Env& env);
    // Chooses PRODUCTION unless an environment was chosen or an address set already.
    static void EnsureEnvironment();
    static inline AppValue<std::string> WebAppUrl{std::string()};  // web gallery's unsaved images
    static inline AppValue<std::string> portalTenantBaseUri{std::string()};  // ends in "/Tal/tenant/"
    static inline AppValue<std::string> slackWebhookUrl{std::string()};
    static inline AppValue<std::string> version{std::string()};
    static inline std::atomic<bool> isStoreVersion{false};
    static inline std::atomic<bool> isBetaVersion{false};

    // Takes the configuration values from the deployment (production environment).
    static void ApplyDeploymentSettings(const DeploymentSettings& settings);
    // Once per process: the deployment file's values, the support-log reporter of the
    // settings container. main() calls it first.
    static void InitializeStaticState();
    // The environment's name is shown for LOCAL and STAGING only.
    static bool IsEnvDisplayed();

    // Reports of the platform layer (a corrupt settings file set aside) go to the support
    // log from here on. InitializeStaticState calls it.
    static void RegisterPlatformDiagnostics();

    // The local settings container of the current local data folder.
    static Platform::Storage::ApplicationDataContainer& mAppSettings();

    // Copies the stored choices into the switches below, at launch and at resume. A
    // switch turns on only for the exact text "true" and keeps its value when its key is
    // absent. Failures of the container reach the caller.
    static void LoadCachedSettings();
    // The image cache's size limit lives in the cache manager, above this layer; it
    // registers its setter here (which stores a changed value itself).
    static constexpr const char* kMaxCacheMbKey = "MaxCacheMb";
    using MaxCacheMbSetter = std::function<void(uint64_t megabytes)>;
    static void SetMaxCacheMbSetter(MaxCacheMbSetter setter);

    // Clients shared process-wide, made on first use.
    static Platform::Net::HttpClient& auth0HttpClient();
    static Platform::Net::HttpClient& slackClient();
    static TelemetryClient& aTelemetry();

    // Session state, empty until a sign-in sets it.
    static inline AppValue<std::optional<MobileServiceUser>> aMobileServiceUser;
    static inline AppValue<std::optional<std::string>> aApiToken;
    static inline AppValue<std::optional<Auth0User>> aAuth0User;
    static inline std::atomic<int32_t> aTenantStatus{0};
    static inline AppValue<std::optional<std::string>> aLocationId;
    static inline AppValue<std::optional<int32_t>> aTenantId;

    static inline std::atomic<bool> aPendingSessionRecoveryLogin{false};
    static inline std::atomic<bool> aSearchSharedPatients{true};

    // Full type name of the page that last declared itself current ("TalWinRT.SelectPatientPage").
    static inline AppValue<std::optional<std::string>> aCurrentView;
    // Pages declare their full type names here so that a stored "currentview" can be
    // resolved to one of them (and to none when no such page exists).
    static void RegisterViewType(const std::string& fullTypeName);
    static bool IsViewType(const std::string& fullTypeName);

    // The gallery's viewers per page, a BasePage::ImgsPerPage value (x1 = 0 ... x16 = 4).
    static inline std::atomic<uint8_t> aImgsPerPage{0};
    static inline std::atomic<bool> aAutoCropAllImages{false};
    static inline std::atomic<bool> aShowShotOverlay{false};
    static inline std::atomic<bool> aRotatePhotos{false};
    static constexpr int logoTop = 12;
    static constexpr int logoLeft = 20;
    static constexpr int aAutoCropPixelsX = 0;
    static constexpr int aAutoCropPixelsY = 0;

    // Diagnostics switches, not persisted.
    static inline std::atomic<bool> aDebug{false};
    static inline std::atomic<bool> aDebugUpload{true};

    // Switches kept in the local settings; these are their values when the key is absent.
    static inline std::atomic<bool> aAutoExport{false};                  // "autoexport"
    static inline std::atomic<bool> aExportPassThrough{false};           // "exportpass"
    static inline std::atomic<bool> aManualExport{false};                // "manualexport"
    static inline std::atomic<bool> aSmartGridOn{true};                  // "smartgrid"
    static inline std::atomic<bool> aAutoSave{true};                     // "autosave"
    static inline std::atomic<bool> aExportXML{false};                   // "exportxml"
    static inline std::atomic<bool> aStaticExport{false};                // "staticExport"
    static inline std::atomic<bool> aCacheEnabled{true};                 // "cacheenabled"
    static inline std::atomic<bool> aOptOutSSO{false};                   // "optoutsso"
    static inline std::atomic<bool> aAutoLogin{false};                   // "autologin"
    static inline std::atomic<bool> aSaveUnassigned{false};              // "saveunassigned"
    static inline std::atomic<bool> aSearchAllLocations{true};           // "searchalllocations"
    static inline std::atomic<bool> aAutoClearCacheEnabled{true};        // "autoclearcacheenabled"
    static inline std::atomic<bool> aLimitConcurrentUploads{false};      // "limituploads"
    static inline std::atomic<bool> aLimitDicomTraffic{true};            // "limitdicom"
    static inline std::atomic<bool> aProcessNewestFirst{false};          // "newestfirst"
    static inline std::atomic<bool> aCreateLocalThumbnails{true};        // "localthumbnails"
    static inline std::atomic<bool> aRetryUploads{false};                // "retryuploads"
    static inline std::atomic<bool> aAutosavePipelineSlackAlertsEnabled{true};  // "autosavepipeslackalerts"

    // Folder names of the local folder tree.
    static constexpr const char* aAppDataRootPath = "corlane-imaging";
    static constexpr const char* aImgInboxPath = "imginbox";
    static constexpr const char* aWorkingPath = "working";
    static constexpr const char* aUnsavedPath = "unsaved";
    static constexpr const char* aUploadingPath = "uploading";
    static constexpr const char* aDiagnosticsPath = "diagnostics";
    static constexpr const char* aDicomStorePath = "dicom-store";
    static constexpr const char* aDicomStoreInstancesPath = "instances";
    static constexpr const char* aDicomStoreIndexPath = "index";
    static constexpr const char* aDicomStoreQuarantinePath = "quarantine";
    static constexpr const char* aDicomStoreTempPath = "temp";

    // The opened folders, none until start-up opens them. The diagnostics folder is also
    // set by the first log append.
    static inline AppValue<std::optional<std::filesystem::path>> aImgInboxFolder;
    static inline AppValue<std::optional<std::filesystem::path>> aWorkingFolder;
    static inline AppValue<std::optional<std::filesystem::path>> aUnsavedFolder;
    static inline AppValue<std::optional<std::filesystem::path>> aUploadingFolder;
    static inline AppValue<std::optional<std::filesystem::path>> aDiagnosticsFolder;
    static inline AppValue<std::optional<std::filesystem::path>> aDicomStoreFolder;
    static inline AppValue<std::optional<std::filesystem::path>> aDicomStoreInstancesFolder;
    static inline AppValue<std::optional<std::filesystem::path>> aDicomStoreIndexFolder;
    static inline AppValue<std::optional<std::filesystem::path>> aDicomStoreQuarantineFolder;
    static inline AppValue<std::optional<std::filesystem::path>> aDicomStoreTempFolder;
    // The installed application's own files (read-only).
    static inline AppValue<std::optional<std::filesystem::path>> aAppFolder;

    // Serialises every append to the diagnostics logs.
    static std::mutex aDiagnosticWriteLock;

    // Claimed (0 -> 1) by the once-per-process replay of storage-commitment reports.
    static inline std::atomic<int> aStorageCommitmentStartupReplayStarted{0};
    static constexpr int StorageCommitmentStartupReplayBatchSize = 100;

    // Appends one entry to fileName in the diagnostics folder. Returns the file's full
    // path, or nothing when the entry could not be written; never throws.
    static std::optional<std::filesystem::path> AppendDiagnosticLogAsync(
        const std::string& fileName, const std::optional<std::string>& category,
        const std::optional<std::string>& message, const std::exception* exception = nullptr);
    static std::optional<std::filesystem::path> AppendDiagnosticLogAsync(
        const std::string& fileName, const std::optional<std::string>& category,
        const std::optional<std::string>& message, std::exception_ptr exception);

    // "support.log"
    static std::optional<std::filesystem::path> AppendSupportDiagnosticAsync(
        const std::optional<std::string>& category, const std::optional<std::string>& message,
        const std::exception* exception = nullptr);
    static std::optional<std::filesystem::path> AppendSupportDiagnosticAsync(
        const std::optional<std::string>& category, const std::optional<std::string>& message,
        std::exception_ptr exception);

    // "auth-session.log"
    static std::optional<std::filesystem::path> AppendAuthDiagnosticAsync(
        const std::optional<std::string>& source, const std::optional<std::string>& message,
        const std::exception* exception = nullptr);
    static std::optional<std::filesystem::path> AppendAuthDiagnosticAsync(
        const std::optional<std::string>& source, const std::optional<std::string>& message,
        std::exception_ptr exception);

    // Blank values become "(none)"; CR and LF each become one blank; trimmed.
    static std::string SanitizeDiagnosticValue(const std::optional<std::string>& value);

    static std::optional<std::string> GetDiagnosticUserName();
    static std::optional<std::string> GetDiagnosticTenantId();

    // True when the machine has a route to the internet.
    static bool IsConnectedToInternet();

    // Alert channel: the practice's webhook, a third party. What it carries is an
    // OutboundEvent, a title and an icon written in the program, and of an exception its type,
    // code and stack (never its message); with the program's version and the signed-in staff
    // member and tenant. Returns at once, true when the alert was handed to the webhook (the
    // post completes later and its outcome is not observed); false with alerts off or a
    // profile that lacks the staff member or tenant. Never throws.
    struct SlackSeverityIcon {
        static constexpr Outbound::FixedText Low{":information_source:"};
        static constexpr Outbound::FixedText Medium{":grey_exclamation:"};
        static constexpr Outbound::FixedText High{":bangbang:"};
    };
    static bool LogSlack(const OutboundEvent& message, Outbound::FixedText title = {},
                         const std::exception* exception = nullptr,
                         Outbound::FixedText severityIcon = SlackSeverityIcon::Medium);

    // Telemetry: an event named by message, or the exception (its type, code and stack) and a
    // trace. Never throws.
    static void LogTelemetry(const OutboundEvent& message, const std::exception* exception = nullptr);
    static void LogTelemetry(const OutboundEvent& message, const Outbound::ErrorCode& exception);

    // The application-wide progress ring and status text. The change is applied on the UI
    // thread (inline when called there or when there is no UI dispatcher, else queued; the
    // caller does not wait). With timeOut, 6 s later on the application's clock the ring
    // stops and the text clears, whatever was shown meanwhile. Never throws.
    struct LiveTowerState {
        bool IsActive = false;
        std::string Text;
        bool operator==(const LiveTowerState&) const = default;
    };
    static constexpr std::chrono::milliseconds kLiveTowerTimeOut{6000};
    static void UpdateLiveTower(bool isActive, const std::string& progText, bool timeOut);
    // The state last applied.
    static LiveTowerState LiveTower();
    // The UI layer shows each applied state through this (called on the UI thread); none by
    // default.
    using LiveTowerPresenter = std::function<void(const LiveTowerState&)>;
    static void SetLiveTowerPresenter(LiveTowerPresenter presenter);

    // The activity flyout over the current page: two texts, and the patient (and image) a
    // tap on it opens. Shown on the UI thread like the status text (the caller does not
    // wait). Never throws.
    struct ActivityMessage {
        bool NewPatient = false;
        std::string Message;
        std::string Data;
        Platform::Runtime::Guid PatientId;
        std::optional<Platform::Runtime::Guid> ImgId;
        bool operator==(const ActivityMessage&) const = default;
    };
    static void DisplayActivityMessage(bool newPatient, const std::string& activityMessage, const std::string& data,
                                       const Platform::Runtime::Guid& patientId,
                                       const std::optional<Platform::Runtime::Guid>& imgId = std::nullopt);
    // The message last shown, if any.
    static std::optional<ActivityMessage> LastActivityMessage();
    using ActivityMessagePresenter = std::function<void(const ActivityMessage&)>;
    static void SetActivityMessagePresenter(ActivityMessagePresenter presenter);

    // The camera shot overlay: the bitmap it shows and the page's overlay panel, which the
    // UI layer presents (none by default). Call on the UI thread.
    static inline AppValue<std::shared_ptr<Platform::Imaging::BitmapImage>> aShotOverlayImageSource;
    static void ShowShotOverlayImage(bool isVisible);
    static bool IsShotOverlayImageShown();
    using ShotOverlayPresenter = std::function<void(bool isVisible)>;
    static void SetShotOverlayPresenter(ShotOverlayPresenter presenter);

    // Alerts that cache auto-clearing is switched off; nothing when it is on.
    static void LogDisabledLocalSettings();

    // For an exception nothing caught: telemetry "Unhandled Exception", a flush of at
    // most timeLimit, then the process ends with status 1. Does not return.
    [[noreturn]] static void UnhandledExceptionHandler(
        std::exception_ptr exception, std::chrono::milliseconds timeLimit = std::chrono::seconds(5));
    // Routes std::terminate (an exception that left a thread, or main) to the handler.
    static void InstallUnhandledExceptionHandler();

    // Sees every alert (its composed text and icon) as it is handed to the channel, and
    // every telemetry call; for tests and the dashboards' evidence. Empty by default.
    using AlertTap = std::function<void(const std::string& text, const std::string& icon)>;
    using TelemetryTap = std::function<void(const std::string& message, const std::exception* exception)>;
    static void SetAlertTap(AlertTap tap);
    static void SetTelemetryTap(TelemetryTap tap);
};

} // namespace TalWinRT
