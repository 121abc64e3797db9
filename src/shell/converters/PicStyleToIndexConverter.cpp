/*
 * Translates between picture-style codes and names, choosing the table by the interface that
 * CameraMgr reports at that moment. The same text can therefore give another result once the
 * interface changes. Lookup supplies the caller's fallback for a key that is not found.
 */
#include "shell/converters/PicStyleToIndexConverter.h"

#include "capture/CameraMgr.h"
#include "shell/converters/ConverterValues.h"

#include <map>

namespace TalWinRT {

using namespace ConverterValues;

namespace {

using Table = std::map<std::string, std::string>;

// The two interfaces do not offer the same styles: Vivid is only in this table and Faithful only
// in kEdsdk.
const Table kMaid3 = {{"1", "Standard"}, {"2", "Neutral"}, {"3", "Vivid"}, {"4", "Monochrome"}, {"5", "Portrait"}, {"6", "Landscape"}};
const Table kEdsdk = {{"PictureStyle_Standard", "Standard"}, {"PictureStyle_Portrait", "Portrait"},
                      {"PictureStyle_Landscape", "Landscape"}, {"PictureStyle_Neutral", "Neutral"},
                      {"PictureStyle_Faithful", "Faithful"},   {"PictureStyle_Monochrome", "Monochrome"}};
// The keys must be upper case, since ConvertBack upper-cases the name before the lookup. The
// entries mirror kMaid3, so a style added there needs its counterpart here.
const Table kMaid3Back = {{"STANDARD", "1"}, {"NEUTRAL", "2"}, {"VIVID", "3"}, {"MONOCHROME", "4"}, {"PORTRAIT", "5"}, {"LANDSCAPE", "6"}};
const Table kEdsdkBack = {{"STANDARD", "PictureStyle_Standard"}, {"PORTRAIT", "PictureStyle_Portrait"},
                          {"LANDSCAPE", "PictureStyle_Landscape"}, {"NEUTRAL", "PictureStyle_Neutral"},
                          {"FAITHFUL", "PictureStyle_Faithful"},   {"MONOCHROME", "PictureStyle_Monochrome"}};

std::string Lookup(const Table& table, const std::string& key, const std::string& otherwise) {
    const auto it = table.find(key);
    return it == table.end() ? otherwise : it->second;
}

} // namespace

std::any PicStyleToIndexConverter::Convert(const std::any& value, const std::type_info& /*targetType*/,
                                           const std::any& /*parameter*/, const std::string& /*language*/) {
    const auto text = Text(value);
    // Only a missing value ends here; an empty string goes on to the table and becomes "Unknown".
    if (!text) return std::string();
    switch (CameraMgr::Instance()->CameraAPI()) {
    case CameraMgr::CameraAPIs::MAID3: return Lookup(kMaid3, *text, "Unknown");
    case CameraMgr::CameraAPIs::EDSDK: return Lookup(kEdsdk, *text, "Unknown");
    default: return std::string();
    }
}

std::any PicStyleToIndexConverter::ConvertBack(const std::any& value, const std::type_info& /*targetType*/,
                                               const std::any& /*parameter*/, const std::string& /*language*/) {
    const auto text = Text(value);
    if (!text) return std::string();
    const std::string upper = Upper(*text);
    switch (CameraMgr::Instance()->CameraAPI()) {
    // A name not in the table becomes the code for the standard style, so the round trip can lose
    // a code: "9" is shown as "Unknown" and comes back as "1".
    case CameraMgr::CameraAPIs::MAID3: return Lookup(kMaid3Back, upper, "1");
    case CameraMgr::CameraAPIs::EDSDK: return Lookup(kEdsdkBack, upper, "PictureStyle_Standard");
    default: return std::string();
    }
}

} // namespace TalWinRT
