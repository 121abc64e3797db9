/*
 * Each helper decodes the UTF-8 bytes into a QString, lets Qt work on whole characters and returns
 * UTF-8 again or a yes or no.
 */
#include "storage/StoreText.h"

#include <QString>

namespace TalWinRT {

namespace {
// The size is passed along, so a null character inside the text does not end it.
QString ToQt(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}
} // namespace

std::string StoreText::Upper(const std::string& text) {
    return ToQt(text).toUpper().toStdString();
}

bool StoreText::IsBlank(const std::optional<std::string>& text) {
    return !text || ToQt(*text).trimmed().isEmpty();
}

std::string StoreText::Trim(const std::string& text) {
    return ToQt(text).trimmed().toStdString();
}

bool StoreText::EqualsIgnoreCase(const std::string& a, const std::string& b) {
    return ToQt(a).compare(ToQt(b), Qt::CaseInsensitive) == 0;
}

} // namespace TalWinRT
