#include "platform/xaml/DragDrop.h"

#include "platform/xaml/ElementEvents.h"
#include "platform/xaml/FrameworkElement.h"
#include "platform/xaml/ListViewBase.h"

#include <QApplication>
#include <QCursor>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPointer>
#include <QWidget>

#include <utility>

namespace Platform::Xaml {

namespace {

// The dragged data as the drag's own, read through while it lasts: a drag over an element
// reads what it needs without every move copying what another application offers.
class LiveMimeData : public QMimeData {
public:
    explicit LiveMimeData(const QMimeData* source) : mSource(const_cast<QMimeData*>(source)) {}

    bool hasFormat(const QString& mimeType) const override { return mSource && mSource->hasFormat(mimeType); }
    QStringList formats() const override { return mSource ? mSource->formats() : QStringList{}; }

protected:
    QVariant retrieveData(const QString& mimeType, QMetaType) const override {
        if (!mSource || !mSource->hasFormat(mimeType)) return {};
        return mSource->data(mimeType);
    }

private:
    QPointer<QMimeData> mSource;
};

// A drop's data outlives the drag: the page may read it after the drop returned.
std::shared_ptr<QMimeData> CopyOf(const QMimeData* source) {
    auto copy = std::make_shared<QMimeData>();
    if (!source) return copy;
    for (const QString& format : source->formats()) copy->setData(format, source->data(format));
    return copy;
}

QMimeData* NewCopyOf(const QMimeData& source) {
    auto* copy = new QMimeData();
    for (const QString& format : source.formats()) copy->setData(format, source.data(format));
    return copy;
}

Point ScreenPoint(const QWidget* widget, QPointF local) {
    const QPointF screen = widget->mapToGlobal(local);
    return Point{screen.x(), screen.y()};
}

// The first operation of accepted that the source allows, the way Qt names it.
Qt::DropAction ActionFor(DataPackageOperation accepted, Qt::DropActions allowed) {
    for (const Qt::DropAction action : {Qt::MoveAction, Qt::CopyAction, Qt::LinkAction}) {
        if (DragDrop::ToQt(accepted).testFlag(action) && allowed.testFlag(action)) return action;
    }
    return Qt::IgnoreAction;
}

// Qt's drag events on an element's widget, raised on the element and then on its ancestors
// until a handler sets Handled. The events stop here: the widget is the target Qt sends the
// drag's moves and its drop to, and the route to the ancestors is ours.
class DropTarget : public QObject {
public:
    DropTarget(FrameworkElement& element, QWidget* widget) : QObject(widget), mElement(element), mWidget(widget) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != mWidget) return QObject::eventFilter(watched, event);
        switch (event->type()) {
        case QEvent::DragEnter: {
            auto* enter = static_cast<QDragEnterEvent*>(event);
            mData = std::make_shared<DataPackage>(std::make_shared<LiveMimeData>(enter->mimeData()));
            mAllowed = enter->possibleActions();
            mAccepted = Route("DragEnter", mData, enter->position()).AcceptedOperation;
            // Taken also when nothing accepts yet: the moves that follow decide.
            enter->setDropAction(ActionFor(mAccepted, mAllowed));
            enter->accept();
            return true;
        }
        case QEvent::DragMove: {
            auto* move = static_cast<QDragMoveEvent*>(event);
            if (!mData) mData = std::make_shared<DataPackage>(std::make_shared<LiveMimeData>(move->mimeData()));
            mAllowed = move->possibleActions();
            mAccepted = Route("DragOver", mData, move->position()).AcceptedOperation;
            const Qt::DropAction action = ActionFor(mAccepted, mAllowed);
            if (action == Qt::IgnoreAction) {
                move->ignore();
            } else {
                move->setDropAction(action);
                move->accept();
            }
            return true;
        }
        case QEvent::DragLeave: {
            QPointer<QWidget> alive = mWidget;
            const QPoint at = mWidget->mapFromGlobal(QCursor::pos());
            auto data = std::move(mData);
            mAccepted = DataPackageOperation::None;
            if (data) Route("DragLeave", data, at);
            if (alive) event->accept();
            return true;
        }
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(event);
            const Qt::DropAction action = ActionFor(mAccepted, drop->possibleActions());
            const DataPackageOperation accepted = mAccepted;
            auto live = std::move(mData);
            mAccepted = DataPackageOperation::None;
            if (action == Qt::IgnoreAction) {
                // Nothing here takes it: the drag just leaves.
                if (live) Route("DragLeave", live, drop->position());
                drop->ignore();
                return true;
            }
            const QPointF at = drop->position();
            auto data = std::make_shared<DataPackage>(CopyOf(drop->mimeData()));
            drop->setDropAction(action);
            drop->accept();
            Route("Drop", data, at, accepted);
            return true;
        }
        default:
            return QObject::eventFilter(watched, event);
        }
    }

private:
    // Raises event on the element and its ancestors; an element whose widget went during
    // the route (a handler rebuilt the tree) ends it.
    DragEventArgs Route(const std::string& name, std::shared_ptr<DataPackage> data, QPointF at,
                        DataPackageOperation accepted = DataPackageOperation::None) {
        DragEventArgs args;
        args.Data = std::move(data);
        args.AllowedOperations = DragDrop::FromQt(mAllowed);
        args.AcceptedOperation = accepted;
        args.OriginalSource = &mElement;
        args.ScreenPosition = ScreenPoint(mWidget, at);
        std::vector<std::pair<FrameworkElement*, QPointer<QWidget>>> route;
        for (FrameworkElement* e = &mElement; e; e = e->Parent()) route.emplace_back(e, QPointer<QWidget>(e->Widget()));
        std::any boxed = args;
        for (const auto& [element, widget] : route) {
            if (!widget) break;
            ElementEvents::Raise(*element, name, boxed);
            const auto* now = std::any_cast<DragEventArgs>(&boxed);
            if (!now || now->Handled) break;
        }
        if (const auto* now = std::any_cast<DragEventArgs>(&boxed)) return *now;
        return args;
    }

    FrameworkElement& mElement;
    QWidget* mWidget;
    std::shared_ptr<DataPackage> mData;
    Qt::DropActions mAllowed = Qt::IgnoreAction;
    DataPackageOperation mAccepted = DataPackageOperation::None;
};

// A press and a move past the drag distance on an element's widget start its drag. The
// press goes on to the element as before; the moves of a drag stop here.
class DragSource : public QObject {
public:
    DragSource(FrameworkElement& element, QWidget* widget) : QObject(widget), mElement(element), mWidget(widget) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != mWidget) return QObject::eventFilter(watched, event);
        switch (event->type()) {
        case QEvent::MouseButtonPress: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            mPressed = mouse->button() == Qt::LeftButton;
            mPressAt = mouse->globalPosition();
            mDragged = false;
            return false;
        }
        case QEvent::MouseMove: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (!mPressed || !(mouse->buttons() & Qt::LeftButton) ||
                (mouse->globalPosition() - mPressAt).manhattanLength() < QApplication::startDragDistance()) {
                return false;
            }
            mPressed = false;
            mDragged = true;
            event->accept();
            StartDrag();
            return true;
        }
        case QEvent::MouseButtonRelease:
            mPressed = false;
            if (std::exchange(mDragged, false)) {
                event->accept();
                return true;
            }
            return false;
        default:
            return QObject::eventFilter(watched, event);
        }
    }

private:
    void StartDrag() {
        std::any starting = DragStartingEventArgs{};
        ElementEvents::Raise(mElement, "DragStarting", starting);
        const auto* args = std::any_cast<DragStartingEventArgs>(&starting);
        if (!args || args->Cancel) return;
        const auto data = args->Data ? args->Data : std::make_shared<DataPackage>();
        QPointer<QWidget> alive = mWidget;
        const DataPackageOperation result = DragDrop::Run(mWidget, *data, args->AllowedOperations);
        if (!alive) return;
        std::any completed = DropCompletedEventArgs{result};
        ElementEvents::Raise(mElement, "DropCompleted", completed);
    }

    FrameworkElement& mElement;
    QWidget* mWidget;
    QPointF mPressAt;
    bool mPressed = false;
    bool mDragged = false;
};

// The filter of that kind on widget (they carry no meta-object of their own, so findChild
// cannot tell them apart).
template <class Filter>
Filter* FilterOn(QWidget* widget) {
    for (QObject* child : widget->children()) {
        if (auto* filter = dynamic_cast<Filter*>(child)) return filter;
    }
    return nullptr;
}

DragDrop::Runner& CurrentRunner() {
    static DragDrop::Runner runner;
    return runner;
}

} // namespace

Point DragEventArgs::GetPosition(const FrameworkElement* relativeTo) const {
    if (!relativeTo || !relativeTo->Widget()) return ScreenPosition;
    const QPointF local = relativeTo->Widget()->mapFromGlobal(QPointF(ScreenPosition.X, ScreenPosition.Y));
    return Point{local.x(), local.y()};
}

void DragDrop::SetAllowDrop(FrameworkElement& element, bool allow) {
    QWidget* widget = element.Widget();
    if (!widget) return;
    auto* target = FilterOn<DropTarget>(widget);
    widget->setAcceptDrops(allow);
    if (allow && !target) {
        widget->installEventFilter(new DropTarget(element, widget));
    } else if (!allow && target) {
        delete target;
    }
}

void DragDrop::SetCanDrag(FrameworkElement& element, bool can) {
    QWidget* widget = element.Widget();
    if (!widget) return;
    auto* source = FilterOn<DragSource>(widget);
    if (can && !source) {
        widget->installEventFilter(new DragSource(element, widget));
    } else if (!can && source) {
        delete source;
    }
}

DragDrop::Runner DragDrop::SetRunner(Runner runner) {
    Runner previous = std::move(CurrentRunner());
    CurrentRunner() = std::move(runner);
    return previous;
}

Qt::DropActions DragDrop::ToQt(DataPackageOperation operations) {
    Qt::DropActions actions = Qt::IgnoreAction;
    if ((operations & DataPackageOperation::Copy) != DataPackageOperation::None) actions |= Qt::CopyAction;
    if ((operations & DataPackageOperation::Move) != DataPackageOperation::None) actions |= Qt::MoveAction;
    if ((operations & DataPackageOperation::Link) != DataPackageOperation::None) actions |= Qt::LinkAction;
    return actions;
}

DataPackageOperation DragDrop::FromQt(Qt::DropActions actions) {
    DataPackageOperation operations = DataPackageOperation::None;
    if (actions.testFlag(Qt::CopyAction)) operations = operations | DataPackageOperation::Copy;
    if (actions.testFlag(Qt::MoveAction) || actions.testFlag(Qt::TargetMoveAction)) operations = operations | DataPackageOperation::Move;
    if (actions.testFlag(Qt::LinkAction)) operations = operations | DataPackageOperation::Link;
    return operations;
}

DataPackageOperation DragDrop::Run(QWidget* source, const DataPackage& data, DataPackageOperation allowed) {
    if (!source || allowed == DataPackageOperation::None) return DataPackageOperation::None;
    // Qt deletes the drag later itself after exec; a runner of our own leaves that to us.
    QPointer<QDrag> drag = new QDrag(source);
    drag->setMimeData(NewCopyOf(*data.Mime()));
    const Qt::DropActions actions = ToQt(allowed);
    const Qt::DropAction done = CurrentRunner() ? CurrentRunner()(*drag, actions) : drag->exec(actions);
    if (drag) drag->deleteLater();
    return FromQt(done) & allowed;
}

bool DragDrop::DragItems(ListViewBase& list, std::vector<std::any> items) {
    std::any starting = DragItemsStartingEventArgs{items};
    ElementEvents::Raise(list, "DragItemsStarting", starting);
    const auto* args = std::any_cast<DragItemsStartingEventArgs>(&starting);
    if (!args || args->Cancel) return false;
    const auto data = args->Data ? args->Data : std::make_shared<DataPackage>();
    QPointer<QWidget> alive = list.Widget();
    const DataPackageOperation result = Run(list.Widget(), *data, DataPackageOperation::Copy | DataPackageOperation::Move);
    // The drop may have taken the list away (a page left).
    if (!alive) return true;
    std::any completed = DragItemsCompletedEventArgs{std::move(items), result};
    ElementEvents::Raise(list, "DragItemsCompleted", completed);
    return true;
}

} // namespace Platform::Xaml
