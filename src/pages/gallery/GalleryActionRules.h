#pragma once

#include "capture/CameraMgr.h"
#include "model/Img.h"
#include "platform/xaml/ObservableCollection.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace Platform::Xaml {
class DataPackage;
}

namespace TalWinRT {

// The gallery's rules that need no page: what a drag carries, the camera's list look-ups,
// the crop margins and the FA counters.
namespace GalleryActionRules {

inline constexpr const char* ImgIdFormat = "imgId";
inline constexpr const char* ImgIndexFormat = "imgIndex";

// The dragged image as the package names it: "imgId", else "imgIndex", else the plain
// text; the first that is not blank. Empty when the package names nothing.
std::string ReadDragPayload(const Platform::Xaml::DataPackage* package);
// The image the payload names among imgs: a Guid by id, else a whole number by position.
std::shared_ptr<Img> ResolveDraggedImg(const Platform::Xaml::ObservableCollection<std::shared_ptr<Img>>* imgs,
                                       const std::string& payload);

// The entry a picture style has in the camera family's style list.
std::string PictureStyleKey(CameraMgr::CameraAPIs api, const std::string& style);
// Positions in the camera's lists: 0 when the list is empty, -1 when the entry is missing.
int32_t GetISOIndex(const CameraMgr& camera, const std::string& iso);
int32_t GetPictureStyleIndex(const CameraMgr& camera, const std::string& style);

// The value a crop box stores: "0" for a blank box, the digits of a whole number from 0 to
// 2^31-1 as typed; nothing for any other text.
std::optional<std::string> CropSettingValue(const std::string& text);

// One second of the FA series: total and interval, minutes carried at 60 seconds.
void AdvanceFACounters(CameraMgr& camera);
std::string FAMinutesText(int32_t minutes);
// " : " and two digits.
std::string FASecondsText(int32_t seconds);

} // namespace GalleryActionRules

} // namespace TalWinRT
