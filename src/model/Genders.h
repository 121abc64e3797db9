#pragma once

#include "model/Gender.h"

#include <vector>

namespace TalWinRT {

// The gender choices of the patient form, in the order they are offered.
class Genders {
public:
    static inline std::vector<Gender> genders{{"F", false}, {"M", true}, {"N/A", std::nullopt}};
};

} // namespace TalWinRT
