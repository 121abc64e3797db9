#pragma once

#include "shell/core/AppValue.h"
#include "shell/core/EnvConfig.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace TalWinRT {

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
    // Session state, empty until a sign-in sets it.
    static inline AppValue<std::optional<std::string>> aApiToken;
    static inline AppValue<std::optional<Auth0User>> aAuth0User;
    static inline std::atomic<int32_t> aTenantStatus{0};
    static inline AppValue<std::optional<std::string>> aLocationId;
    static inline AppValue<std::optional<int32_t>> aTenantId;

    // The cloud environment in use and its API address, copied from it once. Nothing is
    // chosen until start-up (or the first cloud client) calls EnsureEnvironment; tests
    // may set aApiUrl directly to point the cloud client at a fake.
    static inline AppValue<std::optional<EnvConfig::Env>> CurrentEnvironment;
    static inline AppValue<std::string> aApiUrl{std::string()};
    // Makes env the environment in use and copies its address into aApiUrl.
    static void UseEnvironment(const EnvConfig::Env& env);
    // Chooses PRODUCTION unless an environment was chosen or an address set already.
    static void EnsureEnvironment();

    // Full type name of the page that last declared itself current ("TalWinRT.SelectPatientPage").
    static inline AppValue<std::optional<std::string>> aCurrentView;

    // Diagnostics switches, not persisted.
    static inline std::atomic<bool> aDebug{false};
    static inline std::atomic<bool> aDebugUpload{true};

    static inline AppValue<std::string> version{std::string()};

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

    // The opened diagnostics folder; set by start-up or by the first log append.
    static inline AppValue<std::optional<std::filesystem::path>> aDiagnosticsFolder;

    // Serialises every append to the diagnostics logs.
    static std::mutex aDiagnosticWriteLock;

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

    // Alert channel. Returns at once; the post completes later and its outcome is not
    // observed. Never throws.
    struct SlackSeverityIcon {
        static constexpr const char* Low = ":information_source:";
        static constexpr const char* Medium = ":grey_exclamation:";
        static constexpr const char* High = ":bangbang:";
    };
    static void LogSlack(const std::optional<std::string>& message,
                         const std::optional<std::string>& title = std::nullopt,
                         const std::exception* exception = nullptr,
                         const std::optional<std::string>& severityIcon = std::nullopt);

    // Telemetry: an event named by message, or the exception and a trace. Never throws.
    static void LogTelemetry(const std::optional<std::string>& message, const std::exception* exception = nullptr);

    // Sees every alert (its composed text and icon) as it is handed to the channel, and
    // every telemetry call; for tests and the dashboards' evidence. Empty by default.
    using AlertTap = std::function<void(const std::string& text, const std::string& icon)>;
    using TelemetryTap = std::function<void(const std::string& message, const std::exception* exception)>;
    static void SetAlertTap(AlertTap tap);
    static void SetTelemetryTap(TelemetryTap tap);

    static inline AppValue<std::string> portalTenantBaseUri{std::string()};
};

} // namespace TalWinRT
