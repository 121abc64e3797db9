#pragma once

#include "platform/runtime/DateTimeOffset.h"

#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace TalWinRT::WorklistText {

// The worklist's normalisation: none for a blank text, else the text without white space at
// either end.
std::optional<std::string> Normalize(const std::optional<std::string>& value);
// Equal ignoring case after normalising; two absent values are equal.
bool NormalizedEquals(const std::optional<std::string>& a, const std::optional<std::string>& b);
// The last count code points, never a part of one.
std::string Right(std::string_view s, size_t count);
size_t CodePointCount(std::string_view s);
bool IsAscii(std::string_view s);
// Now, from the application's clock, at offset zero.
Platform::Runtime::DateTimeOffset UtcNow();
// The round-trip form with "+00:00".
std::string RoundTripUtc(const Platform::Runtime::DateTimeOffset& value);
// The line of the support log in category "DicomMwl".
void Log(const std::string& message, std::exception_ptr ex = nullptr);

} // namespace TalWinRT::WorklistText
