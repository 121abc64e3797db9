#include "shell/core/EnvConfig.h"

#include "shell/core/DeploymentSettings.h"

namespace TalWinRT {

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
    return Env(EnvNames::PRODUCTION, settings.ApiUrlProduction.value_or(""));
}

EnvConfig::Env EnvConfig::Envs::LOCAL() { return For(EnvNames::LOCAL, DeploymentSettings::Current()); }
EnvConfig::Env EnvConfig::Envs::BETA() { return For(EnvNames::BETA, DeploymentSettings::Current()); }
EnvConfig::Env EnvConfig::Envs::STAGING() { return For(EnvNames::STAGING, DeploymentSettings::Current()); }
EnvConfig::Env EnvConfig::Envs::PRODUCTION() { return For(EnvNames::PRODUCTION, DeploymentSettings::Current()); }

} // namespace TalWinRT
