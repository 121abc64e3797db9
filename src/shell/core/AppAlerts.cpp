/*
 * Composes alerts and telemetry calls and hands them to taps that can be replaced at run time.
 * Both log calls copy the current tap under one mutex and call it after releasing the lock. With
 * no tap set the call has no effect, and whatever is thrown on the way is swallowed.
 */
#include "shell/core/App.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace TalWinRT {

namespace {
std::mutex gTapMutex;
App::AlertTap gAlertTap;
App::TelemetryTap gTelemetryTap;

constexpr const char* kCrLf = "\r\n";

// Stricter than the diagnostics log: a value that is not a string counts as missing.
std::optional<std::string> ProfileText(const Auth0User& user, const char* key) {
    const auto it = user.Profile.find(key);
    if (it == user.Profile.end() || !it->is_string()) {
        return std::nullopt;
    }
    return it->get<std::string>();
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

void App::LogSlack(const std::optional<std::string>& message, const std::optional<std::string>& title,
                   const std::exception* exception, const std::optional<std::string>& severityIcon) {
    try {
        std::string body = "> " + message.value_or("");
        if (title) {
            body = "> *" + *title + "*" + kCrLf + body;
        }
        std::string header = App::version.Get();
        // Without a signed-in user, or with an empty profile, the header is the version alone.
        if (const auto user = App::aAuth0User.Get(); user && user->Profile.is_object() && !user->Profile.empty()) {
            const auto name = ProfileText(*user, "name");
            const auto tenant = ProfileText(*user, "tenantid");
            if (!name || !tenant) {
                return; // a profile that lacks them fails the alert, silently
            }
            // With name "Ann", tenant "t1", base address "B/" and version "1.0" the header is "Ann
            // | <B/t1|t1> | 1.0".
            header = *name + " | <" + App::portalTenantBaseUri.Get() + *tenant + "|" + *tenant + "> | " + header;
        }
        std::string text = header + kCrLf + body;
        if (exception) {
            text += std::string(kCrLf) + "`" + exception->what() + "`";
            text += std::string(kCrLf) + "``"; // no inner exception in C++
            text += std::string(kCrLf) + "``````";
        }
        const std::string icon = severityIcon.value_or(SlackSeverityIcon::Medium);
        AlertTap tap;
        {
            // The tap runs outside the lock, so it may log or replace a tap itself without a
            // deadlock.
            std::lock_guard lock(gTapMutex);
            tap = gAlertTap;
        }
        if (tap) {
            tap(text, icon);
        }
    } catch (...) {
    }
}

void App::LogTelemetry(const std::optional<std::string>& message, const std::exception* exception) {
    try {
        TelemetryTap tap;
        {
            std::lock_guard lock(gTapMutex);
            tap = gTelemetryTap;
        }
        if (tap) {
            tap(message.value_or(""), exception);
        }
    } catch (...) {
    }
}

} // namespace TalWinRT
