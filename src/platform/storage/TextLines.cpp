/*
 * Turns the bytes of a text file into UTF-16 and cuts it into lines, either as a list of strings
 * or as views handed to a callback. Both ways share one decoding step, which picks the encoding
 * from the first bytes, and split by the same rules, so a change to line ends in one belongs in
 * the other too. The file variants read the whole content into memory and pass it to the byte
 * variants.
 */
#include "platform/storage/TextLines.h"

#include "platform/storage/StorageFile.h"
#include "platform/storage/RandomAccessStream.h"

#include <QString>

namespace Platform::Storage {

namespace {

std::u16string FromQt(const QString& s) {
    return std::u16string(reinterpret_cast<const char16_t*>(s.utf16()), static_cast<size_t>(s.size()));
}

std::u16string DecodeUtf16(std::string_view bytes, bool bigEndian) {
    std::u16string out;
    out.reserve(bytes.size() / 2);
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const auto b0 = static_cast<unsigned char>(bytes[i]);
        const auto b1 = static_cast<unsigned char>(bytes[i + 1]);
        // For the little-endian bytes 41 00 this gives (0x00 << 8) | 0x41, the letter A.
        out.push_back(static_cast<char16_t>(bigEndian ? (b0 << 8) | b1 : (b1 << 8) | b0));
    }
    // An odd last byte is half a unit; it shows as a replacement character instead of vanishing.
    if (bytes.size() % 2 != 0) {
        out.push_back(u'\uFFFD');
    }
    return out;
}

} // namespace

std::string TextLines::ToUtf8(std::u16string_view text) {
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size())).toUtf8().toStdString();
}

std::u16string TextLines::FromUtf8(std::string_view text) {
    return FromQt(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

namespace {

std::u16string DecodeText(std::string_view bytes) {
    std::u16string text;
    if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") {
        text = TextLines::FromUtf8(bytes.substr(3));
    } else if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFF\xFE") {
        text = DecodeUtf16(bytes.substr(2), false);
    } else if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFE\xFF") {
        text = DecodeUtf16(bytes.substr(2), true);
    } else {
        text = TextLines::FromUtf8(bytes);
    }
    return text;
}

} // namespace

std::vector<std::u16string> TextLines::Decode(std::string_view bytes) {
    const std::u16string text = DecodeText(bytes);
    std::vector<std::u16string> lines;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == u'\r' || text[i] == u'\n') {
            // For "a\r\n\r\nb" this yields "a", an empty line and "b": the LF of a CR LF pair is
            // skipped below, so a pair ends one line.
            lines.emplace_back(text.substr(start, i - start));
            if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') {
                ++i;
            }
            start = i + 1;
        }
    }
    // A text that ends with a line end gets no extra empty line, and an empty text gives no lines.
    if (start < text.size()) {
        lines.emplace_back(text.substr(start));
    }
    return lines;
}

std::vector<std::u16string> TextLines::Read(const std::filesystem::path& file) {
    RandomAccessStream stream = StorageFile::GetFileFromPathAsync(file).OpenReadAsync();
    const std::vector<uint8_t> bytes = stream.ReadToEnd();
    return Decode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

void TextLines::ForEachLine(const std::filesystem::path& file, uint64_t maxBytes,
                            const std::function<bool(std::u16string_view)>& onLine) {
    RandomAccessStream stream = StorageFile::GetFileFromPathAsync(file).OpenReadAsync();
    // A file of exactly maxBytes is still read.
    if (stream.Size() > maxBytes) {
        throw TextTooLarge("The file " + file.filename().string() + " holds " + std::to_string(stream.Size()) +
                           " bytes, more than the " + std::to_string(maxBytes) + " read from such a file.");
    }
    const std::vector<uint8_t> bytes = stream.ReadToEnd();
    ForEachLine(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), onLine);
}

void TextLines::ForEachLine(std::string_view bytes, const std::function<bool(std::u16string_view)>& onLine) {
    const std::u16string text = DecodeText(bytes);
    const std::u16string_view all(text);
    size_t start = 0;
    for (size_t i = 0; i < all.size(); ++i) {
        if (all[i] == u'\r' || all[i] == u'\n') {
            // The view points into the local text and dies with this call, so onLine has to copy
            // what it wants to keep.
            if (!onLine(all.substr(start, i - start))) return;
            if (all[i] == u'\r' && i + 1 < all.size() && all[i + 1] == u'\n') ++i;
            start = i + 1;
        }
    }
    if (start < all.size()) onLine(all.substr(start));
}

} // namespace Platform::Storage
