#include "pages/configuration/ConfigPage.h"

#include "platform/runtime/Text.h"

// The registry half of the console owns these two; until it is here the query and retrieve
// half builds against this least form of them.

namespace TalWinRT {

using Platform::Runtime::Text;

std::string ConfigPage::JoinDisplayParts(const std::string& separator,
                                         const std::vector<std::optional<std::string>>& parts) {
    std::string joined;
    bool any = false;
    for (const auto& part : parts) {
        if (!part || Text::IsBlank(*part)) continue;
        const std::string trimmed = Text::Trim(*part);
        if (Text::EqualsIgnoreCase(trimmed, "None")) continue;
        if (any) joined += separator;
        joined += trimmed;
        any = true;
    }
    return any ? joined : std::string("None");
}

void ConfigPage::SetRemoteQueryRetrieveButtonsEnabled(bool isEnabled) {
    mRemoteQueryRetrieveButtonsEnabled = isEnabled;
    for (auto* button : {btnRemoteScuQueryStudies.get(), btnRemoteScuRetrieve.get(), btnRemoteScuSaveSource.get(),
                         btnRemoteScuVerifySource.get(), btnRemoteScuDeleteSource.get(), btnRemoteScuNewSource.get(),
                         btnRemoteScuReloadSources.get(), btnRemoteScuCreateGenericRemotePacsProfile.get(),
                         btnRemoteScuRunManualAutomation.get(), btnRemoteScuRunDuePollAutomation.get()}) {
        if (button) button->IsEnabled(isEnabled);
    }
    if (btnRemoteScuAcceptRetrieved) btnRemoteScuAcceptRetrieved->IsEnabled(isEnabled && HasAcceptableRemoteRetrieveInstances());
}

} // namespace TalWinRT
