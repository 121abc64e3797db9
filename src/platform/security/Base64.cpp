/*
 * Encoding packs three bytes into a 24-bit number and writes it as four 6-bit alphabet indexes;
 * decoding reverses this group by group. The URL forms wrap the standard ones: they swap two
 * alphabet characters and drop or restore the padding, so the bit handling exists once.
 */
#include "platform/security/Base64.h"

#include <stdexcept>

namespace Platform::Security {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The inverse of kAlphabet, with -1 for other characters, '=' included. That is how misplaced
// padding gets rejected.
int Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

} // namespace

std::string Base64::Encode(const uint8_t* data, size_t size) {
    std::string out;
    // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((size + 2) / 3 * 4);
    size_t i = 0;
    // Written as i + 2 < size because size - 2 would wrap around for sizes below 2.
    for (; i + 2 < size; i += 3) {
        const uint32_t n = (uint32_t(data[i]) << 16) | (uint32_t(data[i + 1]) << 8) | data[i + 2];
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += kAlphabet[(n >> 6) & 63];
        out += kAlphabet[n & 63];
    }
    // One byte left: "M" (0x4D) gives indexes 19 and 16, so "TQ==".
    if (i + 1 == size) {
        const uint32_t n = uint32_t(data[i]) << 16;
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += "==";
    } else if (i + 2 == size) {
        const uint32_t n = (uint32_t(data[i]) << 16) | (uint32_t(data[i + 1]) << 8);
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += kAlphabet[(n >> 6) & 63];
        out += '=';
    }
    return out;
}

std::vector<uint8_t> Base64::Decode(std::string_view text) {
    if (text.size() % 4 != 0) {
        throw std::invalid_argument("Base64 text length is not a multiple of 4");
    }
    // Counts at most two '=' at the end. A third one, or one further in, goes through Value and
    // throws.
    size_t padding = 0;
    if (!text.empty() && text.back() == '=') ++padding;
    if (text.size() >= 2 && text[text.size() - 2] == '=') ++padding;
    std::vector<uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        const size_t pad = last ? padding : 0;
        uint32_t n = 0;
        for (size_t k = 0; k < 4; ++k) {
            const char c = text[i + k];
            int v;
            if (k >= 4 - pad) {
                v = 0; // a padding position
            } else {
                v = Value(c);
                if (v < 0) {
                    throw std::invalid_argument("Base64 text holds a character outside the alphabet");
                }
            }
            n = (n << 6) | uint32_t(v);
        }
        // Padding tells how many of the three bytes are real: "TWE=" yields 0x4D and 0x61, and the
        // third byte is dropped.
        out.push_back(uint8_t(n >> 16));
        if (pad < 2) out.push_back(uint8_t(n >> 8));
        if (pad < 1) out.push_back(uint8_t(n));
    }
    return out;
}

std::string Base64::UrlEncode(const uint8_t* data, size_t size) {
    std::string text = Encode(data, size);
    while (!text.empty() && text.back() == '=') text.pop_back();
    for (char& c : text) {
        if (c == '+') c = '-';
        else if (c == '/') c = '_';
    }
    return text;
}

std::vector<uint8_t> Base64::UrlDecode(std::string_view text) {
    std::string standard(text);
    for (char& c : standard) {
        // The standard characters are refused here, since Decode would otherwise accept a mix of
        // both alphabets.
        if (c == '-') c = '+';
        else if (c == '_') c = '/';
        else if (c == '+' || c == '/') throw std::invalid_argument("Base64url text holds a character outside the alphabet");
    }
    while (standard.size() % 4 != 0) standard += '=';
    // A text of 4n + 1 characters gets three '=' above; Decode allows for two of them and throws
    // on the other.
    return Decode(standard);
}

} // namespace Platform::Security
