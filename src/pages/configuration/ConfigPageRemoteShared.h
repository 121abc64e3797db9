#pragma once

// What the remote console's source files share: the verification banner's colours and the
// way they compare the editor's texts with a stored entry.
#include "pages/configuration/ConfigPage.h"
#include "platform/runtime/Text.h"

namespace TalWinRT::RemoteConsole {

inline constexpr Platform::Xaml::Color NeutralBackground{51, 64, 80, 104};
inline constexpr Platform::Xaml::Color NeutralBorder{102, 255, 255, 255};
inline constexpr Platform::Xaml::Color SuccessBackground{102, 31, 122, 61};
inline constexpr Platform::Xaml::Color SuccessBorder{170, 78, 200, 117};
inline constexpr Platform::Xaml::Color FailureBackground{102, 138, 45, 45};
inline constexpr Platform::Xaml::Color FailureBorder{170, 216, 90, 90};

inline std::optional<std::string> Norm(const std::optional<std::string>& s) { return ConfigPage::NormalizeConfigText(s); }

inline bool SameIgnoringCase(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    if (!a || !b) return !a && !b;
    return Platform::Runtime::Text::EqualsIgnoreCase(*a, *b);
}

} // namespace TalWinRT::RemoteConsole
