/*
 * Turns the deployment settings into one API address per environment. The four entries are built
 * together in a static table the first time an accessor is called, so they come from one copy of
 * the settings. For does the mapping for the table and can also be called directly with other
 * settings, without touching the table.
 */
#include "appcore/EnvConfig.h"

#include "appcore/DeploymentSettings.h"

#include <optional>

namespace TalWinRT {

namespace {

struct Table {
    EnvConfig::Env local;
    EnvConfig::Env beta;
    EnvConfig::Env staging;
    EnvConfig::Env production;
};

const Table& TheTable() {
    // Built once, even when several threads ask at the same moment. Settings installed after that
    // do not reach these entries, so they must be in place before the first accessor call.
    static const Table table = [] {
        const auto settings = DeploymentSettings::Current();
        return Table{
            EnvConfig::For(EnvConfig::EnvNames::LOCAL, settings),
            EnvConfig::For(EnvConfig::EnvNames::BETA, settings),
            EnvConfig::For(EnvConfig::EnvNames::STAGING, settings),
            EnvConfig::For(EnvConfig::EnvNames::PRODUCTION, settings),
        };
    }();
    return table;
}

} // namespace

EnvConfig::Env EnvConfig::For(EnvNames name, const DeploymentSettings& settings) {
    switch (name) {
    case EnvNames::LOCAL:
        // A developer's own API; relative paths must resolve below the root without a slash.
        return Env(name, "http://localhost:5000");
    case EnvNames::BETA:
        return Env(name, settings.ApiUrlBeta.value_or(""));
    case EnvNames::STAGING:
        return Env(name, settings.ApiUrlStaging.value_or(""));
    case EnvNames::PRODUCTION:
        break;
    }
    // A value outside the enum also ends here and is labelled PRODUCTION, not with the value
    // passed in.
    return Env(EnvNames::PRODUCTION, settings.ApiUrlProduction.value_or(""));
}

const EnvConfig::Env& EnvConfig::Envs::LOCAL() { return TheTable().local; }
const EnvConfig::Env& EnvConfig::Envs::BETA() { return TheTable().beta; }
const EnvConfig::Env& EnvConfig::Envs::STAGING() { return TheTable().staging; }
const EnvConfig::Env& EnvConfig::Envs::PRODUCTION() { return TheTable().production; }

const char* EnvConfig::SettingKeyOf(EnvNames name) {
    switch (name) {
    case EnvNames::BETA: return "apiUrlBeta";
    case EnvNames::STAGING: return "apiUrlStaging";
    case EnvNames::PRODUCTION: return "apiUrlProduction";
    case EnvNames::LOCAL: break;
    }
    // LOCAL gives null, so test the result before making a std::string of it.
    return nullptr;
}

const char* EnvConfig::NameOf(EnvNames name) {
    switch (name) {
    case EnvNames::LOCAL: return "LOCAL";
    case EnvNames::BETA: return "BETA";
    case EnvNames::STAGING: return "STAGING";
    case EnvNames::PRODUCTION: return "PRODUCTION";
    }
    return "(unknown)";
}

} // namespace TalWinRT
