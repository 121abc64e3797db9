#include "appcore/App.h"

#include "platform/net/HttpClient.h"
#include "platform/runtime/StackTrace.h"
#include "appcore/DeploymentSettings.h"
#include "appcore/OutboundText.h"
#include "appcore/TelemetryClient.h"

#include <cstdio>
#include <cstdlib>

namespace TalWinRT {

namespace {
std::mutex gTapMutex;
App::AlertTap gAlertTap;
App::TelemetryTap gTelemetryTap;

constexpr const char* kCrLf = "\r\n";

std::optional<std::string> ProfileText(const Auth0User& user, const char* key) {
    const auto it = user.Profile.find(key);
    if (it == user.Profile.end() || !it->is_string()) {
        return std::nullopt;
    }
    return it->get<std::string>();
}

// A signed-in user whose profile holds anything at all counts as having a profile.
std::optional<Auth0User> UserWithProfile() {
    auto user = App::aAuth0User.Get();
    if (user && user->Profile.is_object() && !user->Profile.empty()) {
        return user;
    }
    return std::nullopt;
}

struct MissingProfileEntry {};

// What leaves of an exception: its type and stack as they are, each message cleaned.
ExceptionInfo Outbound(const ExceptionInfo& info) {
    ExceptionInfo out{info.TypeName, OutboundText::Clean(info.Message), info.StackTrace, nullptr};
    if (info.Inner) {
        out.Inner = std::make_shared<const ExceptionInfo>(Outbound(*info.Inner));
    }
    return out;
}

std::optional<std::string> Outbound(const std::optional<std::string>& text) {
    return text ? std::optional(OutboundText::Clean(*text)) : std::nullopt;
}

// Every telemetry item leaves through here, and only what OutboundText lets through.
void SendTelemetry(const std::optional<std::string>& rawMessage, const std::exception* exception,
                   const std::optional<ExceptionInfo>& rawInfo) {
    try {
        const auto message = Outbound(rawMessage);
        const auto info = rawInfo ? std::optional(Outbound(*rawInfo)) : std::nullopt;
        TelemetryProperties properties;
        properties["severity"] = message.value_or("");
        if (const auto user = UserWithProfile()) {
            const auto name = ProfileText(*user, "name");
            if (!name) {
                throw MissingProfileEntry{};
            }
            properties["userid"] = *name;
        }

        App::TelemetryTap tap;
        {
            std::lock_guard lock(gTapMutex);
            tap = gTelemetryTap;
        }
        if (tap) {
            tap(message.value_or(""), exception);
        }

        auto& client = App::aTelemetry();
        if (info) {
            client.TrackException(*info, properties);
            client.TrackTrace(info->StackTrace.find_first_not_of(" \t\r\n") != std::string::npos ? info->StackTrace
                                                                                                   : info->Message,
                              SeverityLevel::Critical, properties);
        } else {
            client.TrackEvent(message.value_or(""), properties);
        }
    } catch (...) {
    }
}

} // namespace

void App::SetAlertTap(AlertTap tap) {
    std::lock_guard lock(gTapMutex);
    gAlertTap = std::move(tap);
}

void App::SetTelemetryTap(TelemetryTap tap) {
    std::lock_guard lock(gTapMutex);
    gTelemetryTap = std::move(tap);
}

// Every alert leaves through here, and only what OutboundText lets through.
void App::LogSlack(const std::optional<std::string>& rawMessage, const std::optional<std::string>& rawTitle,
                   const std::exception* exception, const std::optional<std::string>& severityIcon) {
    try {
        const auto message = Outbound(rawMessage);
        const auto title = Outbound(rawTitle);
        std::string body = "> " + message.value_or("");
        if (title) {
            body = "> *" + *title + "*" + kCrLf + body;
        }
        std::string header = App::version.Get();
        if (const auto user = UserWithProfile()) {
            const auto name = ProfileText(*user, "name");
            const auto tenant = ProfileText(*user, "tenantid");
            if (!name || !tenant) {
                return; // a profile that lacks them fails the alert, silently
            }
            header = *name + " | <" + App::portalTenantBaseUri.Get() + *tenant + "|" + *tenant + "> | " + header;
        }
        std::string text = header + kCrLf + body;
        if (exception) {
            const auto info = Outbound(ExceptionInfo::From(*exception));
            text += std::string(kCrLf) + "`" + info.Message + "`";
            text += std::string(kCrLf) + "`" + (info.Inner ? info.Inner->ToString() : std::string()) + "`";
            text += std::string(kCrLf) + "```" + info.StackTrace + "```";
        }
        const std::string icon = severityIcon.value_or(SlackSeverityIcon::Medium);
        AlertTap tap;
        {
            std::lock_guard lock(gTapMutex);
            tap = gAlertTap;
        }
        if (tap) {
            tap(text, icon);
        }

        const std::string webhook = App::slackWebhookUrl.Get();
        if (webhook.empty()) {
            DeploymentSettings::ReportMissing("alertWebhookUrl", "Alerts");
            return;
        }
        nlohmann::ordered_json json;
        json["text"] = text;
        json["icon_emoji"] = icon;
        auto request = Platform::Net::HttpRequestMessage::Json(
            Platform::Net::HttpMethod::Post, webhook,
            json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
        // A stalled webhook must not hold up the alerts queued behind it for long.
        request.Timeout = std::chrono::seconds(30);
        // Alerts are far apart: no idle connection is kept open to the channel between them.
        request.Headers.emplace_back("Connection", "close");
        App::slackClient().SendAndForget(std::move(request));
    } catch (...) {
    }
}

void App::LogTelemetry(const std::optional<std::string>& message, const std::exception* exception) {
    try {
        SendTelemetry(message, exception, exception ? std::optional(ExceptionInfo::From(*exception)) : std::nullopt);
    } catch (...) {
    }
}

void App::LogTelemetry(const std::optional<std::string>& message, const ExceptionInfo& exception) {
    SendTelemetry(message, nullptr, exception);
}

void App::LogDisabledLocalSettings() {
    try {
        if (!aAutoClearCacheEnabled.load()) {
            LogSlack("Warning: Cache auto-clearing disabled", "Cache setting disabled");
        }
    } catch (...) {
    }
}

void App::UnhandledExceptionHandler(std::exception_ptr exception, std::chrono::milliseconds timeLimit) {
    try {
        auto info = ExceptionInfo::From(exception);
        if (!info) {
            info = ExceptionInfo{"(unknown)", "std::terminate without an exception", std::string(), nullptr};
        }
        if (info->StackTrace.empty()) {
            // GCC does not unwind before terminating on an uncaught exception, so this
            // stack still shows where it was thrown.
            info->StackTrace = Platform::Runtime::StackTrace::Capture(1);
        }
        std::fprintf(stderr, "Talvane: unhandled exception %s: %s\n", info->TypeName.c_str(), info->Message.c_str());
        LogTelemetry("Unhandled Exception", *info);
        aTelemetry().Flush(timeLimit);
    } catch (...) {
    }
    // The process's state is not to be trusted: no static destructors, no atexit.
    std::_Exit(1);
}

void App::InstallUnhandledExceptionHandler() {
    std::set_terminate([] { UnhandledExceptionHandler(std::current_exception()); });
}

} // namespace TalWinRT
