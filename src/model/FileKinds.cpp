/*
 * Sorts file types into kinds by bringing the type to one bare upper-case form and comparing that
 * with fixed names.
 */
#include "model/FileKinds.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace TalWinRT {

namespace {

// Drops one leading dot at most: ".tif" gives "TIF", while "..tif" gives ".TIF" and matches no
// kind.
std::string Bare(std::string_view type) {
    if (!type.empty() && type.front() == '.') type.remove_prefix(1);
    std::string out(type);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return out;
}

// Only the type is normalised, so the listed kinds must be upper case without a dot. An empty type
// matches none.
template <size_t N> bool OneOf(std::string_view type, const std::array<std::string_view, N>& kinds) {
    const std::string bare = Bare(type);
    return std::find(kinds.begin(), kinds.end(), bare) != kinds.end();
}

} // namespace

bool FileKinds::IsBitmap(std::string_view type) {
    return OneOf(type, std::array<std::string_view, 5>{"JPG", "JPEG", "JPS", "PNG", "BMP"});
}

bool FileKinds::IsTiff(std::string_view type) { return OneOf(type, std::array<std::string_view, 2>{"TIF", "TIFF"}); }

bool FileKinds::IsPdf(std::string_view type) { return Bare(type) == "PDF"; }

bool FileKinds::IsDicom(std::string_view type) { return Bare(type) == "DCM"; }

bool FileKinds::IsRendered(std::string_view type) { return IsTiff(type) || IsPdf(type) || IsDicom(type); }

} // namespace TalWinRT
