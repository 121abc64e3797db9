/*
 * Replaces likely outside values in free text with placeholders and makes keyed references for
 * file names. Cleaner walks the text once: bracketed bodies and quoted values are replaced whole,
 * and the rest goes through Word, which cuts it at anchors, and Piece, which acts on Judge's
 * verdict. Words already written can be taken back when a file or path turns out to follow them,
 * which is why positions in the output are tracked. References depend on a key read from the
 * password vault, or made there, and cached under a mutex.
 */
#include "appcore/OutboundText.h"

#include "platform/security/Base64.h"
#include "platform/security/PasswordVault.h"
#include "platform/runtime/RandomBytes.h"
#include "platform/security/Sha256.h"

#include <atomic>
#include <cctype>
#include <mutex>

namespace TalWinRT {

namespace {

// Masking a text a second time leaves these as they are: a '[' before a letter opens no body, and
// the word inside has no dot, separator or digit.
constexpr const char* kFile = "[file]";
constexpr const char* kPath = "[path]";
constexpr const char* kBody = "[body]";
constexpr const char* kValue = "[value]";

// The stored key is found by this pair. Changing either one leads to a new key, and references
// already sent no longer match.
constexpr const char* kKeyResource = "Talvane.AlertReferenceKey";
constexpr const char* kKeyUser = "installation";

// The casts matter for bytes above 127, such as those of UTF-8 text: the ctype functions are
// undefined for negative values.
bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }
bool IsAlnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }
bool IsAlpha(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }

// Characters after which a new value starts: "key=value", "label: value", "(value", "[value".
bool IsAnchor(char c) { return c == ':' || c == '=' || c == '(' || c == '[' || c == '<' || c == ',' || c == ';'; }

bool IsGuid(std::string_view w) {
    if (w.size() == 38 && w.front() == '{' && w.back() == '}') w = w.substr(1, 36);
    if (w.size() != 36) return false;
    for (size_t i = 0; i < w.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? w[i] != '-' : !IsHex(w[i])) return false;
    }
    return true;
}

bool IsHexCode(std::string_view w) {
    // 18 characters are "0x" and 16 digits, a 64-bit value.
    if (w.size() < 3 || w.size() > 18 || w[0] != '0' || (w[1] != 'x' && w[1] != 'X')) return false;
    for (size_t i = 2; i < w.size(); ++i)
        if (!IsHex(w[i])) return false;
    return true;
}

// "name.ext" with an extension of letters and digits, at least one letter.
bool IsFileName(std::string_view w) {
    const size_t dot = w.rfind('.');
    // The extension may have 1 to 8 characters and need not be a known one. Since it must hold a
    // letter, "3.14" is not a file name; ".jpg" alone is not one either.
    if (dot == std::string_view::npos || dot == 0 || dot + 1 >= w.size() || w.size() - dot - 1 > 8) return false;
    bool letter = false;
    for (size_t i = dot + 1; i < w.size(); ++i) {
        if (!IsAlnum(w[i])) return false;
        letter = letter || IsAlpha(w[i]);
    }
    return letter;
}

enum class Verdict { Keep, Value, File, Path };

Verdict Judge(std::string_view w) {
    if (w.empty()) return Verdict::Keep;
    if (w.find('/') != std::string_view::npos || w.find('\\') != std::string_view::npos) return Verdict::Path;
    if (IsGuid(w) || IsHexCode(w)) return Verdict::Keep;
    const size_t at = w.find('@');
    if (at != std::string_view::npos && at > 0 && w.find('.', at) != std::string_view::npos) return Verdict::Value;
    if (IsFileName(w)) return Verdict::File;
    size_t digits = 0;
    for (char c : w) digits += IsDigit(c) ? 1 : 0;
    return digits >= 5 ? Verdict::Value : Verdict::Keep;
}

// The end (one past) of the bracketed body that opens at from; the text's end when it is cut.
size_t BodyEnd(std::string_view s, size_t from) {
    // Braces and square brackets share one depth count, and those inside double-quoted strings are
    // skipped: {"a":"}"} ends at its last brace. The result is beyond from in every case, so the
    // caller moves on.
    int depth = 0;
    bool inString = false;
    for (size_t i = from; i < s.size(); ++i) {
        const char c = s[i];
        if (inString) {
            if (c == '\\') ++i;
            else if (c == '"') inString = false;
            continue;
        }
        if (c == '"') inString = true;
        else if (c == '{' || c == '[') ++depth;
        else if ((c == '}' || c == ']') && --depth == 0) return i + 1;
    }
    return s.size();
}

bool OpensBody(std::string_view s, size_t i) {
    if (s[i] == '{') return true;
    if (s[i] != '[') return false;
    size_t k = i + 1;
    while (k < s.size() && IsSpace(s[k])) ++k;
    // A square bracket opens a body only when its content looks like JSON: [{ or ["a" do, "[3]" is
    // ordinary text.
    return k < s.size() && (s[k] == '{' || s[k] == '"' || s[k] == '[');
}

// Tells an opening single quote from an apostrophe: the one in "can't" follows a letter and opens
// nothing.
bool AtWordStart(std::string_view s, size_t i) { return i == 0 || IsSpace(s[i - 1]) || IsAnchor(s[i - 1]); }

// The closing quote of a single-quoted value: one that ends a word.
size_t SingleQuoteEnd(std::string_view s, size_t from) {
    for (size_t k = s.find('\'', from); k != std::string_view::npos; k = s.find('\'', k + 1)) {
        // In 'O'Brien' the second quote is followed by a letter and passed over, so the value ends
        // at the third.
        if (k + 1 == s.size() || !IsAlnum(s[k + 1])) return k;
    }
    return std::string_view::npos;
}

std::string CleanSpan(std::string_view s);

// Serves one text and one Run, as the output and positions are not reset. It holds a view, so the
// text must outlive it. Output before mAnchor is final: NameStart never goes back past it.
class Cleaner {
public:
    explicit Cleaner(std::string_view s) : mText(s) {}

    std::string Run() {
        size_t i = 0;
        while (i < mText.size()) {
            const char c = mText[i];
            if (IsSpace(c)) {
                mOut += c;
                // A name is not followed back across a line break.
                if (c == '\n') mAnchor = mOut.size();
                ++i;
            } else if (OpensBody(mText, i)) {
                Mark(kBody);
                i = BodyEnd(mText, i);
            } else if (c == '"' || (c == '\'' && AtWordStart(mText, i))) {
                const size_t close = c == '"' ? mText.find('"', i + 1) : SingleQuoteEnd(mText, i + 1);
                // Without a closing quote the quote is handled as the start of a word. Word takes
                // at least that character, so the loop still advances.
                if (close == std::string_view::npos) {
                    i = Word(i);
                    continue;
                }
                mOut += c;
                // Empty quotes stay empty, so a reader can tell an empty value from a hidden one.
                mOut += close > i + 1 ? kValue : "";
                mOut += c;
                mAnchor = mOut.size();
                i = close + 1;
            } else if (c == '`') {
                const size_t close = mText.find('`', i + 1);
                if (close == std::string_view::npos) {
                    mOut += c;
                    ++i;
                    continue;
                }
                // The span gets a Cleaner of its own, so a file name inside cannot take back words
                // written before the backquote.
                mOut += '`' + CleanSpan(mText.substr(i + 1, close - i - 1)) + '`';
                mAnchor = mOut.size();
                i = close + 1;
            } else {
                i = Word(i);
            }
        }
        return mOut;
    }

private:
    // One run of characters up to a blank, a quote or a body, judged piece by piece
    // between its anchors ("imageId=...", "std::...", "(...)").
    size_t Word(size_t from) {
        size_t end = from + 1;
        while (end < mText.size() && !IsSpace(mText[end]) && mText[end] != '`' && mText[end] != '"' &&
               !OpensBody(mText, end))
            ++end;
        size_t piece = from;
        for (size_t k = from; k <= end; ++k) {
            if (k == end || IsAnchor(mText[k])) {
                const std::string_view p = mText.substr(piece, k - piece);
                // The reference has to be recognised before Piece sees it: "0123456789abcdef"
                // holds ten digits and would be replaced as a value.
                if (IsOwnFileReference(from, piece, p)) mOut += p;
                else Piece(p);
                if (k < end) {
                    mOut += mText[k];
                    // "Last, First": a comma does not end the words of a name.
                    if (mText[k] != ',' && mText[k] != ';') mAnchor = mOut.size();
                }
                piece = k + 1;
            }
        }
        return end;
    }

    // "fileRef=" and the 16 hex digits of FileReference: made here, so nothing to hide.
    bool IsOwnFileReference(size_t wordStart, size_t pieceStart, std::string_view p) const {
        constexpr std::string_view key = "fileRef=";
        // The '=' has already cut the word, so the key is looked for in the source text just
        // before the piece, and must lie within the same word.
        if (pieceStart < wordStart + key.size() || mText.substr(pieceStart - key.size(), key.size()) != key) return false;
        size_t n = 0;
        while (n < p.size() && IsHex(p[n])) ++n;
        return n == 16 && (n == p.size() || !IsAlnum(p[n]));
    }

    void Piece(std::string_view p) {
        // Punctuation around the core is set aside for the verdict and put back afterwards:
        // "scan.jpg)." is judged as "scan.jpg" and becomes "[file]).".
        size_t lead = 0, tail = p.size();
        while (lead < tail && (p[lead] == ')' || p[lead] == ']' || p[lead] == '>' || p[lead] == '\'')) ++lead;
        while (tail > lead && std::string_view(".,;:!?)]}>'").find(p[tail - 1]) != std::string_view::npos) --tail;
        const std::string_view core = p.substr(lead, tail - lead);
        switch (Judge(core)) {
        case Verdict::Keep:
            mOut += p;
            return;
        case Verdict::Value:
            mOut += p.substr(0, lead);
            mOut += kValue;
            break;
        case Verdict::File:
        case Verdict::Path:
            // The capitalised words just before belong to the name: "Smith John 1950-01-02.jpg".
            mOut.resize(NameStart());
            // A path with blanks arrives as several words but gets one placeholder. In "C:\My
            // Files\scan.jpg" the word "C:\My" gives "C: [path]"; for "Files\scan.jpg" NameStart
            // then returns the end of that placeholder, and nothing is added.
            if (mOut.size() == mNameEnd) break; // the rest of a name already replaced
            if (!mOut.empty() && !IsSpace(mOut.back()) && mOut.back() != '=' && mOut.back() != '(' &&
                mOut.back() != '[' && mOut.back() != '<')
                mOut += ' ';
            mOut += Judge(core) == Verdict::File ? kFile : kPath;
            // Noted before the trailing punctuation is put back, so in "a.jpg. B.jpg" the second
            // file gets a placeholder of its own.
            mNameEnd = mOut.size();
            break;
        }
        mOut += p.substr(tail);
        mAnchor = mOut.size();
    }

    // Where the name that ends here begins: back over the words since the last anchor that
    // start with a capital letter or a digit; a word in lower case ("for", "image") ends it.
    size_t NameStart() const {
        // With "for Smith John " written, start moves from 15 to 10 and then 4, where "for" stops
        // it, so both name words are cut off.
        size_t start = mOut.size();
        for (;;) {
            size_t end = start;
            while (end > mAnchor && IsSpace(mOut[end - 1])) --end;
            size_t begin = end;
            while (begin > mAnchor && !IsSpace(mOut[begin - 1])) --begin;
            // The anchor is reached; blanks after it are dropped too.
            if (begin == end) return end > mAnchor ? start : mAnchor;
            const char first = mOut[begin];
            if (!(std::isupper(static_cast<unsigned char>(first)) || IsDigit(first))) return start;
            start = begin;
        }
    }

    void Mark(const char* marker) {
        mOut += marker;
        mAnchor = mOut.size();
    }

    std::string_view mText;
    std::string mOut;
    size_t mAnchor = 0;
    size_t mNameEnd = std::string::npos; // just after the last file or path placeholder
};

std::string CleanSpan(std::string_view s) { return Cleaner(s).Run(); }

std::mutex gKeyMutex;
std::optional<std::string> gKey;

std::string ReferenceKey() {
    // Held during the vault access as well, so that threads asking first at the same time end up
    // with one key.
    std::lock_guard lock(gKeyMutex);
    if (gKey) return *gKey;
    try {
        auto vault = Platform::Security::PasswordVault::Instance();
        for (const auto& c : vault->FindAllByResource(kKeyResource)) {
            if (c.UserName == kKeyUser && !c.Password.empty()) {
                gKey = c.Password;
                return *gKey;
            }
        }
        const auto bytes = Platform::Security::RandomBytes::Generate(32);
        const std::string key = Platform::Security::Base64::Encode(bytes.data(), bytes.size());
        // Stored before it is cached: if Add throws, this key is dropped and the handler makes one
        // that lives in memory only.
        vault->Add({kKeyResource, kKeyUser, key});
        gKey = key;
    } catch (...) {
        // Without a locker the references still cannot be reversed; they only differ
        // between runs of the program.
        const auto bytes = Platform::Security::RandomBytes::Generate(32);
        gKey = Platform::Security::Base64::Encode(bytes.data(), bytes.size());
    }
    return *gKey;
}

} // namespace

std::string OutboundText::Clean(std::string_view text) { return CleanSpan(text); }

namespace {
std::atomic<bool> gLastPass{true};
}

std::string OutboundText::LastPass(std::string_view text) {
    // Does the same as Clean unless a test has switched it off; the text is then returned
    // unchanged.
    return gLastPass.load() ? CleanSpan(text) : std::string(text);
}

void OutboundText::SetLastPassEnabledForTests(bool enabled) { gLastPass.store(enabled); }

std::string OutboundText::FileReference(std::string_view fileName) {
    // 16 hex digits are the first 64 bits of the HMAC. IsOwnFileReference expects exactly this
    // length, so change both together. The name is hashed as given: "Scan.jpg" and "scan.jpg" get
    // different references.
    return Platform::Security::Sha256::HmacHex(ReferenceKey(), fileName).substr(0, 16);
}

void OutboundText::SetReferenceKeyForTests(std::optional<std::string> key) {
    std::lock_guard lock(gKeyMutex);
    // With nullopt the next reference reads the vault again.
    gKey = std::move(key);
}

} // namespace TalWinRT
