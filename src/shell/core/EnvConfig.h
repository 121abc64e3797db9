#pragma once

#include <cstdint>
#include <string>

namespace TalWinRT {

struct DeploymentSettings;

// The deployments of the cloud REST API. The build talks to PRODUCTION; the addresses of
// the hosted ones come from the deployment file.
class EnvConfig {
public:
    enum class EnvNames : int32_t { LOCAL = 0, BETA = 1, STAGING = 2, PRODUCTION = 3 };

    struct Env {
        Env(EnvNames name, std::string apiUrl) : Name(name), ApiUrl(std::move(apiUrl)) {}
        EnvNames Name;
        std::string ApiUrl;  // empty when the deployment file does not name it
        bool operator==(const Env&) const = default;
    };

    struct Envs {
        static Env LOCAL();
        static Env BETA();
        static Env STAGING();
        static Env PRODUCTION();
    };

    static Env For(EnvNames name, const DeploymentSettings& settings);
};

} // namespace TalWinRT
