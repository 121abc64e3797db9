// Stand-ins for the query and retrieve half of the remote console until it lands beside
// this one; they give the defaults that half starts from.
#include "pages/configuration/ConfigPage.h"

#include "platform/runtime/Formats.h"
#include "platform/runtime/Text.h"

namespace TalWinRT {

void ConfigPage::EnsureRemoteScuQueryDefaults() {}

bool ConfigPage::HasAcceptableRemoteRetrieveInstances() const { return false; }

int32_t ConfigPage::ParseRemoteQueryMaxResults(const std::optional<std::string>& text) {
    const auto value = Platform::Runtime::Formats::TryParseInt32(Platform::Runtime::Text::Trim(text.value_or("")));
    return value && *value > 0 ? *value : 25;
}

std::optional<std::string> ConfigPage::BuildRemoteScuStudyDateFilter() const { return std::nullopt; }

} // namespace TalWinRT
