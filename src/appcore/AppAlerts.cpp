#include "appcore/App.h"

#include "platform/net/HttpClient.h"
#include "appcore/DeploymentSettings.h"
#include "appcore/OutboundText.h"
#include "appcore/TelemetryClient.h"

#include <cstdio>
#include <cstdlib>

namespace TalWinRT {

using Outbound::ErrorCode;
using Outbound::FixedText;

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

// What telemetry carries of an exception: its type, its code where the message was, and
// its stack.
ExceptionInfo TelemetryInfo(const ErrorCode& error) {
    ExceptionInfo info{error.TypeName(), error.Code(), error.StackTrace(), nullptr};
    if (error.Inner()) info.Inner = std::make_shared<const ExceptionInfo>(TelemetryInfo(*error.Inner()));
    return info;
}

std::string TypeAndCode(const ErrorCode& error) {
    return error.Code().empty() ? error.TypeName() : error.TypeName() + " " + error.Code();
}

// The exception's lines of an alert: its type and code, those of the exception nested in
// it, and its stack.
std::string AlertLines(const ErrorCode& error) {
    std::string text = std::string(kCrLf) + "`" + TypeAndCode(error) + "`";
    text += std::string(kCrLf) + "`" + (error.Inner() ? TypeAndCode(*error.Inner()) : std::string()) + "`";
    text += std::string(kCrLf) + "```" + error.StackTrace() + "```";
    return text;
}

} // namespace

// Every telemetry item leaves through here, built of an OutboundEvent and an ErrorCode.
struct OutboundSender {
    static void SendTelemetry(const OutboundEvent& event, const std::exception* exception,
                              const std::optional<ErrorCode>& error) {
        try {
            const std::string message = event.Text();
            TelemetryProperties properties;
            properties["severity"] = message;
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
                tap(message, exception);
            }

            auto& client = App::aTelemetry();
            if (error) {
                const ExceptionInfo info = TelemetryInfo(*error);
                client.TrackException(info, properties);
                client.TrackTrace(info.StackTrace.find_first_not_of(" \t\r\n") != std::string::npos ? info.StackTrace
                                                                                                   : error->Text(),
                                  SeverityLevel::Critical, properties);
            } else {
                client.TrackEvent(message, properties);
            }
        } catch (...) {
        }
    }
};

void App::SetAlertTap(AlertTap tap) {
    std::lock_guard lock(gTapMutex);
    gAlertTap = std::move(tap);
}

void App::SetTelemetryTap(TelemetryTap tap) {
    std::lock_guard lock(gTapMutex);
    gTelemetryTap = std::move(tap);
}

// Every alert leaves through here, built of an OutboundEvent, texts of the program and an
// ErrorCode.
bool App::LogSlack(const OutboundEvent& message, FixedText title, const std::exception* exception,
                   FixedText severityIcon) {
    try {
        std::string body = "> " + message.Text();
        if (!title.Empty()) {
            body = "> *" + std::string(title.View()) + "*" + kCrLf + body;
        }
        std::string header = App::version.Get();
        if (const auto user = UserWithProfile()) {
            const auto name = ProfileText(*user, "name");
            const auto tenant = ProfileText(*user, "tenantid");
            if (!name || !tenant) {
                return false; // a profile that lacks them fails the alert, silently
            }
            header = *name + " | <" + App::portalTenantBaseUri.Get() + *tenant + "|" + *tenant + "> | " + header;
        }
        std::string text = header + kCrLf + body;
        if (exception) {
            text += AlertLines(ErrorCode::Of(*exception));
        }
        const std::string icon(severityIcon.Empty() ? SlackSeverityIcon::Medium.View() : severityIcon.View());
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
            return false;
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
        return true;
    } catch (...) {
        return false;
    }
}

void App::LogTelemetry(const OutboundEvent& message, const std::exception* exception) {
    try {
        OutboundSender::SendTelemetry(message, exception,
                                      exception ? std::optional(ErrorCode::Of(*exception)) : std::nullopt);
    } catch (...) {
    }
}

void App::LogTelemetry(const OutboundEvent& message, const ErrorCode& exception) {
    OutboundSender::SendTelemetry(message, nullptr, exception);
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
        // Standard error keeps the message; telemetry gets the type, code and stack.
        if (const auto info = ExceptionInfo::From(exception)) {
            std::fprintf(stderr, "Talvane: unhandled exception %s: %s\n", info->TypeName.c_str(),
                         info->Message.c_str());
        } else {
            std::fprintf(stderr, "Talvane: unhandled exception (none): std::terminate without an exception\n");
        }
        // GCC does not unwind before terminating on an uncaught exception, so a stack taken
        // here still shows where it was thrown.
        LogTelemetry("Unhandled Exception", ErrorCode::Unhandled(exception));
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
