#include "pages/common/ImageFollowsBitmaps.h"

#include "platform/runtime/Dispatcher.h"
#include "platform/xaml/Image.h"

namespace TalWinRT {

void ImageFollowsBitmaps(const std::shared_ptr<Platform::Xaml::Image>& image, const std::shared_ptr<Img>& img,
                         std::function<BitmapHandle(const Img&)> pick) {
    if (!image || !img) return;
    std::weak_ptr<Platform::Xaml::Image> weakImage = image;
    std::weak_ptr<Img> weakImg = img;
    std::weak_ptr<Platform::Runtime::Dispatcher> ui = Platform::Runtime::Dispatcher::Current();
    const auto token = img->PropertyChanged.Add(
        [weakImage, weakImg, ui, pick](const INotifyPropertyChanged*, const std::string& name) {
            if (name != "ThumbnailBitmap" && name != "HdBitmap") return;
            auto dispatcher = ui.lock();
            if (!dispatcher) return;
            dispatcher->RunAsync([weakImage, weakImg, pick] {
                auto target = weakImage.lock();
                auto source = weakImg.lock();
                if (target && source) target->Source(pick(*source));
            });
        });
    // Lists make their items' elements anew as they rebuild and scroll, and never unload
    // them: the element holds the handler, which goes when the element does.
    struct Subscription {
        std::weak_ptr<Img> Source;
        uint64_t Token;
        Subscription(std::weak_ptr<Img> source, uint64_t token) : Source(std::move(source)), Token(token) {}
        Subscription(const Subscription&) = delete;
        Subscription& operator=(const Subscription&) = delete;
        ~Subscription() {
            if (auto source = Source.lock()) source->PropertyChanged.Remove(Token);
        }
    };
    image->Resources().Insert("ImageFollowsBitmaps", std::make_shared<Subscription>(weakImg, token));
    // Read once the handler is in: a bitmap set before it is seen here, one set after is
    // posted. Read by the element's maker before it followed, the one that arrived between
    // would never be shown.
    image->Source(pick(*img));
    image->AddUnloaded([weakImg, token](Platform::Xaml::FrameworkElement&) {
        if (auto source = weakImg.lock()) source->PropertyChanged.Remove(token);
    });
}

} // namespace TalWinRT
