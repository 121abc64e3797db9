/*
 * Reads the deployment file, a JSON object of addresses, identifiers and keys, and tells which
 * features stay off for lack of them. The kKeys table drives loading, the empty template and the
 * check for secrets; kFeatures says which keys a feature needs. Current loads the file on first
 * use, caches the result under gMutex and sends the problems found to the support diagnostics,
 * while Install replaces the cached settings. A bad value leaves its key unset instead of failing
 * the load, so users of the settings have to test each optional member.
 */
#include "appcore/DeploymentSettings.h"

#include "platform/net/SecureAddress.h"
#include "platform/runtime/Text.h"
#include "platform/storage/FileDescriptor.h"
#include "appcore/App.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

namespace TalWinRT {

namespace {

constexpr const char* kCategory = "Deployment";

// One row per key of the file. The member pointer lets a loop read or set the matching field
// without naming it; a set field whose row is marked secret makes HoldsSecrets true.
struct Key {
    const char* name;
    std::optional<std::string> DeploymentSettings::*member;
    bool secret;
    bool address = false; // a web address: https only (http on this computer's loopback)
};

// Every key of the file, in the order of the example file.
const Key kKeys[] = {
    {"apiUrlProduction", &DeploymentSettings::ApiUrlProduction, false, true},
    {"apiUrlBeta", &DeploymentSettings::ApiUrlBeta, false, true},
    {"apiUrlStaging", &DeploymentSettings::ApiUrlStaging, false, true},
    {"identityProviderDomain", &DeploymentSettings::IdentityProviderDomain, false},
    {"appClientId", &DeploymentSettings::AppClientId, true},
    {"dataServiceClientId", &DeploymentSettings::DataServiceClientId, true},
    {"identityAudience", &DeploymentSettings::IdentityAudience, false},
    {"identityConnection", &DeploymentSettings::IdentityConnection, false},
    {"claimNamespace", &DeploymentSettings::ClaimNamespace, false},
    {"dataServiceUrl", &DeploymentSettings::DataServiceUrl, false, true},
    {"dataServiceKey", &DeploymentSettings::DataServiceKey, true},
    {"printRenderingUrl", &DeploymentSettings::PrintRenderingUrl, false, true},
    {"alertWebhookUrl", &DeploymentSettings::AlertWebhookUrl, true, true},
    {"telemetryInstrumentationKey", &DeploymentSettings::TelemetryInstrumentationKey, true},
    {"telemetryIngestionEndpoint", &DeploymentSettings::TelemetryIngestionEndpoint, false, true},
    {"portalOrigin", &DeploymentSettings::PortalOrigin, false, true},
    {"webGalleryOrigin", &DeploymentSettings::WebGalleryOrigin, false, true},
    {"helpUrl", &DeploymentSettings::HelpUrl, false, true},
};

// What each feature needs of the file. The program talks to the production API, so the
// addresses of the other environments switch nothing off.
struct Feature {
    const char* name;
    std::vector<const char*> keys;
};
// A feature is off as soon as one of its keys is unset. The names must match kKeys exactly:
// FeaturesOff compares the text, and a name without a row there would never be reported as
// missing.
const Feature kFeatures[] = {
    {"cloud API", {"apiUrlProduction"}},
    {"sign-in", {"identityProviderDomain", "appClientId", "identityAudience", "claimNamespace"}},
    {"legacy data service", {"dataServiceUrl", "dataServiceKey", "dataServiceClientId"}},
    {"print rendering", {"printRenderingUrl"}},
    {"alerts", {"alertWebhookUrl"}},
    {"telemetry", {"telemetryInstrumentationKey", "telemetryIngestionEndpoint"}},
    {"portal links", {"portalOrigin"}},
    {"web gallery link", {"webGalleryOrigin"}},
    {"help link", {"helpUrl"}},
};

std::string EmptyFileText() {
    // ordered_json keeps the keys in table order, where the plain json type would sort them by
    // name.
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    for (const auto& k : kKeys) {
        j[k.name] = "";
    }
    return j.dump(2) + "\n";
}

// Writes an empty file for the administrator to fill in; the folder and the file are
// private from the start because the file will hold secrets.
bool CreateEmptyFile(const std::filesystem::path& file) {
    std::error_code ec;
    const auto parent = file.parent_path();
    // Only a parent folder made here gets mode 0700; an existing one keeps the mode it has.
    if (!parent.empty() && !std::filesystem::exists(parent, ec)) {
        std::filesystem::create_directories(parent, ec);
        if (ec) {
            return false;
        }
        ::chmod(parent.c_str(), 0700);
    }
    // O_EXCL makes the call fail if the file has appeared since Load looked for it, so a file
    // already filled in is never overwritten. The mode applies from creation, leaving no moment
    // when others could open the file.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    const bool written = Platform::Storage::FileDescriptor::WriteAll(fd, EmptyFileText()) == 0;
    // The close comes first in the condition so that it runs even after a failed write; an error
    // from either one counts as failure.
    return (::close(fd) == 0) && written;
}

// Guards gCurrent and gReported. An empty gCurrent means that the next call of Current reads the
// file.
std::mutex gMutex;
std::optional<DeploymentSettings> gCurrent;
std::set<std::string> gReported;

} // namespace

// The first variable that is set and not empty decides. TALVANE_DEPLOYMENT_FILE names the file
// itself, XDG_CONFIG_HOME the folder above "talvane". Without a HOME either, the path is relative
// to the working directory.
std::filesystem::path DeploymentSettings::DefaultFilePath() {
    if (const char* f = std::getenv("TALVANE_DEPLOYMENT_FILE"); f && *f) {
        return f;
    }
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x) {
        return std::filesystem::path(x) / "talvane" / "deployment.json";
    }
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home && *home ? home : ".") / ".config" / "talvane" / "deployment.json";
}

std::string DeploymentSettings::IdentityProviderBase() const {
    if (!IdentityProviderDomain) {
        return {};
    }
    std::string base = *IdentityProviderDomain;
    if (base.find("://") == std::string::npos) {
        base = "https://" + base;
    }
    while (base.size() > 8 && base.back() == '/') {
        base.pop_back();
    }
    return base;
}

bool DeploymentSettings::HoldsSecrets() const {
    for (const auto& k : kKeys) {
        if (k.secret && (this->*k.member)) {
            return true;
        }
    }
    return false;
}

std::vector<DeploymentSettings::OffFeature> DeploymentSettings::FeaturesOff() const {
    std::vector<OffFeature> off;
    for (const auto& feature : kFeatures) {
        OffFeature entry{feature.name, {}};
        for (const char* name : feature.keys) {
            for (const auto& k : kKeys) {
                if (std::string_view(k.name) == name && !(this->*k.member)) {
                    entry.MissingKeys.emplace_back(name);
                }
            }
        }
        if (!entry.MissingKeys.empty()) {
            off.push_back(std::move(entry));
        }
    }
    return off;
}

// A missing, unreadable or malformed file is not reported by exception: the result then holds
// unset settings and a text in Problems. Problems with single keys do not stop the others from
// loading.
DeploymentSettings::LoadResult DeploymentSettings::Load(const std::filesystem::path& file) {
    LoadResult result;
    std::error_code ec;
    // With the error code, exists also gives false when the path cannot be examined; creating the
    // file then normally fails too, and the second message is used.
    if (!std::filesystem::exists(file, ec)) {
        result.Created = CreateEmptyFile(file);
        result.Problems.push_back(
            result.Created
                ? fmt::format("No deployment file was found; an empty one was written to {}. Until it is "
                              "filled in, the cloud, alerts and telemetry stay off.",
                              file.string())
                : fmt::format("No deployment file was found at {} and none could be written there. The cloud, "
                              "alerts and telemetry stay off.",
                              file.string()));
        return result;
    }

    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    if (!in) {
        result.Problems.push_back(fmt::format("The deployment file {} cannot be read.", file.string()));
        return result;
    }
    nlohmann::json j;
    try {
        // Comments are accepted, so an administrator may annotate the file.
        j = nlohmann::json::parse(text.str(), nullptr, true, /*ignore_comments=*/true);
    } catch (const nlohmann::json::exception& e) {
        // The parser's message gives a position only, never the text around it.
        result.Problems.push_back(fmt::format("The deployment file {} is not valid JSON ({}); every value of "
                                              "it is ignored.",
                                              file.string(), e.id));
        return result;
    }
    if (!j.is_object()) {
        result.Problems.push_back(
            fmt::format("The deployment file {} does not hold a JSON object; it is ignored.", file.string()));
        return result;
    }

    std::set<std::string> known;
    for (const auto& k : kKeys) {
        // Recorded before the value is checked, so a key with an unusable value is not reported a
        // second time as unknown.
        known.insert(k.name);
        const auto it = j.find(k.name);
        // A null counts as a missing key and is no problem to report.
        if (it == j.end() || it->is_null()) {
            continue;
        }
        if (!it->is_string()) {
            result.Problems.push_back(
                fmt::format("The deployment file's key {} is not text; it is ignored.", k.name));
            continue;
        }
        auto value = Platform::Runtime::Text::Trim(it->get<std::string>());
        // The provider is named by its host, reached over https, or by a whole address for
        // one on this computer (a local fake or proxy); either way it obeys the rule of the
        // addresses.
        const bool provider = k.member == &DeploymentSettings::IdentityProviderDomain;
        if (!value.empty() && (k.address || provider)) {
            // The scheme is added to a bare host for this check only. The value is stored as
            // written, and IdentityProviderBase adds the scheme when the address is needed.
            const std::string problem =
                Platform::Net::SecureAddressProblem(provider && value.find("://") == std::string::npos ? "https://" + value : value);
            if (!problem.empty()) {
                // Left unset: the feature stays off as when the key is missing (the value is
                // not written: a webhook address is a secret).
                result.Problems.push_back(fmt::format("The deployment file's key {} {}; it is ignored.", k.name, problem));
                continue;
            }
        }
        // Blank text stays unset without a message, so a member set by Load never holds an empty
        // string.
        if (!value.empty()) {
            result.Settings.*k.member = std::move(value);
        }
    }
    for (const auto& [name, value] : j.items()) {
        // Names with a leading underscore are passed over silently, which leaves room for notes in
        // the file.
        if (!known.count(name) && !name.starts_with("_")) {
            result.Problems.push_back(
                fmt::format("The deployment file's key {} is not known; it is ignored.", name));
        }
    }

    struct stat st {};
    // Comes after the keys because only a file with a secret in it matters here: mode 0640 is
    // reported, 0600 is not. It is a warning only, and the values stay in use.
    if (::stat(file.c_str(), &st) == 0 && (st.st_mode & (S_IRGRP | S_IROTH)) && result.Settings.HoldsSecrets()) {
        result.Problems.push_back(fmt::format("The deployment file {} holds secrets and is readable by other "
                                              "users; make it readable by its owner only (chmod 600).",
                                              file.string()));
    }
    return result;
}

DeploymentSettings DeploymentSettings::Current() {
    // Collected under the lock but logged after its release: gMutex is not recursive, so logging
    // code that came back to Current or ReportMissing would deadlock.
    std::vector<std::string> problems;
    DeploymentSettings current;
    {
        std::lock_guard lock(gMutex);
        if (!gCurrent) {
            try {
                auto loaded = Load(DefaultFilePath());
                gCurrent = std::move(loaded.Settings);
                problems = std::move(loaded.Problems);
            } catch (...) {
                // A failed load is cached as well, so the file is not read again on every call.
                gCurrent = DeploymentSettings{};
                problems.push_back("The deployment file could not be read; the cloud, alerts and telemetry stay off.");
            }
        }
        current = *gCurrent;
    }
    for (const auto& p : problems) {
        App::AppendSupportDiagnosticAsync(kCategory, p);
    }
    return current;
}

void DeploymentSettings::Install(std::optional<DeploymentSettings> settings) {
    std::lock_guard lock(gMutex);
    // Passing nullopt empties the cache and makes the next Current read the file again.
    gCurrent = std::move(settings);
}

void DeploymentSettings::ReportMissing(const std::string& key, const std::string& feature) {
    {
        std::lock_guard lock(gMutex);
        // Each key is reported once per process, whatever the feature: a second feature lacking
        // the same key adds no line. The insert tests and records in one step, so two threads
        // cannot both report it.
        if (!gReported.insert(key).second) {
            return;
        }
    }
    App::AppendSupportDiagnosticAsync(
        kCategory, fmt::format("{} off: the deployment file sets no {}.", feature, key));
}

void DeploymentSettings::ResetReportedForTests() {
    std::lock_guard lock(gMutex);
    gReported.clear();
}

} // namespace TalWinRT
