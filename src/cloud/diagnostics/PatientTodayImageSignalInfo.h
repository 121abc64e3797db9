#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace TalWinRT {

// What one Patient/today row says about images already taken. Both flags can be set
// when the row's fields disagree.
struct PatientTodayImageSignalInfo {
    PatientTodayImageSignalInfo(std::optional<std::vector<std::string>> fields, bool hasPositiveSignal,
                                bool hasExplicitZeroSignal)
        : Fields(fields ? std::move(*fields) : std::vector<std::string>()),
          HasPositiveSignal(hasPositiveSignal),
          HasExplicitZeroSignal(hasExplicitZeroSignal) {}

    // Field names found, in the order found, each once (the first spelling met).
    std::vector<std::string> Fields;
    bool HasPositiveSignal = false;
    bool HasExplicitZeroSignal = false;
};

} // namespace TalWinRT
