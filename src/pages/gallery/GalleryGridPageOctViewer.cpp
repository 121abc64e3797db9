#include "pages/gallery/GalleryGridPage.h"

#include "platform/runtime/Dispatcher.h"
#include "platform/xaml/Line.h"

#include <QPointer>
#include <QWidget>

// What a viewer shows of its image's OCT state: the reference line over the image and the
// frame slider's range and position.

namespace TalWinRT {

using namespace Platform::Xaml;

void GalleryGridPage::AttachOctViewerControls(Grid& imageHost, Slider* frameSlider, const ImgPtr& img) {
    if (!img) return;
    // The line lies in the image's parent, whose coordinates the projection is in.
    auto line = std::make_shared<Line>();
    line->Name("ReferenceLine");
    line->Stroke(SolidColorBrush(Color{0xFF, 0xFA, 0xCC, 0x15}));
    line->StrokeThickness(2);
    imageHost.Append(line);

    std::weak_ptr<Line> weakLine = line;
    std::weak_ptr<Img> weakImg = img;
    auto showLine = [weakLine, weakImg] {
        auto target = weakLine.lock();
        auto source = weakImg.lock();
        if (!target || !source) return;
        target->X1(source->ReferenceLineX1());
        target->Y1(source->ReferenceLineY1());
        target->X2(source->ReferenceLineX2());
        target->Y2(source->ReferenceLineY2());
        target->Visibility(source->HasReferenceLine() ? Visibility::Visible : Visibility::Collapsed);
    };
    showLine();

    // The slider goes with its cell, which may go before the image record.
    QPointer<QWidget> sliderAlive(frameSlider ? frameSlider->Widget() : nullptr);
    Slider* slider = frameSlider;
    auto showFrames = [slider, sliderAlive, weakImg] {
        auto source = weakImg.lock();
        if (!slider || !sliderAlive || !source) return;
        slider->Minimum(0);
        slider->Maximum(source->MaxFrameIndex());
        if (slider->Value() != source->CurrentFrameIndex()) slider->Value(source->CurrentFrameIndex());
        slider->Visibility(source->HasFrameNavigation() ? Visibility::Visible : Visibility::Collapsed);
    };
    showFrames();

    std::weak_ptr<Platform::Runtime::Dispatcher> ui = Platform::Runtime::Dispatcher::Current();
    const auto token = img->PropertyChanged.Add([ui, showLine, showFrames](const INotifyPropertyChanged*, const std::string& name) {
        const bool lineChanged = name == "HasReferenceLine" || name.rfind("ReferenceLine", 0) == 0;
        const bool framesChanged = name == "FrameUrls" || name == "CurrentFrameIndex";
        if (!lineChanged && !framesChanged) return;
        auto dispatcher = ui.lock();
        if (!dispatcher) return;
        auto apply = [lineChanged, showLine, showFrames] {
            if (lineChanged) showLine();
            else showFrames();
        };
        if (dispatcher->HasThreadAccess()) {
            apply();
        } else {
            dispatcher->RunAsync(apply);
        }
    });
    line->AddUnloaded([weakImg, token](FrameworkElement&) {
        if (auto source = weakImg.lock()) source->PropertyChanged.Remove(token);
    });
}

} // namespace TalWinRT
