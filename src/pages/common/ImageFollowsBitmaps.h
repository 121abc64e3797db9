#pragma once

#include "model/Img.h"

#include <functional>
#include <memory>

namespace Platform::Xaml {
class Image;
}

namespace TalWinRT {

// Keeps an image element showing what `pick` takes from its record: now, and again each time
// the record's thumbnail or full-size bitmap changes, until the element is unloaded. The loaders
// set the bitmaps on the pool, so the element is changed on the UI thread it was made on.
void ImageFollowsBitmaps(const std::shared_ptr<Platform::Xaml::Image>& image, const std::shared_ptr<Img>& img,
                         std::function<BitmapHandle(const Img&)> pick);

} // namespace TalWinRT
