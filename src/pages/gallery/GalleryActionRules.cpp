#include "pages/gallery/GalleryActionRules.h"

#include "platform/runtime/Guid.h"
#include "platform/xaml/DataPackage.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>
#include <map>

namespace TalWinRT::GalleryActionRules {

namespace {

bool IsBlank(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c) != 0; });
}

std::string Trim(const std::string& text) {
    const auto first = std::find_if_not(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c) != 0; });
    const auto last = std::find_if_not(text.rbegin(), text.rend(), [](unsigned char c) { return std::isspace(c) != 0; }).base();
    return first < last ? std::string(first, last) : std::string();
}

std::optional<int64_t> ParseWhole(const std::string& text) {
    std::string digits = Trim(text);
    if (!digits.empty() && digits.front() == '+') digits.erase(0, 1);
    int64_t value = 0;
    const char* end = digits.data() + digits.size();
    const auto [at, error] = std::from_chars(digits.data(), end, value);
    if (digits.empty() || error != std::errc() || at != end) return std::nullopt;
    return value;
}

std::string TextOf(const Platform::Xaml::DataPackage& package, const char* format) {
    return package.Contains(format) ? package.GetData(format) : std::string();
}

} // namespace

std::string ReadDragPayload(const Platform::Xaml::DataPackage* package) {
    if (!package) return {};
    try {
        if (std::string id = TextOf(*package, ImgIdFormat); !IsBlank(id)) return id;
        if (std::string index = TextOf(*package, ImgIndexFormat); !IsBlank(index)) return index;
    } catch (const std::exception&) {
        // A format the package cannot give: the plain text may still name the image.
    }
    try {
        return package->ContainsText() ? package->GetText() : std::string();
    } catch (const std::exception&) {
        return {};
    }
}

std::shared_ptr<Img> ResolveDraggedImg(const Platform::Xaml::ObservableCollection<std::shared_ptr<Img>>* imgs,
                                       const std::string& payload) {
    if (!imgs || IsBlank(payload)) return nullptr;
    if (const auto id = Platform::Runtime::Guid::TryParse(Trim(payload))) {
        auto found = imgs->FirstOrNone([&](const std::shared_ptr<Img>& img) { return img && img->Id == *id; });
        return found ? *found : nullptr;
    }
    const auto index = ParseWhole(payload);
    if (!index || *index < 0 || *index > std::numeric_limits<int32_t>::max()) return nullptr;
    const auto all = imgs->Snapshot();
    return static_cast<size_t>(*index) < all.size() ? all[static_cast<size_t>(*index)] : nullptr;
}

std::string PictureStyleKey(CameraMgr::CameraAPIs api, const std::string& style) {
    static const std::map<std::string, std::string> maid3 = {{"STANDARD", "1"}, {"NEUTRAL", "2"},   {"VIVID", "3"},
                                                             {"MONOCHROME", "4"}, {"PORTRAIT", "5"}, {"LANDSCAPE", "6"},
                                                             {"FAITHFUL", "0"}};
    static const std::map<std::string, std::string> edsdk = {
        {"STANDARD", "PictureStyle_Standard"},     {"NEUTRAL", "PictureStyle_Neutral"},     {"VIVID", "Unknown"},
        {"MONOCHROME", "PictureStyle_Monochrome"}, {"PORTRAIT", "PictureStyle_Portrait"}, {"LANDSCAPE", "PictureStyle_Landscape"},
        {"FAITHFUL", "PictureStyle_Faithful"}};
    switch (api) {
    case CameraMgr::CameraAPIs::MAID3: {
        std::string upper = style;
        for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        const auto it = maid3.find(upper);
        return it == maid3.end() ? "0" : it->second;
    }
    case CameraMgr::CameraAPIs::EDSDK: {
        const auto it = edsdk.find(style);
        return it == edsdk.end() ? "Unknown" : it->second;
    }
    default: return {};
    }
}

namespace {
int32_t PositionIn(const CameraMgr::TextList* list, const std::string& entry) {
    if (!list || list->Empty()) return 0;
    return static_cast<int32_t>(list->IndexOf(entry));
}
} // namespace

int32_t GetISOIndex(const CameraMgr& camera, const std::string& iso) {
    const std::string entry = camera.CameraAPI() == CameraMgr::CameraAPIs::EDSDK ? "ISO " + iso : iso;
    return PositionIn(camera.ISOList().get(), entry);
}

int32_t GetPictureStyleIndex(const CameraMgr& camera, const std::string& style) {
    return PositionIn(camera.PictureStyleList().get(), PictureStyleKey(camera.CameraAPI(), style));
}

std::optional<std::string> CropSettingValue(const std::string& text) {
    if (IsBlank(text)) return std::string("0");
    const bool digitsOnly = std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
    if (!digitsOnly) return std::nullopt;
    const auto value = ParseWhole(text);
    if (!value || *value > std::numeric_limits<int32_t>::max()) return std::nullopt;
    return text;
}

void AdvanceFACounters(CameraMgr& camera) {
    camera.FASecondsTotal += 1;
    camera.FASecondsInterval += 1;
    if (camera.FASecondsTotal >= 60) {
        camera.FAMinutesTotal += 1;
        camera.FASecondsTotal = 0;
    }
    if (camera.FASecondsInterval >= 60) {
        camera.FAMinutesInterval += 1;
        camera.FASecondsInterval = 0;
    }
}

std::string FAMinutesText(int32_t minutes) { return std::to_string(minutes); }

std::string FASecondsText(int32_t seconds) {
    return std::string(" : ") + (seconds >= 0 && seconds < 10 ? "0" : "") + std::to_string(seconds);
}

} // namespace TalWinRT::GalleryActionRules
