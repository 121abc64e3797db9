#include "platform/runtime/Guid.h"

#include "platform/runtime/RandomBytes.h"
#include "platform/runtime/Hex.h"

namespace Platform::Runtime {

namespace {
std::string_view Trim(std::string_view s) {
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = s.find_last_not_of(" \t\r\n");
    return s.substr(first, last - first + 1);
}
} // namespace

Guid Guid::NewGuid() {
    std::array<uint8_t, 16> b{};
    Platform::Security::RandomBytes::Fill(b.data(), b.size());
    b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);
    return Guid(b);
}

std::optional<Guid> Guid::TryParse(std::string_view text) {
    std::string_view s = Trim(text);
    if (s.size() == 38 && ((s.front() == '{' && s.back() == '}') || (s.front() == '(' && s.back() == ')'))) {
        s = s.substr(1, 36);
    }
    std::string hex;
    if (s.size() == 36) {
        for (size_t i = 0; i < s.size(); ++i) {
            const bool dashPos = (i == 8 || i == 13 || i == 18 || i == 23);
            if (dashPos != (s[i] == '-')) return std::nullopt;
            if (!dashPos) hex.push_back(s[i]);
        }
    } else if (s.size() == 32) {
        hex = std::string(s);
    } else {
        return std::nullopt;
    }
    std::array<uint8_t, 16> b{};
    for (size_t i = 0; i < 16; ++i) {
        const int hi = HexValue(hex[2 * i]);
        const int lo = HexValue(hex[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        b[i] = static_cast<uint8_t>(hi * 16 + lo);
    }
    return Guid(b);
}

Guid Guid::FromByteArray(const std::array<uint8_t, 16>& b) {
    return Guid({b[3], b[2], b[1], b[0], b[5], b[4], b[7], b[6], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]});
}

std::array<uint8_t, 16> Guid::ToByteArray() const {
    // The mapping is its own inverse.
    return FromByteArray(mBytes).Bytes();
}

Guid Guid::ParseOrEmpty(std::string_view text) { return TryParse(text).value_or(Guid()); }

std::string Guid::ToStringN() const { return HexString(mBytes.data(), mBytes.size(), false); }

std::string Guid::ToString() const {
    const std::string n = ToStringN();
    return n.substr(0, 8) + "-" + n.substr(8, 4) + "-" + n.substr(12, 4) + "-" + n.substr(16, 4) + "-" +
           n.substr(20, 12);
}

bool Guid::IsEmpty() const {
    for (uint8_t b : mBytes) {
        if (b) return false;
    }
    return true;
}

} // namespace Platform::Runtime
