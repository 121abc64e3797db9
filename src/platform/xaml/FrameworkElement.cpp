/*
 * Connects an element to its one Qt widget in both directions: an event filter turns the widget's
 * events into the element's, and property changes are carried over to the widget. Resources, data
 * contexts and taps travel up the parent links, while changes of context or tree travel down
 * through LogicalChildren and resolve bindings again. Focus and the mouse events already routed
 * are kept in variables shared by all elements, so this code belongs on the UI thread.
 */
#include "platform/xaml/FrameworkElement.h"

#include "platform/xaml/Application.h"
#include "platform/xaml/BindingExpression.h"
#include "platform/xaml/DragDrop.h"
#include "platform/xaml/Style.h"

#include "platform/runtime/Dispatcher.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QLayout>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <limits>

namespace Platform::Xaml {

namespace {
// Stands for a width or height left to the layout. It must be tested with std::isnan, since NaN
// compares unequal even to itself.
constexpr double kAuto = std::numeric_limits<double>::quiet_NaN();
constexpr int kMaxSize = (1 << 24) - 1; // QWIDGETSIZE_MAX

// Qt hands a mouse event that a widget ignores on to its parent widget, as a copy, whose
// element would route it a second time. An event routed is remembered by its identity and
// by its time, place and button (which its copies share; an event without a time, made by
// code, only by identity).
struct PointerMark {
    // Only compared, never dereferenced, as the event is gone by the time of the next one. Null
    // means the mark is empty.
    const QEvent* event = nullptr;
    quint64 time = 0;
    QPointF global;
    Qt::MouseButton button = Qt::NoButton;
    bool Is(const QMouseEvent& e) const {
        if (!event) return false;
        // The address alone would not do: a later event may be created at the same place, but then
        // its time differs.
        if (event == &e && time == e.timestamp()) return true;
        return e.timestamp() != 0 && time == e.timestamp() && global == e.globalPosition() && button == e.button();
    }
    void Take(const QMouseEvent& e) { *this = PointerMark{&e, e.timestamp(), e.globalPosition(), e.button()}; }
};
// The last release that became a tap. RouteTap has already climbed the element tree for it, so the
// copies Qt hands to parent widgets must not start another climb.
PointerMark gLastRoutedRelease;
// A double click, from the double click until the release that ends it (no tap of its own),
// and that release until the next press.
PointerMark gDoubleClick;
PointerMark gEndOfDoubleClick;
// The element that has the focus as far as elements are told. Focus sets it ahead of Qt's own
// move, and OnQtFocusOut relies on that.
FrameworkElement* gFocused = nullptr;
} // namespace

// Registers the property on the first call and returns the same pointer ever after, like the
// accessors below, so OnPropertyChanged can tell properties apart by comparing pointers.
const DependencyProperty* FrameworkElement::NameProperty() {
    static const auto* dp = DependencyProperty::Register<std::string>("Name", "FrameworkElement", {});
    return dp;
}
const DependencyProperty* FrameworkElement::TagProperty() {
    static const auto* dp = DependencyProperty::Register<std::any>("Tag", "FrameworkElement", {});
    return dp;
}
// Children do not receive a copy of an inherited context; DataContext() looks it up through the
// parents whenever it is asked.
const DependencyProperty* FrameworkElement::DataContextProperty() {
    static const auto* dp = DependencyProperty::Register<std::any>("DataContext", "FrameworkElement", {});
    return dp;
}
const DependencyProperty* FrameworkElement::VisibilityProperty() {
    static const auto* dp =
        DependencyProperty::Register<Xaml::Visibility>("Visibility", "FrameworkElement", Xaml::Visibility::Visible);
    return dp;
}
const DependencyProperty* FrameworkElement::WidthProperty() {
    static const auto* dp = DependencyProperty::Register<double>("Width", "FrameworkElement", kAuto);
    return dp;
}
const DependencyProperty* FrameworkElement::HeightProperty() {
    static const auto* dp = DependencyProperty::Register<double>("Height", "FrameworkElement", kAuto);
    return dp;
}

const DependencyProperty* FrameworkElement::AllowDropProperty() {
    static const auto* dp = DependencyProperty::Register<bool>("AllowDrop", "FrameworkElement", false);
    return dp;
}

const DependencyProperty* FrameworkElement::CanDragProperty() {
    static const auto* dp = DependencyProperty::Register<bool>("CanDrag", "FrameworkElement", false);
    return dp;
}

const DependencyProperty* FrameworkElement::OpacityProperty() {
    static const auto* dp = DependencyProperty::Register<double>("Opacity", "FrameworkElement", 1.0);
    return dp;
}
const DependencyProperty* FrameworkElement::MarginProperty() {
    static const auto* dp = DependencyProperty::Register<Thickness>("Margin", "FrameworkElement", Thickness{});
    return dp;
}

const DependencyProperty* FrameworkElement::StyleProperty() {
    static const auto* dp =
        DependencyProperty::Register<std::shared_ptr<const Xaml::Style>>("Style", "FrameworkElement", nullptr);
    return dp;
}

// The nearest element that has the key wins, so a resource on a page hides one of the same key in
// the application, which is asked last.
std::any FrameworkElement::FindResource(const std::string& key) const {
    for (const FrameworkElement* e = this; e; e = e->mParent) {
        if (e->mResources.ContainsKey(key)) return e->mResources.Lookup(key);
    }
    return Application::Current().Resources().Lookup(key);
}

// Watches the element's widget without taking anything from it: the filter returns false on every
// path, so the widget still handles each event itself. It is a child of that widget and is deleted
// with it.
class FrameworkElement::ShowWatcher : public QObject {
public:
    ShowWatcher(FrameworkElement& element, QObject* parent) : QObject(parent), mElement(element) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != mElement.Widget()) return false;
        if (event->type() == QEvent::Show) mElement.OnShown();
        // A new press starts a new click, so the release that ended the last double click no
        // longer matters.
        if (event->type() == QEvent::MouseButtonPress) gEndOfDoubleClick = PointerMark{};
        if (event->type() == QEvent::MouseButtonDblClick) {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            // Copies handed to parent widgets match the mark and are passed over; only the first
            // widget to see the double click routes it.
            if (!gDoubleClick.Is(*mouse) && mouse->button() == Qt::LeftButton &&
                mElement.Widget()->rect().contains(mouse->position().toPoint())) {
                gDoubleClick.Take(*mouse);
                mElement.RouteDoubleTap();
            }
        }
        if (event->type() == QEvent::MouseButtonRelease) {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            // Qt sends press, release, double click, release. The first release gives Tapped and
            // the double click gives DoubleTapped, so this last release gives nothing.
            if (mouse->button() == Qt::LeftButton && gDoubleClick.event) {
                // The second tap of a double tap was the DoubleTapped already.
                gDoubleClick = PointerMark{};
                // With gDoubleClick cleared, this mark is what stops the release's copies from
                // counting as a tap on an ancestor.
                gEndOfDoubleClick.Take(*mouse);
            } else if (gEndOfDoubleClick.Is(*mouse) || gLastRoutedRelease.Is(*mouse)) {
                // A release routed already, handed to an ancestor.
            } else if ((mouse->button() == Qt::LeftButton || mouse->button() == Qt::RightButton) &&
                       mElement.Widget()->rect().contains(mouse->position().toPoint())) {
                // Reached only for a release inside the widget: pressing, dragging off and letting
                // go is no tap.
                gLastRoutedRelease.Take(*mouse);
                mElement.RouteTap(mouse->button() == Qt::RightButton);
            }
        }
        if (event->type() == QEvent::FocusIn) mElement.OnQtFocusIn();
        if (event->type() == QEvent::FocusOut) mElement.OnQtFocusOut();
        if (event->type() == QEvent::Resize) {
            const auto* resize = static_cast<QResizeEvent*>(event);
            // Qt reports an old size of -1 by -1 for a widget not sized before; handlers get 0 by
            // 0 instead.
            mElement.OnResized(Size{double(std::max(0, resize->oldSize().width())), double(std::max(0, resize->oldSize().height()))},
                               Size{double(resize->size().width()), double(resize->size().height())});
        }
        return false;
    }

private:
    FrameworkElement& mElement;
};

FrameworkElement::FrameworkElement(std::unique_ptr<QWidget> widget) : mWidget(std::move(widget)) {
    // Properties are registered before any element reads them by name.
    NameProperty(), TagProperty(), DataContextProperty(), VisibilityProperty(), WidthProperty(), HeightProperty(),
        StyleProperty(), OpacityProperty(), MarginProperty(), AllowDropProperty(),
        CanDragProperty();
    // The widget owns the filter. An element without a widget gets none, and so none of the events
    // that start in Qt.
    if (mWidget) mWidget->installEventFilter(new ShowWatcher(*this, mWidget.get()));
}

// Binds an event given by name to a handler that takes only the sender; the event's arguments are
// dropped. An unknown name returns false and adds nothing. The tokens of the tap and focus events
// are not kept, so handlers added here cannot be removed again.
bool FrameworkElement::AddHandler(const std::string& event, RoutedHandler handler) {
    if (event == "Loaded") {
        AddLoaded(std::move(handler));
        return true;
    }
    if (event == "SizeChanged") {
        AddSizeChanged([handler = std::move(handler)](FrameworkElement& sender, const SizeChangedEventArgs&) { handler(sender); });
        return true;
    }
    if (event == "Unloaded") {
        AddUnloaded(std::move(handler));
        return true;
    }
    if (event == "Tapped") {
        Tapped.Add([handler](FrameworkElement& sender, TappedRoutedEventArgs&) { handler(sender); });
        return true;
    }
    if (event == "RightTapped") {
        RightTapped.Add([handler](FrameworkElement& sender, RightTappedRoutedEventArgs&) { handler(sender); });
        return true;
    }
    if (event == "DoubleTapped") {
        DoubleTapped.Add([handler](FrameworkElement& sender, DoubleTappedRoutedEventArgs&) { handler(sender); });
        return true;
    }
    if (event == "LosingFocus") {
        LosingFocus.Add([handler](FrameworkElement& sender, const LosingFocusEventArgs&) { handler(sender); });
        return true;
    }
    return false;
}

// Each run carries its own pair of sizes, so growing from 100 to 150 and then to 200 reports both
// steps even if the handlers run after the second. With no handler at the time of the resize
// nothing is queued.
void FrameworkElement::OnResized(Size previous, Size now) {
    if (previous == now || mSizeChanged.empty()) return;
    auto run = [this, previous, now, alive = std::weak_ptr<bool>(mAlive)] {
        // The element may be destroyed before the dispatcher gets to this; its destructor lets go
        // of mAlive, and the run then does nothing.
        if (alive.expired()) return;
        const auto handlers = mSizeChanged;
        for (const auto& handler : handlers) handler(*this, SizeChangedEventArgs{previous, now});
    };
    // Goes through the UI dispatcher where there is one; without it the handlers run at once,
    // inside Qt's resize event.
    if (auto ui = Runtime::Dispatcher::Ui()) {
        ui->RunAsync(run);
    } else {
        run();
    }
}

// Raises Loaded for the first show only; hiding the widget and showing it again does not repeat
// it. The handler list is read when the run starts, so handlers added between the show and the run
// are included.
void FrameworkElement::OnShown() {
    if (mWasLoaded) return;
    mWasLoaded = true;
    auto run = [this, alive = std::weak_ptr<bool>(mAlive)] {
        if (alive.expired()) return;
        const auto handlers = mLoaded;
        for (const auto& handler : handlers) handler(*this);
    };
    if (auto ui = Runtime::Dispatcher::Ui()) {
        ui->RunAsync(run);
    } else {
        run();
    }
}

// Unlike OnShown, this has no check that the element is alive, so keepAlive must own it until the
// run is over. The handlers are those present at the call, not at the run.
void FrameworkElement::RaiseUnloaded(std::shared_ptr<void> keepAlive) {
    // A page the frame let go still gets its Unloaded, so the run holds on to it.
    auto handlers = mUnloaded;
    auto run = [this, handlers, keepAlive] {
        for (const auto& handler : handlers) handler(*this);
    };
    if (!handlers.empty()) {
        if (auto ui = Runtime::Dispatcher::Ui()) {
            ui->RunAsync(run);
        } else {
            run();
        }
    }
}

namespace {
// Touched on the UI thread only, like the elements.
FrameworkElement* gFocusedByCode = nullptr;
} // namespace

// Raises the event on this element and then on each parent until a handler sets Handled. All of
// them share one args object, which keeps naming this element while the sender changes. Handled is
// tested between elements, so the remaining handlers of the same element still run.
void FrameworkElement::RouteTap(bool right) {
    if (right) {
        RightTappedRoutedEventArgs args{this, false};
        for (FrameworkElement* e = this; e && !args.Handled; e = e->mParent) e->RightTapped.Raise(*e, args);
    } else {
        TappedRoutedEventArgs args{this, false};
        for (FrameworkElement* e = this; e && !args.Handled; e = e->mParent) e->Tapped.Raise(*e, args);
    }
}

void FrameworkElement::RouteDoubleTap() {
    DoubleTappedRoutedEventArgs args{this, false};
    for (FrameworkElement* e = this; e && !args.Handled; e = e->mParent) e->DoubleTapped.Raise(*e, args);
}

// These three start the same routing from code, with no Qt event and thus without the position and
// double click checks.
void FrameworkElement::PerformTap() { RouteTap(false); }
void FrameworkElement::PerformRightTap() { RouteTap(true); }
void FrameworkElement::PerformDoubleTap() { RouteDoubleTap(); }

FrameworkElement* FrameworkElement::FocusedElement() { return gFocused; }
// The last element that Focus accepted. It stays set when the user moves the focus elsewhere and
// is cleared only when that element is destroyed.
FrameworkElement* FrameworkElement::FocusedByCode() { return gFocusedByCode; }

// Refuses Unfocused and a collapsed element. True means the elements' own record has moved; it
// does not tell whether Qt gave the widget the focus.
bool FrameworkElement::Focus(Xaml::FocusState state) {
    if (state == Xaml::FocusState::Unfocused || Visibility() == Xaml::Visibility::Collapsed) return false;
    gFocusedByCode = this;
    FrameworkElement* previous = gFocused;
    // Must come before setFocus. Moving from A to B, A is told on the next line; Qt's focus-out
    // then reaches A, finds B recorded here and does not raise LosingFocus a second time.
    gFocused = this;
    if (previous && previous != this) previous->LosingFocus.Raise(*previous, LosingFocusEventArgs{});
    if (mWidget) mWidget->setFocus(state == Xaml::FocusState::Keyboard ? Qt::TabFocusReason : Qt::OtherFocusReason);
    return true;
}

bool FrameworkElement::Focus() {
    if (!mWidget) return false;
    return Focus(Xaml::FocusState::Programmatic);
}

// For moves made by Qt, such as a click, the old widget's focus-out comes first and clears
// gFocused, then this records the new element.
void FrameworkElement::OnQtFocusIn() { gFocused = this; }

void FrameworkElement::OnQtFocusOut() {
    // A programmatic move has already told this element (and no longer names it).
    if (gFocused != this) return;
    // Cleared before the event, so a handler that calls Focus on another element does not have
    // this one told twice.
    gFocused = nullptr;
    LosingFocus.Raise(*this, LosingFocusEventArgs{});
}

FrameworkElement::~FrameworkElement() {
    // Both pointers outlive any element, so they must not go on naming a destroyed one.
    if (gFocusedByCode == this) gFocusedByCode = nullptr;
    if (gFocused == this) gFocused = nullptr;
    // Expires the weak pointers in Loaded and SizeChanged runs still waiting in the dispatcher.
    mAlive.reset();
    // Deleting the widget takes it out of its parent's widget and layout. Taking it out
    // first (setParent(nullptr)) would walk the window's whole focus chain, once per
    // element, which made leaving a long list quadratic.
    mWidget.reset();
}

// The nearest element with a local value decides, the element itself included. Only the presence
// of a local value is tested, not what it holds; without any, the result is empty.
std::any FrameworkElement::DataContext() const {
    for (const FrameworkElement* e = this; e; e = e->mParent) {
        if (e->HasLocalValue(DataContextProperty())) return e->GetValue(DataContextProperty());
    }
    return {};
}

double FrameworkElement::ActualWidth() const { return mWidget ? mWidget->width() : 0; }
double FrameworkElement::ActualHeight() const { return mWidget ? mWidget->height() : 0; }

void FrameworkElement::SetBinding(const DependencyProperty* dp, Binding binding) {
    auto expression = std::make_shared<BindingExpression>(*this, dp, std::move(binding));
    // Attached first, because ResolveBindings finds its work in the element's entries. It then
    // gives every binding of the element its source again, not just this one.
    AttachBinding(dp, expression);
    ResolveBindings();
}

void FrameworkElement::ResolveBindings(bool elementNamesOnly) {
    // Collected first, so that mEntries is no longer being iterated when sources are set. The
    // shared pointers keep a binding alive should its entry be replaced meanwhile.
    std::vector<std::shared_ptr<BindingExpression>> bindings;
    for (const auto& [dp, entry] : mEntries) {
        if (entry.binding && (!elementNamesOnly || !entry.binding->ParentBinding().ElementName.empty())) {
            bindings.push_back(entry.binding);
        }
    }
    for (const auto& binding : bindings) {
        if (binding->ParentBinding().ElementName.empty()) {
            binding->SetDataSource(DataContext());
        } else {
            // The source is null while no element in the tree has the name; OnTreeChanged looks
            // again when the element gets a parent.
            binding->SetElementSource(FindName(binding->ParentBinding().ElementName));
        }
    }
}

void FrameworkElement::OnDataContextChanged() {
    ResolveBindings();
    for (FrameworkElement* child : LogicalChildren()) {
        // A child with a context of its own hides this one from everything below it, so the walk
        // stops there.
        if (!child->HasLocalValue(DataContextProperty())) child->OnDataContextChanged();
    }
}

// Covers the whole subtree, also children with their own data context, since names are searched
// from the root and the root may be another now.
void FrameworkElement::OnTreeChanged() {
    ResolveBindings(true);
    for (FrameworkElement* child : LogicalChildren()) child->OnTreeChanged();
}

void FrameworkElement::SetParent(FrameworkElement& child, FrameworkElement* parent) {
    // Set before the bindings are resolved, as both walks below look up through it. A null parent
    // detaches the child.
    child.mParent = parent;
    // With a data context of its own the element sees the same one under any parent (an
    // item's element, for one): only bindings that name an element can find another.
    if (child.HasLocalValue(DataContextProperty())) {
        child.OnTreeChanged();
    } else {
        child.OnDataContextChanged();
    }
}

// Searches the whole tree this element is in, from its root, so siblings and ancestors are found
// too.
FrameworkElement* FrameworkElement::FindName(const std::string& name) {
    FrameworkElement* root = this;
    while (root->mParent) root = root->mParent;
    return root->FindNameBelow(name);
}

// Depth first, the element before its children; with duplicate names the first one met wins. The
// name must not be empty, or it would match the first element without a name.
FrameworkElement* FrameworkElement::FindNameBelow(const std::string& name) {
    if (Name() == name) return this;
    for (FrameworkElement* child : LogicalChildren()) {
        if (FrameworkElement* found = child->FindNameBelow(name)) return found;
    }
    return nullptr;
}

void FrameworkElement::UpdateLayout() {
    if (!mWidget) return;
    QWidget* top = mWidget.get();
    while (top->parentWidget()) top = top->parentWidget();
    // Works from the window down, so a parent's layout has given its children their sizes before
    // their own layouts run. Widgets without a layout are still descended into.
    const std::function<void(QWidget*)> activate = [&activate](QWidget* w) {
        if (w->layout()) w->layout()->activate();
        for (QObject* o : w->children()) {
            if (auto* child = qobject_cast<QWidget*>(o)) activate(child);
        }
    };
    activate(top);
}

void FrameworkElement::OnPropertyChanged(const DependencyPropertyChangedEventArgs& args) {
    if (args.Property == DataContextProperty()) {
        OnDataContextChanged();
    } else if (args.Property == StyleProperty()) {
        // This form of any_cast gives null instead of throwing when the old value holds no style
        // pointer.
        const auto* previous = std::any_cast<std::shared_ptr<const Xaml::Style>>(&args.OldValue);
        const Xaml::Style* before = previous ? previous->get() : nullptr;
        if (const auto style = Style()) {
            // The new style is handed the one it replaces; only setting the style to null takes
            // the remove path.
            style->Apply(*this, before);
        } else if (before) {
            before->Remove(*this);
        }
    } else if (args.Property == NameProperty() && mWidget) {
        // Read by the UI probe, which finds an element's widget by the element's name.
        mWidget->setProperty("talvaneName", QString::fromStdString(Name()));
    } else if (args.Property == AllowDropProperty()) {
        DragDrop::SetAllowDrop(*this, AllowDrop());
    } else if (args.Property == CanDragProperty()) {
        DragDrop::SetCanDrag(*this, CanDrag());
    } else if (args.Property == VisibilityProperty() && mWidget) {
        const bool collapsed = Visibility() == Xaml::Visibility::Collapsed;
        if (collapsed) {
            mWidget->hide();
        } else if (mWidget->parentWidget()) {
            // Without a parent widget, show() would open the widget as a window of its own.
            mWidget->show();
        }
    } else if (args.Property == WidthProperty() && mWidget) {
        const double w = Width();
        if (std::isnan(w)) {
            // Back to automatic: setFixedWidth had set both limits, so both have to be lifted. A
            // width of 120.6 is fixed at 121.
            mWidget->setMinimumWidth(0);
            mWidget->setMaximumWidth(kMaxSize);
        } else {
            mWidget->setFixedWidth(static_cast<int>(std::lround(w)));
        }
    } else if (args.Property == OpacityProperty() && mWidget) {
        const double opacity = std::clamp(Opacity(), 0.0, 1.0);
        if (opacity >= 1.0) {
            // Full opacity removes the effect rather than setting it to 1, which spares the widget
            // the detour through an effect when painting. Values out of range are clamped first,
            // so 1.5 ends here too.
            mWidget->setGraphicsEffect(nullptr);
        } else {
            auto* effect = new QGraphicsOpacityEffect(mWidget.get());
            effect->setOpacity(opacity);
            // The widget takes ownership and deletes the effect it had before, so repeated changes
            // do not pile up.
            mWidget->setGraphicsEffect(effect);
        }
    } else if (args.Property == MarginProperty() && mWidget) {
        const Thickness m = Margin();
        // The margin is taken from inside the widget's rectangle: a Width of 100 with Left and
        // Right of 10 leaves 80 for the content, and ActualWidth still gives 100.
        mWidget->setContentsMargins(int(std::lround(m.Left)), int(std::lround(m.Top)), int(std::lround(m.Right)),
                                    int(std::lround(m.Bottom)));
    } else if (args.Property == HeightProperty() && mWidget) {
        const double h = Height();
        if (std::isnan(h)) {
            mWidget->setMinimumHeight(0);
            mWidget->setMaximumHeight(kMaxSize);
        } else {
            mWidget->setFixedHeight(static_cast<int>(std::lround(h)));
        }
    }
}

} // namespace Platform::Xaml
