#include "dicomhub/DicomHubText.h"

#include <QString>

namespace TalWinRT {

namespace {
QString Q(std::string_view value) { return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size())); }
std::string S(const QString& value) { return value.toUtf8().toStdString(); }
} // namespace

std::string DicomHubText::Trim(std::string_view value) { return S(Q(value).trimmed()); }

std::string DicomHubText::ToLower(std::string_view value) { return S(Q(value).toLower()); }

bool DicomHubText::IsBlank(const std::optional<std::string>& value) {
    return !value || Q(*value).trimmed().isEmpty();
}

std::optional<std::string> DicomHubText::TrimmedOrNull(const std::optional<std::string>& value) {
    if (!value) {
        return std::nullopt;
    }
    QString trimmed = Q(*value).trimmed();
    if (trimmed.isEmpty()) {
        return std::nullopt;
    }
    return S(trimmed);
}

std::optional<std::string> DicomHubText::Token(const std::optional<std::string>& value) {
    std::optional<std::string> trimmed = TrimmedOrNull(value);
    if (!trimmed) {
        return std::nullopt;
    }
    return ToLower(*trimmed);
}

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
        i += width - 1;
    }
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

bool DicomHubText::EqualsIgnoreCase(std::string_view a, std::string_view b) {
    return Q(a).compare(Q(b), Qt::CaseInsensitive) == 0;
}

bool DicomHubText::ContainsIgnoreCase(const std::vector<std::string>& values, std::string_view value) {
    for (const std::string& candidate : values) {
        if (EqualsIgnoreCase(candidate, value)) {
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
            if (*token == alias) {
                return std::string(entry.Canonical);
            }
        }
    }
    return token;
}

} // namespace TalWinRT
