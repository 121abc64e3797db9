#include "platform/runtime/Hex.h"

namespace Platform::Runtime {

namespace {
constexpr char kLower[] = "0123456789abcdef";
constexpr char kUpper[] = "0123456789ABCDEF";
} // namespace

std::string HexString(const uint8_t* bytes, size_t size, bool upperCase) {
    const char* digits = upperCase ? kUpper : kLower;
    std::string s(size * 2, '0');
    for (size_t i = 0; i < size; ++i) {
        s[2 * i] = digits[bytes[i] >> 4];
        s[2 * i + 1] = digits[bytes[i] & 0x0F];
    }
    return s;
}

void AppendPercentEscape(std::string& out, unsigned char byte) {
    out += '%';
    out += kUpper[byte >> 4];
    out += kUpper[byte & 0x0F];
}

} // namespace Platform::Runtime
