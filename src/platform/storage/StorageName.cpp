/*
 * Compares, splits, numbers and checks item names as plain strings, with no file-system access and
 * no state. Both comparisons go through one case-folding step, so that equality and ordering agree
 * on which names differ only in case. Numbering splits a name at its last dot and puts the two
 * parts back around the number.
 */
#include "platform/storage/StorageName.h"

#include "platform/storage/StorageException.h"

#include <QString>

namespace Platform::Storage {

namespace {
bool IsValidUtf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // The top bits of the lead byte give the length: 0xC3 >> 5 is 6, so two bytes. A stray
        // continuation byte such as 0x80 gives 0 and fails.
        size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (len == 0 || i + len > s.size()) {
            return false;
        }
        for (size_t k = 1; k < len; ++k) {
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) {
                return false;
            }
        }
        if (len == 2 && c < 0xC2) {
            return false; // overlong
        }
        i += len;
    }
    return true;
}
} // namespace

std::string StorageName::Fold(std::string_view name) {
    bool ascii = true;
    for (char c : name) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            ascii = false;
            break;
        }
    }
    // Decoding would turn broken bytes into replacement characters and make different names
    // compare equal, so such a name stays as bytes.
    if (ascii || !IsValidUtf8(name)) {
        std::string out(name);
        for (char& c : out) {
            if (c >= 'A' && c <= 'Z') {
                c = static_cast<char>(c - 'A' + 'a');
            }
        }
        return out;
    }
    QString folded = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())).toCaseFolded();
    return folded.toStdString();
}

bool StorageName::EqualIgnoringCase(std::string_view a, std::string_view b) {
    return a == b || Fold(a) == Fold(b);
}

bool StorageName::Less(std::string_view a, std::string_view b) {
    std::string fa = Fold(a);
    std::string fb = Fold(b);
    if (fa != fb) {
        return fa < fb;
    }
    return a < b;
}

// A leading dot counts too: ".profile" is all type, with an empty display name, and numbers to "
// (2).profile".
std::string StorageName::FileTypeOf(std::string_view name) {
    size_t dot = name.rfind('.');
    return dot == std::string_view::npos ? std::string() : std::string(name.substr(dot));
}

std::string StorageName::DisplayNameOf(std::string_view name) {
    size_t dot = name.rfind('.');
    return std::string(dot == std::string_view::npos ? name : name.substr(0, dot));
}

std::string StorageName::NumberedName(std::string_view name, int number) {
    std::string type = FileTypeOf(name);
    std::string stem = DisplayNameOf(name);
    return stem + " (" + std::to_string(number) + ")" + type;
}

void StorageName::Validate(std::string_view name) {
    if (name.empty() || name == "." || name == ".." || name.size() > 255 ||
        name.find('/') != std::string_view::npos || name.find('\0') != std::string_view::npos) {
        throw StorageException::InvalidArgument("invalid item name '" + std::string(name) + "'");
    }
}

} // namespace Platform::Storage
