/*
 * Maps a stack of children onto a QBoxLayout whose last item is a stretch that takes up the spare
 * room. PlaceWidget inserts children ahead of that stretch, and an orientation change turns the
 * same layout around without inserting the children again.
 */
#include "platform/xaml/StackPanel.h"

#include <QBoxLayout>
#include <QWidget>

namespace Platform::Xaml {

const DependencyProperty* StackPanel::OrientationProperty() {
    static const auto* dp =
        DependencyProperty::Register<Xaml::Orientation>("Orientation", "StackPanel", Xaml::Orientation::Vertical);
    return dp;
}

StackPanel::StackPanel() : Panel(std::make_unique<QWidget>()) {
    OrientationProperty();
    auto* layout = new QBoxLayout(QBoxLayout::TopToBottom, Widget());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Children keep their own size; the rest of the panel stays empty.
    layout->addStretch(1);
}

namespace {
// Each child sits at the start of the panel's cross direction.
Qt::Alignment CrossAlignment(Orientation orientation) {
    return orientation == Orientation::Vertical ? Qt::AlignLeft : Qt::AlignTop;
}
} // namespace

void StackPanel::PlaceWidget(size_t index, FrameworkElement& child) {
    auto* layout = static_cast<QBoxLayout*>(Widget()->layout());
    // The child's index is also its layout index, because the stretch stays behind the children.
    // Factor 0 leaves the spare length to the stretch.
    layout->insertWidget(static_cast<int>(index), child.Widget(), 0, CrossAlignment(Orientation()));
}

void StackPanel::OnPropertyChanged(const DependencyPropertyChangedEventArgs& args) {
    if (args.Property == OrientationProperty()) {
        auto* layout = static_cast<QBoxLayout*>(Widget()->layout());
        layout->setDirection(Orientation() == Xaml::Orientation::Vertical ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
        for (int i = 0; i < layout->count(); ++i) {
            // The stretch has no widget and is skipped. The children were aligned for the old
            // direction, so each one needs the new cross alignment: left in a column, top in a
            // row.
            if (QWidget* widget = layout->itemAt(i)->widget()) layout->setAlignment(widget, CrossAlignment(Orientation()));
        }
    }
    Panel::OnPropertyChanged(args);
}

} // namespace Platform::Xaml
