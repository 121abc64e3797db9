/*
 * Searches text for bytes outside six ASCII white-space characters, so a no-break space counts as
 * text.
 */
#include "model/ModelText.h"

namespace TalWinRT {

namespace {
constexpr std::string_view kWhite = " \t\n\v\f\r";
}

bool ModelText::IsBlank(std::string_view s) { return s.find_first_not_of(kWhite) == std::string_view::npos; }

std::string ModelText::Trim(std::string_view s) {
    const size_t first = s.find_first_not_of(kWhite);
    if (first == std::string_view::npos) return {};
    // For " ab " the first index is 1 and the last is 2, so the length is 2.
    return std::string(s.substr(first, s.find_last_not_of(kWhite) - first + 1));
}

} // namespace TalWinRT
