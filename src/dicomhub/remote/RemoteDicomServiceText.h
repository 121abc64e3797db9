#pragma once

#include "dicomhub/remote/RemoteDicomQueryRetrieveService.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>

// Text rules the operations of the remote client share: comparisons ignoring case and the
// "(none)" placeholder of the support-log lines.
namespace TalWinRT::RemoteDicomText {

inline std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

inline bool EqualsIgnoringCase(const std::optional<std::string>& a, const std::string& b) {
    return a && Lower(*a) == Lower(b);
}

inline std::string OrNone(const std::optional<std::string>& text) {
    return RemoteDicomQueryRetrieveService::NormalizeText(text).value_or("(none)");
}

} // namespace TalWinRT::RemoteDicomText
