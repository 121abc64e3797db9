#include "pages/gallery/GalleryGridPage.h"

#include "platform/runtime/Dispatcher.h"
#include "platform/xaml/Line.h"

#include <QPointer>
#include <QWidget>

// What a viewer shows of its image's OCT state: the reference line over the image, and the
// frame controls' range, position, step buttons and label.

namespace TalWinRT {

using namespace Platform::Xaml;

void GalleryGridPage::AttachOctViewerControls(Grid& imageHost, OctFrameControls controls, const ImgPtr& img) {
    if (!img) return;
    // The line lies in the image's parent, whose coordinates the projection is in.
    auto line = std::make_shared<Line>();
    line->Name("ReferenceLine");
    line->Stroke(SolidColorBrush(Color{0xFF, 0xFA, 0xCC, 0x15}));
    line->StrokeThickness(2);
    imageHost.Append(line);
    // The line is drawn over the image but the pointer's presses are the image's.
    if (line->Widget()) line->Widget()->setAttribute(Qt::WA_TransparentForMouseEvents);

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

    // The controls go with their cell, which may go before the image record.
    QPointer<QWidget> barAlive(controls.Bar ? controls.Bar->Widget() : nullptr);
    auto showFrames = [controls, barAlive, weakImg] {
        auto source = weakImg.lock();
        if (!controls.Bar || !barAlive || !source) return;
        if (auto* slider = controls.Slider) {
            slider->Minimum(0);
            slider->Maximum(source->MaxFrameIndex());
            if (slider->Value() != source->CurrentFrameIndex()) slider->Value(source->CurrentFrameIndex());
        }
        if (controls.Previous) controls.Previous->IsEnabled(source->CanMoveToPreviousFrame());
        if (controls.Next) controls.Next->IsEnabled(source->CanMoveToNextFrame());
        if (controls.Label) controls.Label->Text(source->CurrentFrameLabel());
        controls.Bar->Visibility(source->HasFrameNavigation() ? Visibility::Visible : Visibility::Collapsed);
    };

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
    // Shown once the handler is in: the frame loads run on the pool, and a change made
    // between a first look and the subscription would never be shown.
    showLine();
    showFrames();
}

} // namespace TalWinRT
