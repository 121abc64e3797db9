/*
 * Lays out a page's status canvas from the shell's shared ring and text plus a logo image made
 * here. The logo name picks one of two sets of positions, and a missing ring, grid or text is left
 * out. Place only appends, so the canvas should hold no earlier logo when it is called.
 */
#include "pages/common/LiveTower.h"

#include "pages/common/PageResources.h"
#include "platform/runtime/Text.h"
#include "platform/xaml/Canvas.h"
#include "platform/xaml/Controls.h"
#include "platform/xaml/Grid.h"
#include "platform/xaml/Image.h"
#include "platform/xaml/TextBlock.h"

#include <QWidget>

namespace TalWinRT {

using namespace Platform::Xaml;

void LiveTower::Place(Canvas& canvas, const std::shared_ptr<ProgressRing>& ring, const std::shared_ptr<Grid>& textGrid,
                      const std::shared_ptr<TextBlock>& text, const std::string& logo) {
    const bool product = Platform::Runtime::Text::ToUpper(logo) == "TAL";
    struct Spot {
        // Top comes first: Spot{15, 61} is 15 down and 61 across.
        double top, left;
    };
    const Spot ringAt = product ? Spot{15, 61} : Spot{16, 42};
    const Spot logoAt = product ? Spot{18, 20} : Spot{12, 20};
    const Spot textAt = product ? Spot{60, 25} : Spot{62, 5};
    if (ring) {
        Canvas::SetTop(*ring, ringAt.top);
        Canvas::SetLeft(*ring, ringAt.left);
        canvas.Append(ring);
    }
    auto image = std::make_shared<Image>();
    image->Source(PageResources::Asset(product ? "Logos/Tal-Logo-110X51.png" : "Cor-Logo-PNG-v3-51h.png"));
    if (product) {
        // The product logo is drawn at its own size; the other is fitted into 85 by 51 with its
        // proportions kept.
        image->Stretch(Stretch::None);
    } else {
        image->Width(85);
        image->Height(51);
        image->Stretch(Stretch::Uniform);
    }
    Canvas::SetTop(*image, logoAt.top);
    Canvas::SetLeft(*image, logoAt.left);
    canvas.Append(image);
    if (textGrid) {
        textGrid->Width(product ? 100 : kTextGridWidth);
        Canvas::SetTop(*textGrid, textAt.top);
        Canvas::SetLeft(*textGrid, textAt.left);
        canvas.Append(textGrid);
        // The text has no place without its grid, so it is appended only inside it.
        if (text) {
            text->FontSize(12);
            textGrid->Append(text);
        }
    }
    // The ring is drawn over the logo.
    if (ring && ring->Widget()) ring->Widget()->raise();
}

} // namespace TalWinRT
