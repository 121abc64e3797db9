/*
 * Keeps the application's process-wide state and writes its diagnostic logs. Deployment settings
 * fill the shared configuration values at start-up, and the environment chosen there also supplies
 * the API address. The public append calls funnel into one helper, which gathers the session state
 * (signed-in user, tenant, location, view, connectivity) into a text entry and writes it through a
 * small list of open descriptors. A single lock covers that whole path, while the registry of page
 * type names has a lock of its own.
 */
#include "appcore/App.h"

#include "platform/net/NetworkInformation.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/DateTimeOffset.h"
#include "platform/runtime/Formats.h"
#include "platform/runtime/Text.h"
#include "platform/storage/ApplicationData.h"
#include "platform/storage/FileDescriptor.h"

#include "platform/net/HttpClient.h"
#include "appcore/DeploymentSettings.h"
#include "appcore/TelemetryClient.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace TalWinRT {

// Besides the writes themselves, this guards gOpenLogs and the first choice of the diagnostics
// folder. It is not recursive, so nothing that runs while an entry is being composed may append an
// entry itself.
std::mutex App::aDiagnosticWriteLock;

namespace {

// Ends the entry and separates its lines. Logged values lose their own CR and LF first, so a line
// break in a log marks structure, not content.
constexpr const char* kCrLf = "\r\n";

// Reads one entry of the signed-in user's profile as text. No user, a profile that is not an
// object, a missing key and a JSON null all give nothing.
std::optional<std::string> ProfileEntry(const char* key) {
    const auto user = App::aAuth0User.Get();
    if (!user || !user->Profile.is_object()) {
        return std::nullopt;
    }
    const auto it = user->Profile.find(key);
    if (it == user->Profile.end() || it->is_null()) {
        return std::nullopt;
    }
    // A string is taken as it is, since dump() would put quotes around it; other types are written
    // as JSON, so the number 12 becomes "12".
    return it->is_string() ? it->get<std::string>() : it->dump();
}

// The runtime clock's local reading with its offset, so that a virtual clock dates the lines.
Platform::Runtime::DateTimeOffset ClockNow() {
    using Platform::Runtime::DateTime;
    const auto clock = Platform::Runtime::Clock::Current();
    const auto utc = clock->UtcNow();
    // Cut to whole minutes before use, and the same value both shifts the reading and is stored
    // beside it, so the two agree: 10:00 UTC with 120 minutes gives 12:00 at +02:00.
    const auto offset = std::chrono::duration_cast<std::chrono::minutes>(clock->UtcOffset(utc));
    return Platform::Runtime::DateTimeOffset(DateTime(DateTime::FromTimePoint(utc + offset).Ticks()), offset);
}

// The logs stay open between lines (the listener writes several per received instance,
// and opening the file by its path cost as much as writing the line). Held under
// aDiagnosticWriteLock. A log that was removed since is opened anew, so that no line goes
// to a file nobody can read; a failed write closes it.
struct OpenLog {
    std::string Path;
    int Fd = -1;
};
std::vector<OpenLog> gOpenLogs;
// With four logs open, opening a fifth closes the one at the front, which is the one opened
// longest ago, however recently it was written.
constexpr size_t kOpenLogsKept = 4;

// Returns a descriptor that stays owned by gOpenLogs, so callers close it only together with
// removing its entry. Gives a negative value when the file cannot be opened, and then the list
// gains nothing.
int OpenLogFor(const std::filesystem::path& file) {
    for (auto it = gOpenLogs.begin(); it != gOpenLogs.end(); ++it) {
        if (it->Path != file.native()) {
            continue;
        }
        struct stat st {};
        // A deleted file stays writable through its open descriptor but has a link count of 0,
        // which is how the removal is noticed.
        if (::fstat(it->Fd, &st) == 0 && st.st_nlink > 0) {
            return it->Fd;
        }
        ::close(it->Fd);
        // The erase invalidates the iterator, so the loop must end here; control then falls
        // through to the open below.
        gOpenLogs.erase(it);
        break;
    }
    // O_APPEND puts each write at the current end of the file, O_CLOEXEC keeps the descriptor out
    // of programs the process starts, and mode 0600 counts only when the file is created.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0) {
        // A few logs are written; a data folder that changed leaves the old ones behind.
        if (gOpenLogs.size() >= kOpenLogsKept) {
            ::close(gOpenLogs.front().Fd);
            gOpenLogs.erase(gOpenLogs.begin());
        }
        gOpenLogs.push_back({file.native(), fd});
    }
    return fd;
}

bool AppendAll(const std::filesystem::path& file, const std::string& entry) {
    const int fd = OpenLogFor(file);
    if (fd < 0) {
        return false;
    }
    if (Platform::Storage::FileDescriptor::WriteAll(fd, entry) == 0) {
        return true;
    }
    // The entry has to go along with the descriptor: a closed number left in the list could later
    // belong to some other open file, and log lines would land there.
    std::erase_if(gOpenLogs, [fd](const OpenLog& log) { return log.Fd == fd; });
    ::close(fd);
    return false;
}

// Composes and writes one entry on the calling thread. The time is read under the lock, so entries
// are written in the order in which they were stamped.
std::optional<std::filesystem::path> Append(const std::string& fileName,
                                            const std::optional<std::string>& category,
                                            const std::optional<std::string>& message,
                                            const std::optional<ExceptionInfo>& exception) {
    std::lock_guard lock(App::aDiagnosticWriteLock);
    try {
        auto folder = App::aDiagnosticsFolder.Get();
        // Resolved once and then kept in aDiagnosticsFolder; a folder set beforehand is used as it
        // stands, with no creation or change of permissions.
        if (!folder) {
            folder = Platform::Storage::ApplicationData::LocalFolderPath() / App::aAppDataRootPath /
                     App::aDiagnosticsPath;
            // Part of the data folder tree, which is the owner's alone (see AppFolders).
            const bool rootExisted = std::filesystem::is_directory(folder->parent_path());
            // Both checks must come before create_directories, because afterwards a new folder
            // can't be told from an old one. Only folders made here get their permissions set; a
            // failure to set them is ignored and the entry is still written.
            const bool existed = std::filesystem::is_directory(*folder);
            std::filesystem::create_directories(*folder);
            std::error_code modeError;
            if (!rootExisted) std::filesystem::permissions(folder->parent_path(), std::filesystem::perms::owner_all, modeError);
            if (!existed) std::filesystem::permissions(*folder, std::filesystem::perms::owner_all, modeError);
            App::aDiagnosticsFolder = folder;
        }
        const auto file = *folder / fileName;

        std::string entry = "[" + Platform::Runtime::Formats::RoundTrip(ClockNow()) +
                            "] category=" + App::SanitizeDiagnosticValue(category) +
                            " message=" + App::SanitizeDiagnosticValue(message) +
                            " user=" + App::SanitizeDiagnosticValue(App::GetDiagnosticUserName()) +
                            " tenant=" + App::SanitizeDiagnosticValue(App::GetDiagnosticTenantId()) +
                            " location=" + App::SanitizeDiagnosticValue(App::aLocationId.Get()) +
                            " tenantStatus=" + std::to_string(App::aTenantStatus.load()) +
                            " view=" + App::SanitizeDiagnosticValue(App::aCurrentView.Get()) +
                            " connected=" + (App::IsConnectedToInternet() ? "True" : "False");
        // An exception adds an indented line for type and message, and another for the stack if
        // there is one. Sanitizing flattens a multi-line stack into that single line.
        if (exception) {
            entry += std::string(kCrLf) + "  exceptionType=" + App::SanitizeDiagnosticValue(exception->TypeName) +
                     " exceptionMessage=" + App::SanitizeDiagnosticValue(exception->Message);
            if (!Platform::Runtime::Text::IsBlank(exception->StackTrace)) {
                entry += std::string(kCrLf) + "  stack=" + App::SanitizeDiagnosticValue(exception->StackTrace);
            }
        }
        entry += kCrLf;
        if (!AppendAll(file, entry)) {
            return std::nullopt;
        }
        return file;
    } catch (...) {
        // A failure to log becomes an empty result, so that it doesn't disturb the operation being
        // logged.
        return std::nullopt;
    }
}

// A null pointer means no exception, and the entry then has no exception lines.
std::optional<ExceptionInfo> Describe(const std::exception* e) {
    if (!e) {
        return std::nullopt;
    }
    return ExceptionInfo::From(*e);
}

std::optional<ExceptionInfo> Describe(std::exception_ptr e) { return ExceptionInfo::From(e); }

std::mutex gViewTypesMutex;
std::set<std::string> gViewTypes;

} // namespace

namespace {

// An origin from the file, without the slash an editor may have left at its end.
std::string Origin(const std::optional<std::string>& value) {
    std::string s = value.value_or("");
    while (!s.empty() && s.back() == '/') {
        s.pop_back();
    }
    return s;
}

} // namespace

// Settings that are absent are stored as empty strings, replacing earlier values. The environment
// becomes PRODUCTION even if another was in use, and a later EnsureEnvironment then changes
// nothing.
void App::ApplyDeploymentSettings(const DeploymentSettings& settings) {
    azureKey = settings.DataServiceKey.value_or("");
    auth0WindowsClientId = settings.AppClientId.value_or("");
    auth0CorDataClientId = settings.DataServiceClientId.value_or("");
    auth0BaseUri = settings.IdentityProviderBase();
    const auto env = EnvConfig::For(EnvConfig::EnvNames::PRODUCTION, settings);
    CurrentEnvironment = env;
    aApiUrl = env.ApiUrl;
    const auto gallery = Origin(settings.WebGalleryOrigin);
    // An empty origin leaves the whole address empty instead of a bare path. The path brings its
    // own slash, which is why Origin strips the trailing ones.
    WebAppUrl = gallery.empty() ? std::string() : gallery + "/#/patients/unsaved/gallery";
    const auto portal = Origin(settings.PortalOrigin);
    portalTenantBaseUri = portal.empty() ? std::string() : portal + "/Tal/tenant/";
    slackWebhookUrl = settings.AlertWebhookUrl.value_or("");
}

void App::InitializeStaticState() {
    static std::once_flag once;
    // Concurrent callers wait until the first has finished. If the body throws, the flag stays
    // unset and the next call runs it again from the start.
    std::call_once(once, [] {
        // Comes first so that the reporter is in place before the deployment settings are read.
        RegisterPlatformDiagnostics();
        ApplyDeploymentSettings(DeploymentSettings::Current());
    });
}

bool App::IsEnvDisplayed() {
    const auto env = CurrentEnvironment.Get();
    return env && (env->Name == EnvConfig::EnvNames::LOCAL || env->Name == EnvConfig::EnvNames::STAGING);
}

// Construction on first call is thread-safe by the language rules. The alert channel has a
// separate client object below.
Platform::Net::HttpClient& App::auth0HttpClient() {
    static Platform::Net::HttpClient client;
    return client;
}

Platform::Net::HttpClient& App::slackClient() {
    static Platform::Net::HttpClient client;
    return client;
}

TelemetryClient& App::aTelemetry() { return TelemetryClient::Instance(); }

void App::RegisterViewType(const std::string& fullTypeName) {
    std::lock_guard lock(gViewTypesMutex);
    gViewTypes.insert(fullTypeName);
}

// Matches the full name exactly, including case; a name not registered yet gives false.
bool App::IsViewType(const std::string& fullTypeName) {
    std::lock_guard lock(gViewTypesMutex);
    return gViewTypes.count(fullTypeName) > 0;
}

std::string App::SanitizeDiagnosticValue(const std::optional<std::string>& value) {
    if (!value || Platform::Runtime::Text::IsBlank(*value)) {
        return "(none)";
    }
    std::string s = *value;
    // Replaced one for one, so "a\r\nb" keeps its length and shows two blanks. Trimming comes
    // afterwards and so also removes breaks that stood at the ends.
    for (char& c : s) {
        if (c == '\r' || c == '\n') {
            c = ' ';
        }
    }
    return Platform::Runtime::Text::Trim(s);
}

void App::UseEnvironment(const EnvConfig::Env& env) {
    CurrentEnvironment = env;
    aApiUrl = env.ApiUrl;
}

void App::EnsureEnvironment() {
    // An address alone is enough to stop the default; CurrentEnvironment then stays empty and
    // IsEnvDisplayed gives false.
    if (CurrentEnvironment.Get() || !Platform::Runtime::Text::IsBlank(aApiUrl.Get())) {
        return;
    }
    UseEnvironment(EnvConfig::Envs::PRODUCTION());
}

std::optional<std::string> App::GetDiagnosticUserName() { return ProfileEntry("name"); }
// Taken from the profile, not from aTenantId.
std::optional<std::string> App::GetDiagnosticTenantId() { return ProfileEntry("tenantid"); }

bool App::IsConnectedToInternet() {
    return Platform::Net::NetworkInformation::GetInternetConnectivityLevel() ==
           Platform::Net::NetworkConnectivityLevel::InternetAccess;
}

// Despite the name, the entry has been written, or has failed, by the time this returns; the
// caller may also wait for the lock.
std::optional<std::filesystem::path> App::AppendDiagnosticLogAsync(const std::string& fileName,
                                                                   const std::optional<std::string>& category,
                                                                   const std::optional<std::string>& message,
                                                                   const std::exception* exception) {
    return Append(fileName, category, message, Describe(exception));
}

std::optional<std::filesystem::path> App::AppendDiagnosticLogAsync(const std::string& fileName,
                                                                   const std::optional<std::string>& category,
                                                                   const std::optional<std::string>& message,
                                                                   std::exception_ptr exception) {
    return Append(fileName, category, message, Describe(exception));
}

std::optional<std::filesystem::path> App::AppendSupportDiagnosticAsync(const std::optional<std::string>& category,
                                                                       const std::optional<std::string>& message,
                                                                       const std::exception* exception) {
    return AppendDiagnosticLogAsync("support.log", category, message, exception);
}

std::optional<std::filesystem::path> App::AppendSupportDiagnosticAsync(const std::optional<std::string>& category,
                                                                       const std::optional<std::string>& message,
                                                                       std::exception_ptr exception) {
    return AppendDiagnosticLogAsync("support.log", category, message, exception);
}

// The source takes the place of the category in the entry.
std::optional<std::filesystem::path> App::AppendAuthDiagnosticAsync(const std::optional<std::string>& source,
                                                                    const std::optional<std::string>& message,
                                                                    const std::exception* exception) {
    return AppendDiagnosticLogAsync("auth-session.log", source, message, exception);
}

std::optional<std::filesystem::path> App::AppendAuthDiagnosticAsync(const std::optional<std::string>& source,
                                                                    const std::optional<std::string>& message,
                                                                    std::exception_ptr exception) {
    return AppendDiagnosticLogAsync("auth-session.log", source, message, exception);
}

} // namespace TalWinRT
