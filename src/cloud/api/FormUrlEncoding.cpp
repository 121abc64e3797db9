/*
 * Converts between raw text and form-encoded text. Both encoders share one byte loop and differ
 * only in the punctuation they keep, while joining and parsing build on the single-value encoder
 * and decoder.
 */
#include "cloud/api/FormUrlEncoding.h"

#include "platform/runtime/Hex.h"
#include <cstring>

namespace TalWinRT {

using Platform::Runtime::HexValue;

std::string FormUrlEncoding::EncodeKeeping(const std::string& value, const char* keep) {
    std::string out;
    // An escaped byte takes three characters, so this covers the worst case.
    out.reserve(value.size() * 3);
    for (const unsigned char c : value) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            (c != 0 && std::strchr(keep, c) != nullptr)) {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            Platform::Runtime::AppendPercentEscape(out, c);
        }
    }
    return out;
}

std::string FormUrlEncoding::Encode(const std::string& value) { return EncodeKeeping(value, "-._~"); }

std::string FormUrlEncoding::EncodeQueryValue(const std::string& value) { return EncodeKeeping(value, "-_.!*()"); }

std::string FormUrlEncoding::Decode(const std::string& value) {
    std::string out;
    out.reserve(value.size());
    for (size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < value.size() && HexValue(value[i + 1]) >= 0 && HexValue(value[i + 2]) >= 0) {
            out += static_cast<char>(HexValue(value[i + 1]) * 16 + HexValue(value[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

std::string FormUrlEncoding::Join(const FormParameters& parameters) {
    std::string out;
    for (const auto& [key, value] : parameters) {
        // After the first pair out holds at least "=", so the separator is right even when the
        // first key is empty.
        if (!out.empty()) out += '&';
        out += Encode(key);
        out += '=';
        out += Encode(value);
    }
    return out;
}

FormParameters FormUrlEncoding::Parse(const std::string& text) {
    FormParameters params;
    size_t start = 0;
    while (start < text.size()) {
        size_t amp = text.find('&', start);
        if (amp == std::string::npos) amp = text.size();
        const std::string part = text.substr(start, amp - start);
        if (!part.empty()) {
            const size_t eq = part.find('=');
            // Pairs are split before decoding, so an escaped "&" or "=" stays part of its text.
            // Only the first "=" divides: "k=a=b" gives k and "a=b", and "a=1&&b" gives two pairs.
            if (eq == std::string::npos) params.emplace_back(Decode(part), std::string());
            else params.emplace_back(Decode(part.substr(0, eq)), Decode(part.substr(eq + 1)));
        }
        start = amp + 1;
    }
    return params;
}

} // namespace TalWinRT
