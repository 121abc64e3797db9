#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Platform::Security {

// Standard Base64 (with padding) and its URL-safe form without padding, as tokens and
// PKCE use it. A character outside the alphabet or a wrong length fails decoding with
// std::invalid_argument; unused bits before the padding are ignored, as other decoders do.
class Base64 {
public:
    static std::string Encode(const uint8_t* data, size_t size);
    static std::string Encode(std::string_view bytes) {
        return Encode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    }
    static std::vector<uint8_t> Decode(std::string_view text);

    static std::string UrlEncode(const uint8_t* data, size_t size);
    static std::string UrlEncode(std::string_view bytes) {
        return UrlEncode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    }
    // Accepts the text with or without padding.
    static std::vector<uint8_t> UrlDecode(std::string_view text);
};

} // namespace Platform::Security
