#pragma once

#include "platform/xaml/DragEvents.h"

#include <QtCore/qnamespace.h>

#include <any>
#include <functional>
#include <vector>

class QDrag;
class QWidget;

namespace Platform::Xaml {

class FrameworkElement;
class ListViewBase;

// Drag and drop between elements over Qt's: drops come as Qt's drag events on the widget of
// an element that allows them and go to the page as DragEnter, DragOver, DragLeave and Drop
// (ElementEvents, with a DragEventArgs); a drag an element starts is a QDrag.
// UI thread only.
class DragDrop {
public:
    // Makes element a drop target, or no longer one.
    static void SetAllowDrop(FrameworkElement& element, bool allow);

    // Makes element a drag source, or no longer one: pressing it and moving past the drag
    // distance raises DragStarting (its handler fills the data, or cancels), drags, and
    // raises DropCompleted with what the target did.
    static void SetCanDrag(FrameworkElement& element, bool can);

    // Drags items of list from its widget: DragItemsStarting on the list (its handler fills
    // the data or cancels), the drag, then DragItemsCompleted with what the target did.
    // False when the handler cancelled.
    static bool DragItems(ListViewBase& list, std::vector<std::any> items);

    // Runs the drag of data from source, allowing allowed; what the drop target did.
    static DataPackageOperation Run(QWidget* source, const DataPackage& data, DataPackageOperation allowed);

    // What carries a started drag to its target: QDrag::exec, unless replaced. The platform's
    // drag loop is out of reach offscreen; tests put one that delivers Qt's drag events to the
    // widgets. Returns the runner it replaced; an empty one restores QDrag::exec.
    using Runner = std::function<Qt::DropAction(QDrag& drag, Qt::DropActions allowed)>;
    static Runner SetRunner(Runner runner);

    static Qt::DropActions ToQt(DataPackageOperation operations);
    static DataPackageOperation FromQt(Qt::DropActions actions);
};

} // namespace Platform::Xaml
