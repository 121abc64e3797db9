/*
 * Picks a palette colour by hashing a patient's names and date of birth, so equal data gives an
 * equal colour on each run.
 */
#include "shell/converters/SelectPatientAvatarBrushConverter.h"

#include "model/Patient.h"
#include "shell/converters/ConverterValues.h"

#include <QString>

#include <cstdint>
#include <memory>

namespace TalWinRT {

using namespace ConverterValues;

namespace {

// Accepts a patient held directly or by shared_ptr. The pointer is borrowed from the any and is
// valid only while that value lives; an empty shared_ptr gives null.
const Patient* PatientOf(const std::any& value) {
    if (const auto* p = std::any_cast<Patient>(&value)) return p;
    if (const auto* sp = std::any_cast<std::shared_ptr<Patient>>(&value)) return sp->get();
    return nullptr;
}

} // namespace

std::any SelectPatientAvatarBrushConverter::Convert(const std::any& value, const std::type_info& /*targetType*/,
                                                    const std::any& /*parameter*/, const std::string& /*language*/) {
    std::string key;
    // Without a patient the key stays empty, the hash stays 0 and the first palette colour is
    // used.
    if (const Patient* patient = PatientOf(value)) {
        key = patient->Firstname.value_or("") + "|" + patient->Lastname.value_or("") + "|" + std::to_string(patient->DOB);
    }
    // The hash runs over UTF-16 code units, so a name gives the colour it always had.
    uint32_t h = 0;
    const QString units = QString::fromStdString(key);
    for (const QChar c : units) h = h * 31u + c.unicode();
    const int32_t signedHash = static_cast<int32_t>(h);
    // INT32_MIN has no positive counterpart and negating it would overflow, so it maps to 0. A
    // hash of 0xFFFFFFFF is -1 and gives index 1.
    const uint32_t index = signedHash == INT32_MIN ? 0u : static_cast<uint32_t>(signedHash < 0 ? -signedHash : signedHash);
    return Platform::Xaml::SolidColorBrush(Palette[index % Palette.size()]);
}

std::any SelectPatientAvatarBrushConverter::ConvertBack(const std::any& /*value*/, const std::type_info& /*targetType*/,
                                                        const std::any& /*parameter*/, const std::string& /*language*/) {
    NotImplemented();
}

} // namespace TalWinRT
