#pragma once

class QWidget;

namespace Platform::Xaml {

class FrameworkElement;

// Hit testing by what is drawn, for an element laid over others: the pointer reaches the
// element, and what lies in it, only where it or a shown element inside it paints; elsewhere
// it goes on to what lies beneath. A panel paints its background and nothing else, so a
// layer of empty panels takes no pointer at all, however many it holds and whether or not
// they are hidden. Kept up to date as the element's tree changes, for the element's life.
class PointerPassThrough {
public:
    static void Apply(FrameworkElement& layer);
    static void Apply(QWidget* layer);
};

} // namespace Platform::Xaml
