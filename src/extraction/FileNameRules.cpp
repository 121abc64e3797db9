#include "extraction/FileNameRules.h"

#include "model/DateTimeUtils.h"
#include "model/ErrorCategory.h"
#include "model/Utils.h"
#include "platform/runtime/FormatException.h"
#include "platform/runtime/Formats.h"

#include <QString>

#include <stdexcept>

namespace TalWinRT {

std::string FileNameRules::EscapeField(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (const char c : value) {
        if (c == '_') out += "%5F";
        else if (c == '%') out += "%25";
        else out += c;
    }
    return out;
}

std::string FileNameRules::UnescapeField(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const std::string code = Upper(text.substr(i + 1, 2));
            if (code == "5F" || code == "25") {
                out += code == "5F" ? '_' : '%';
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

std::vector<std::string> FileNameRules::Split(std::string_view text, std::string_view separator) {
    std::vector<std::string> parts;
    if (separator.empty()) {
        parts.emplace_back(text);
        return parts;
    }
    size_t start = 0;
    while (true) {
        const size_t at = text.find(separator, start);
        if (at == std::string_view::npos) {
            parts.emplace_back(text.substr(start));
            return parts;
        }
        parts.emplace_back(text.substr(start, at - start));
        start = at + separator.size();
    }
}

const std::string& FileNameRules::Part(const std::vector<std::string>& parts, size_t index) {
    if (index >= parts.size()) {
        throw std::out_of_range("Index was outside the bounds of the array.");
    }
    return parts[index];
}

std::string FileNameRules::Upper(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toUpper().toStdString();
}

std::string FileNameRules::Lower(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toLower().toStdString();
}

std::string FileNameRules::Trim(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).trimmed().toStdString();
}

std::string FileNameRules::SixCodeEye(const std::string& code) {
    if (code == "R" || code == "OD" || code == "RIGHT") return "OD";
    if (code == "L" || code == "OS" || code == "LEFT") return "OS";
    return "OU";
}

std::string FileNameRules::FourCodeEye(const std::string& code) {
    if (code == "OD" || code == "RIGHT") return "OD";
    if (code == "OS" || code == "LEFT") return "OS";
    return "OU";
}

std::string FileNameRules::TwoCodeEye(const std::string& code) {
    if (code == "OD") return "OD";
    if (code == "OS") return "OS";
    return "OU";
}

int64_t FileNameRules::DobMillis(const std::string& text, const std::string& format) {
    return DateTimeUtils::ConvertDOBToMillis(Platform::Runtime::Formats::ParseExact(text, format));
}

int64_t FileNameRules::LocalMillis(const std::string& text, const std::string& format) {
    return DateTimeUtils::ParseToMillis(text, format);
}

std::optional<int64_t> FileNameRules::TryDobMillis(const std::string& text, const std::string& format) {
    try {
        return DobMillis(text, format);
    } catch (const Platform::Runtime::FormatException&) {
        return std::nullopt;
    }
}

std::optional<int64_t> FileNameRules::TryLocalMillis(const std::string& text, const std::string& format) {
    try {
        return LocalMillis(text, format);
    } catch (const Platform::Runtime::FormatException&) {
        return std::nullopt;
    }
}

void FileNameRules::ReportWaited(const std::string& exception, const std::string& description) {
    Utils::WriteErrorLogAsync(ErrorCategory::DataExtraction, exception, description);
}

void FileNameRules::ReportStarted(const std::string& exception, const std::string& description) {
    Utils::StartWriteErrorLog(ErrorCategory::DataExtraction, exception, description);
}

} // namespace TalWinRT
