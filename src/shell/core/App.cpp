/*
 * Writes the diagnostics logs and chooses the cloud environment. The public append calls all end
 * in one private function, which takes the write lock, finds or creates the folder, builds one
 * entry from the message and the current session state, and appends it to the file. Exceptions are
 * reduced to text before the lock is taken. Failures come back as an empty result, so callers can
 * log from error paths without handling another error.
 */
#include "shell/core/App.h"

#include "platform/net/NetworkInformation.h"
#include "platform/runtime/Formats.h"
#include "platform/storage/ApplicationData.h"

#include <cxxabi.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace TalWinRT {

std::mutex App::aDiagnosticWriteLock;

namespace {

constexpr const char* kCrLf = "\r\n";

// An empty string counts as blank too, since the search then finds nothing.
bool IsBlank(const std::string& s) {
    return s.find_first_not_of(" \t\r\n\v\f") == std::string::npos;
}

std::string DemangledTypeName(const std::exception& e) {
    const char* mangled = typeid(e).name();
    int status = 0;
    // The demangler allocates its result with malloc, so the pointer must release it with free and
    // not with delete.
    std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                std::free);
    // A name that cannot be demangled is logged in its raw form rather than lost.
    return (status == 0 && name) ? std::string(name.get()) : std::string(mangled);
}

// Reads one profile field for the log. No user, a profile that is not an object, a missing key and
// a JSON null all give nothing, which the entry later shows as "(none)".
std::optional<std::string> ProfileEntry(const char* key) {
    const auto user = App::aAuth0User.Get();
    if (!user || !user->Profile.is_object()) {
        return std::nullopt;
    }
    const auto it = user->Profile.find(key);
    if (it == user->Profile.end() || it->is_null()) {
        return std::nullopt;
    }
    // Other JSON types are written as their JSON text, so a numeric 42 becomes "42" instead of
    // throwing on the string conversion.
    return it->is_string() ? it->get<std::string>() : it->dump();
}

// Appends the whole entry or reports failure; a failure part way leaves the bytes already written
// in the file. A file it creates is readable and writable by its owner alone.
bool AppendAll(const std::filesystem::path& file, const std::string& entry) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    size_t done = 0;
    bool ok = true;
    while (done < entry.size()) {
        // A write may take fewer bytes than asked. For a 300-byte entry of which 100 were taken,
        // done becomes 100 and the next turn offers the remaining 200.
        const ssize_t n = ::write(fd, entry.data() + done, entry.size() - done);
        if (n < 0) {
            // An interrupting signal means that nothing was written by this call, so the same
            // range is tried again.
            if (errno == EINTR) {
                continue;
            }
            ok = false;
            break;
        }
        done += static_cast<size_t>(n);
    }
    // Some file systems report a failed write only on close, so its result counts as well.
    if (::close(fd) != 0) {
        ok = false;
    }
    return ok;
}

struct ExceptionText {
    std::string typeName;
    std::string message;
};

// Rethrowing is the way to look inside an exception_ptr. The texts are copied out, so the result
// does not depend on the exception's lifetime.
std::optional<ExceptionText> Describe(std::exception_ptr ptr) {
    if (!ptr) {
        return std::nullopt;
    }
    try {
        std::rethrow_exception(ptr);
    } catch (const std::exception& e) {
        return ExceptionText{DemangledTypeName(e), e.what()};
    } catch (...) {
        return ExceptionText{"(unknown)", std::string()};
    }
}

// Builds and writes one entry, returning the file's path on success. A null exception has become
// an empty optional by now and simply leaves out the second line.
std::optional<std::filesystem::path> Append(const std::string& fileName,
                                            const std::optional<std::string>& category,
                                            const std::optional<std::string>& message,
                                            const std::optional<ExceptionText>& exception) {
    // Held from the folder lookup to the end of the write, so entries of different threads do not
    // mix. The mutex is not recursive: nothing called below may append a diagnostic itself.
    std::lock_guard lock(App::aDiagnosticWriteLock);
    try {
        auto folder = App::aDiagnosticsFolder.Get();
        if (!folder) {
            folder = Platform::Storage::ApplicationData::LocalFolderPath() / App::aAppDataRootPath /
                     App::aDiagnosticsPath;
            std::filesystem::create_directories(*folder);
            // Remembered only after the directories exist, so a failed creation is tried again by
            // the next append.
            App::aDiagnosticsFolder = folder;
        }
        const auto file = *folder / fileName;

        // Each value of free text passes through the sanitiser, which keeps these fields on one
        // line whatever the message holds.
        std::string entry = "[" + Platform::Runtime::Formats::RoundTrip(std::chrono::system_clock::now()) +
                            "] category=" + App::SanitizeDiagnosticValue(category) +
                            " message=" + App::SanitizeDiagnosticValue(message) +
                            " user=" + App::SanitizeDiagnosticValue(App::GetDiagnosticUserName()) +
                            " tenant=" + App::SanitizeDiagnosticValue(App::GetDiagnosticTenantId()) +
                            " location=" + App::SanitizeDiagnosticValue(App::aLocationId.Get()) +
                            " tenantStatus=" + std::to_string(App::aTenantStatus.load()) +
                            " view=" + App::SanitizeDiagnosticValue(App::aCurrentView.Get()) +
                            " connected=" + (App::IsConnectedToInternet() ? "True" : "False");
        if (exception) {
            entry += std::string(kCrLf) + "  exceptionType=" + App::SanitizeDiagnosticValue(exception->typeName) +
                     " exceptionMessage=" + App::SanitizeDiagnosticValue(exception->message);
            // C++ exceptions carry no stack trace, so the stack line is never written.
        }
        entry += kCrLf;
        if (!AppendAll(file, entry)) {
            return std::nullopt;
        }
        return file;
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<ExceptionText> Describe(const std::exception* e) {
    if (!e) {
        return std::nullopt;
    }
    // The reference makes typeid report the dynamic type, so a runtime_error passed as a
    // std::exception pointer is still named as one.
    return ExceptionText{DemangledTypeName(*e), e->what()};
}

} // namespace

std::string App::SanitizeDiagnosticValue(const std::optional<std::string>& value) {
    if (!value || IsBlank(*value)) {
        return "(none)";
    }
    std::string s = *value;
    for (char& c : s) {
        if (c == '\r' || c == '\n') {
            c = ' ';
        }
    }
    // Neither search can fail, as blank values returned above. For " a\r\nb " the loop gives " a
    // b ", first is 1 and last is 4, and the result is "a  b" with both inner blanks kept.
    const auto first = s.find_first_not_of(" \t\v\f");
    const auto last = s.find_last_not_of(" \t\v\f");
    return s.substr(first, last - first + 1);
}

void App::UseEnvironment(const EnvConfig::Env& env) {
    CurrentEnvironment = env;
    aApiUrl = env.ApiUrl;
}

void App::EnsureEnvironment() {
    // Either one is enough to leave things alone, so an address set directly survives this call.
    // After PRODUCTION was chosen, later calls return here even if its address is empty.
    if (CurrentEnvironment.Get() || !IsBlank(aApiUrl.Get())) {
        return;
    }
    UseEnvironment(EnvConfig::Envs::PRODUCTION());
}

std::optional<std::string> App::GetDiagnosticUserName() { return ProfileEntry("name"); }
std::optional<std::string> App::GetDiagnosticTenantId() { return ProfileEntry("tenantid"); }

// Any connectivity level other than InternetAccess counts as not connected.
bool App::IsConnectedToInternet() {
    return Platform::Net::NetworkInformation::GetInternetConnectivityLevel() ==
           Platform::Net::NetworkConnectivityLevel::InternetAccess;
}

std::optional<std::filesystem::path> App::AppendDiagnosticLogAsync(const std::string& fileName,
                                                                   const std::optional<std::string>& category,
                                                                   const std::optional<std::string>& message,
                                                                   const std::exception* exception) {
    // The write happens on the calling thread and has finished when this returns, despite the
    // name.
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

std::optional<std::filesystem::path> App::AppendAuthDiagnosticAsync(const std::optional<std::string>& source,
                                                                    const std::optional<std::string>& message,
                                                                    const std::exception* exception) {
    // The source is written in the entry's category field.
    return AppendDiagnosticLogAsync("auth-session.log", source, message, exception);
}

std::optional<std::filesystem::path> App::AppendAuthDiagnosticAsync(const std::optional<std::string>& source,
                                                                    const std::optional<std::string>& message,
                                                                    std::exception_ptr exception) {
    return AppendDiagnosticLogAsync("auth-session.log", source, message, exception);
}

} // namespace TalWinRT
