// The deployment-file reader: the settings file a practice's installation is given.
#include "FuzzInput.h"

#include "appcore/DeploymentSettings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        (void)TalWinRT::DeploymentSettings::Load(Fuzz::AsFile(data, size, "deployment.json"));
    } catch (const std::exception&) {
    }
    return 0;
}
