/*
 * Normalises text for lookups and names and formats the current time. Token builds on
 * TrimmedOrNull, and MapToken builds on Token, so a blank input falls out at the first step and
 * the later ones see only trimmed, non-empty text. The functions keep no state, so they can be
 * called in any order.
 */
#include "dicomhub/settings/DicomHubText.h"

#include "platform/runtime/Formats.h"

#include <QString>
#include <fmt/format.h>

#include <chrono>
#include <ctime>

namespace TalWinRT {

using Platform::Runtime::Text;

namespace {
QString Q(std::string_view value) { return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size())); }
std::string S(const QString& value) { return value.toUtf8().toStdString(); }
} // namespace

std::string DicomHubText::OrPlaceholder(const std::optional<std::string>& s, const char* placeholder) {
    // The value comes back untrimmed; the blank test only decides which of the two texts is
    // returned.
    return Text::IsBlank(s) ? std::string(placeholder) : *s;
}

std::optional<std::string> DicomHubText::TrimmedOrNull(const std::optional<std::string>& value) {
    if (!value) {
        return std::nullopt;
    }
    std::string trimmed = Text::Trim(*value);
    if (trimmed.empty()) {
        return std::nullopt;
    }
    return trimmed;
}

std::optional<std::string> DicomHubText::Token(const std::optional<std::string>& value) {
    std::optional<std::string> trimmed = TrimmedOrNull(value);
    if (!trimmed) {
        return std::nullopt;
    }
    return Text::ToLower(*trimmed);
}

// With both flags set, " Dr. A--B! " is trimmed and lower-cased to "dr. a--b!", then becomes
// "dr-a-b-" and finally "dr-a-b". Without collapseRuns the same text ends as "dr--a--b".
std::string DicomHubText::ReplaceNonAlphanumeric(std::string_view value, bool lowerCase, bool collapseRuns) {
    QString text = Q(value).trimmed();
    if (lowerCase) {
        text = text.toLower();
    }
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        // Walk by code point so that letters outside the basic plane stay whole.
        char32_t cp = text.at(i).unicode();
        qsizetype width = 1;
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            cp = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
            width = 2;
        }
        bool keep = QChar::isLetter(cp) || QChar::isDigit(cp);
        if (keep) {
            out.append(text.mid(i, width));
        } else if (!(collapseRuns && out.endsWith(QLatin1Char('-')))) {
            out.append(QLatin1Char('-'));
        }
        // The loop header adds one itself, so only the second half of a surrogate pair is skipped
        // here.
        i += width - 1;
    }
    // Only the ends are cut, and a text without letters or digits comes back empty, so callers
    // must expect an empty result.
    qsizetype start = 0;
    qsizetype end = out.size();
    while (start < end && out.at(start) == QLatin1Char('-')) {
        ++start;
    }
    while (end > start && out.at(end - 1) == QLatin1Char('-')) {
        --end;
    }
    return S(out.mid(start, end - start));
}

bool DicomHubText::ContainsIgnoreCase(const std::vector<std::string>& values, std::string_view value) {
    for (const std::string& candidate : values) {
        if (Text::EqualsIgnoreCase(candidate, value)) {
            return true;
        }
    }
    return false;
}

std::optional<std::string> DicomHubText::MapToken(const std::optional<std::string>& value,
                                                  std::initializer_list<Alias> table,
                                                  const std::optional<std::string>& blankResult) {
    std::optional<std::string> token = Token(value);
    if (!token) {
        return blankResult;
    }
    for (const Alias& entry : table) {
        for (const char* alias : entry.Aliases) {
            // The comparison is exact and the token is already lower-cased, so aliases in the
            // table have to be written in lower case. The first matching entry wins.
            if (*token == alias) {
                return std::string(entry.Canonical);
            }
        }
    }
    return token;
}

bool DicomHubText::IsValidUid(std::string_view uid) {
    if (uid.empty() || uid.size() > 64 || uid.front() == '.' || uid.back() == '.') {
        return false;
    }
    // Remembering the previous character catches an empty component inside the text: "1.2.840"
    // passes, "1..2" fails at the second dot.
    char prev = '\0';
    for (char c : uid) {
        if (c == '.') {
            if (prev == '.') {
                return false;
            }
        } else if (c < '0' || c > '9') {
            return false;
        }
        prev = c;
    }
    return true;
}

std::string DicomHubText::UtcStamp() {
    const std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm tm{};
    gmtime_r(&t, &tm);
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 2 print as "202403". The zero-padded
    // fixed widths make stamps sort by time as plain text; two calls within one second give the
    // same stamp.
    return fmt::format("{:04}{:02}{:02}{:02}{:02}{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                       tm.tm_min, tm.tm_sec);
}

std::string DicomHubText::UtcNowRoundTrip() {
    return Platform::Runtime::Formats::RoundTrip(std::chrono::system_clock::now(), true);
}

} // namespace TalWinRT
