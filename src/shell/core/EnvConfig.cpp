/*
 * Holds the cloud environments in one table and maps their enum values to setting keys and names.
 * The table is built at its first use from the deployment settings, and the accessors then read
 * from it.
 */
#include "shell/core/EnvConfig.h"

#include "shell/core/DeploymentSettings.h"

#include <optional>

namespace TalWinRT {

namespace {

struct Table {
    EnvConfig::Env local;
    EnvConfig::Env beta;
    EnvConfig::Env staging;
    EnvConfig::Env production;
};

// A missing address becomes an empty string.
std::string HostedAddress(const std::optional<std::string>& value) { return value.value_or(std::string()); }

const Table& TheTable() {
    // A function-local static is initialised once, even when threads race to the first call.
    // Settings that change afterwards do not reach the table.
    static const Table table = [] {
        const auto settings = DeploymentSettings::Current();
        return Table{
            EnvConfig::Env(EnvConfig::EnvNames::LOCAL, "http://localhost:5000"),
            EnvConfig::Env(EnvConfig::EnvNames::BETA, HostedAddress(settings.ApiUrlBeta)),
            EnvConfig::Env(EnvConfig::EnvNames::STAGING, HostedAddress(settings.ApiUrlStaging)),
            EnvConfig::Env(EnvConfig::EnvNames::PRODUCTION, HostedAddress(settings.ApiUrlProduction)),
        };
    }();
    return table;
}

} // namespace

const EnvConfig::Env& EnvConfig::Envs::LOCAL() { return TheTable().local; }
const EnvConfig::Env& EnvConfig::Envs::BETA() { return TheTable().beta; }
const EnvConfig::Env& EnvConfig::Envs::STAGING() { return TheTable().staging; }
const EnvConfig::Env& EnvConfig::Envs::PRODUCTION() { return TheTable().production; }

const char* EnvConfig::SettingKeyOf(EnvNames name) {
    switch (name) {
    case EnvNames::BETA: return "apiUrlBeta";
    case EnvNames::STAGING: return "apiUrlStaging";
    case EnvNames::PRODUCTION: return "apiUrlProduction";
    // LOCAL has a fixed address and so no setting key; callers must expect null for it.
    case EnvNames::LOCAL: break;
    }
    return nullptr;
}

const char* EnvConfig::NameOf(EnvNames name) {
    switch (name) {
    case EnvNames::LOCAL: return "LOCAL";
    case EnvNames::BETA: return "BETA";
    case EnvNames::STAGING: return "STAGING";
    case EnvNames::PRODUCTION: return "PRODUCTION";
    }
    // Reached by a number cast to the enum that matches none of its values.
    return "(unknown)";
}

} // namespace TalWinRT
