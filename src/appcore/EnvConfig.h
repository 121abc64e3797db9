#pragma once

#include <cstdint>
#include <string>

namespace TalWinRT {

struct DeploymentSettings;

// The deployments of the cloud REST API a build can talk to. The hosted addresses come
// from the deployment settings, never from the source; the local entry is a developer's
// own machine.
class EnvConfig {
public:
    enum class EnvNames : int32_t {
        LOCAL = 0,
        BETA = 1,
        STAGING = 2,
        PRODUCTION = 3,
    };

    // One environment, built once and never changed.
    class Env {
    public:
        Env(EnvNames name, std::string apiUrl) : Name(name), ApiUrl(std::move(apiUrl)) {}

        EnvNames Name;
        // Empty when the deployment settings do not name the address; the cloud client
        // then has no base address and every request fails as an invalid address.
        std::string ApiUrl;
    };

    // The four entries, made together on first use of any of them (the deployment
    // settings are read then, not at static initialisation).
    class Envs {
    public:
        static const Env& LOCAL();
        static const Env& BETA();
        static const Env& STAGING();
        static const Env& PRODUCTION();
    };

    // The entry of name with its address from the given settings.
    static Env For(EnvNames name, const DeploymentSettings& settings);

    static const char* NameOf(EnvNames name);
    // The deployment-settings key that holds the entry's address; none for LOCAL.
    static const char* SettingKeyOf(EnvNames name);
};

} // namespace TalWinRT
