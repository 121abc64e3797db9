#include "dicomhub/services/LocalDicomModalityWorklistServiceText.h"

#include "appcore/App.h"
#include "dicomhub/settings/DicomHubText.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/DateTimeOffset.h"
#include "platform/runtime/Formats.h"
#include "platform/runtime/Text.h"

namespace TalWinRT::WorklistText {

std::optional<std::string> Normalize(const std::optional<std::string>& value) {
    return DicomHubText::TrimmedOrNull(value);
}

bool NormalizedEquals(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    const auto x = Normalize(a);
    const auto y = Normalize(b);
    if (!x || !y) {
        return !x && !y;
    }
    return Platform::Runtime::Text::EqualsIgnoreCase(*x, *y);
}

size_t CodePointCount(std::string_view s) {
    size_t n = 0;
    for (const char c : s) {
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
            ++n;
        }
    }
    return n;
}

std::string Right(std::string_view s, size_t count) {
    size_t skip = CodePointCount(s);
    if (skip <= count) {
        return std::string(s);
    }
    skip -= count;
    size_t i = 0;
    while (i < s.size()) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
            if (skip == 0) {
                break;
            }
            --skip;
        }
        ++i;
    }
    return std::string(s.substr(i));
}

bool IsAscii(std::string_view s) {
    for (const char c : s) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            return false;
        }
    }
    return true;
}

Platform::Runtime::DateTimeOffset UtcNow() {
    const auto now = Platform::Runtime::DateTime::FromTimePoint(Platform::Runtime::Clock::Current()->UtcNow());
    return Platform::Runtime::DateTimeOffset(
        Platform::Runtime::DateTime::SpecifyKind(now, Platform::Runtime::DateTimeKind::Utc), std::chrono::minutes(0));
}

std::string RoundTripUtc(const Platform::Runtime::DateTimeOffset& value) {
    return Platform::Runtime::Formats::RoundTrip(value.ToUniversalTime());
}

void Log(const std::string& message, std::exception_ptr ex) {
    App::AppendSupportDiagnosticAsync(std::string("DicomMwl"), message, ex);
}

} // namespace TalWinRT::WorklistText
