#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Platform::Runtime {

// 0 to 15 for a hexadecimal digit of either case, -1 for any other character.
constexpr int HexValue(char c) noexcept {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Two digits per byte, high half first: lower case for ids (a GUID's "N" form, file-name
// suffixes), upper case for hashes.
std::string HexString(const uint8_t* bytes, size_t size, bool upperCase);

// "%" and the byte in two upper-case digits, as URLs and forms escape a byte.
void AppendPercentEscape(std::string& out, unsigned char byte);

} // namespace Platform::Runtime
