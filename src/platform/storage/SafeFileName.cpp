/*
 * Rebuilds an outside name one UTF-8 character at a time, replacing what a file name must not
 * hold, then deals with names that are empty or too long. The order matters: the length is checked
 * after the replacements, on the bytes that will be used.
 */
#include "platform/storage/SafeFileName.h"

#include "platform/storage/StorageName.h"

namespace Platform::Storage {

namespace {
// Length of the valid UTF-8 sequence at s[i], or 0.
size_t Utf8SequenceLength(std::string_view s, size_t i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t len = c < 0x80 ? 1 : (c >= 0xC2 && c <= 0xDF) ? 2 : (c >> 4) == 0xE ? 3 : (c >= 0xF0 && c <= 0xF4) ? 4 : 0;
    if (len == 0 || i + len > s.size()) {
        return 0;
    }
    for (size_t k = 1; k < len; ++k) {
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) {
            return 0;
        }
    }
    return len;
}

// The longest prefix of s of at most max bytes that ends on a character boundary.
std::string CutAtBoundary(const std::string& s, size_t max) {
    if (s.size() <= max) {
        return s;
    }
    size_t end = max;
    // s[end] is the first byte dropped; while it continues a character, the cut moves back.
    // "abcdé" (6 bytes) with max 5 gives "abcd".
    while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) {
        --end;
    }
    return s.substr(0, end);
}
} // namespace

std::string SafeFileName::FromOutsideName(std::string_view proposed, std::string_view fallback) {
    std::string out;
    out.reserve(proposed.size());
    for (size_t i = 0; i < proposed.size();) {
        unsigned char c = static_cast<unsigned char>(proposed[i]);
        size_t len = Utf8SequenceLength(proposed, i);
        if (len == 0 || c < 0x20 || c == 0x7F || c == '/' || c == '\\') {
            out += '_';
            // A broken byte is skipped alone, so the valid text after it survives.
            i += len == 0 ? 1 : len;
            continue;
        }
        out.append(proposed.substr(i, len));
        i += len;
    }
    if (out.empty() || out == "." || out == "..") {
        // The fallback is cleaned too; the recursion ends because "file" passes unchanged.
        return fallback.empty() ? std::string("file") : FromOutsideName(fallback, "file");
    }
    if (out.size() > kMaxBytes) {
        std::string type = StorageName::FileTypeOf(out);
        if (type.size() > 16) {
            type.clear();
        }
        std::string stem = out.substr(0, out.size() - type.size());
        // A 4-byte type leaves 236 bytes for the stem.
        out = CutAtBoundary(stem, kMaxBytes - type.size()) + type;
    }
    return out;
}

} // namespace Platform::Storage
