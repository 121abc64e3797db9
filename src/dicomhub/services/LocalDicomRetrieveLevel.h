/*
 * Names the three depths a retrieve can work at and turns each into text, giving "unknown" for a
 * value outside them.
 */
#pragma once

#include <cstdint>

namespace TalWinRT {

enum class LocalDicomRetrieveLevel : int32_t { Study = 0, Series = 1, Image = 2 };

inline const char* LocalDicomRetrieveLevelName(LocalDicomRetrieveLevel level) {
    switch (level) {
    case LocalDicomRetrieveLevel::Study: return "Study";
    case LocalDicomRetrieveLevel::Series: return "Series";
    case LocalDicomRetrieveLevel::Image: return "Image";
    }
    return "unknown";
}

} // namespace TalWinRT
