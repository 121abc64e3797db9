#include "dicomhub/repository/DicomKeyMatch.h"

#include "platform/runtime/Text.h"

#include <algorithm>

namespace TalWinRT {

using Platform::Runtime::Text;

namespace {

bool IsWildcard(char c) { return c == '*' || c == '?'; }

char FoldAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::vector<std::string> SplitList(const std::string& key) {
    std::vector<std::string> out;
    size_t start = 0;
    while (true) {
        const size_t at = key.find('\\', start);
        out.push_back(Text::Trim(key.substr(start, at == std::string::npos ? std::string::npos : at - start)));
        if (at == std::string::npos) {
            return out;
        }
        start = at + 1;
    }
}

} // namespace

std::string DicomKeyMatch::NormalizeStored(Kind kind, const std::string& value) {
    std::string v = Text::Trim(value);
    if (kind == Kind::Time) {
        v.erase(std::remove(v.begin(), v.end(), ':'), v.end());
    } else if (kind == Kind::Date && v.size() == 10 && v[4] == '.' && v[7] == '.') {
        v.erase(std::remove(v.begin(), v.end(), '.'), v.end());
    }
    return v;
}

std::optional<std::vector<DicomKeyMatch::Element>> DicomKeyMatch::Parse(Kind kind,
                                                                       const std::optional<std::string>& key) {
    if (Text::IsBlank(key)) {
        return std::nullopt;
    }
    std::vector<Element> elements;
    for (const std::string& part : SplitList(*key)) {
        if (part.empty()) {
            continue;
        }
        if (std::all_of(part.begin(), part.end(), IsWildcard)) {
            return std::nullopt;
        }
        Element e;
        const size_t dash = part.find('-');
        // A date-time may carry a negative offset from UTC; only a single hyphen is read
        // as a range there.
        const bool range = kind != Kind::Text && dash != std::string::npos &&
                           (kind != Kind::DateTime || part.find('-', dash + 1) == std::string::npos);
        if (range) {
            e.Shape = Element::Form::Range;
            const std::string lower = NormalizeStored(kind, part.substr(0, dash));
            const std::string upper = NormalizeStored(kind, part.substr(dash + 1));
            if (!lower.empty()) e.Lower = lower;
            if (!upper.empty()) e.Upper = upper;
            if (!e.Lower && !e.Upper) {
                return std::nullopt; // "-" alone bounds nothing
            }
        } else if (std::any_of(part.begin(), part.end(), IsWildcard)) {
            e.Shape = Element::Form::Pattern;
            e.Value = part;
        } else {
            e.Value = kind == Kind::Text ? part : NormalizeStored(kind, part);
        }
        elements.push_back(std::move(e));
    }
    if (elements.empty()) {
        return std::nullopt;
    }
    return elements;
}

bool DicomKeyMatch::MatchesPattern(const std::string& value, const std::string& pattern) {
    // Matched by hand rather than through a regular expression built from the peer's text.
    size_t t = 0, q = 0, starQ = std::string::npos, starT = 0;
    while (t < value.size()) {
        if (q < pattern.size() &&
            (pattern[q] == '?' || (pattern[q] != '*' && FoldAscii(pattern[q]) == FoldAscii(value[t])))) {
            ++t;
            ++q;
        } else if (q < pattern.size() && pattern[q] == '*') {
            starQ = q++;
            starT = t;
        } else if (starQ != std::string::npos) {
            q = starQ + 1;
            t = ++starT;
        } else {
            return false;
        }
    }
    while (q < pattern.size() && pattern[q] == '*') ++q;
    return q == pattern.size();
}

bool DicomKeyMatch::Matches(Kind kind, const std::optional<std::string>& stored,
                            const std::vector<Element>& elements) {
    if (Text::IsBlank(stored)) {
        return false;
    }
    const std::string text = kind == Kind::Text ? Text::Trim(*stored) : NormalizeStored(kind, *stored);
    for (const Element& e : elements) {
        switch (e.Shape) {
        case Element::Form::Exact:
            if (text == e.Value) return true;
            break;
        case Element::Form::Pattern:
            if (MatchesPattern(text, e.Value)) return true;
            break;
        case Element::Form::Range:
            if ((!e.Lower || text >= *e.Lower) && (!e.Upper || text <= InclusiveUpper(*e.Upper))) return true;
            break;
        }
    }
    return false;
}

bool DicomKeyMatch::Matches(Kind kind, const std::optional<std::string>& stored,
                            const std::optional<std::string>& key) {
    const auto elements = Parse(kind, key);
    return !elements || Matches(kind, stored, *elements);
}

} // namespace TalWinRT
