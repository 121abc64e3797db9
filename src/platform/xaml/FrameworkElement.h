#pragma once

#include "platform/xaml/Binding.h"
#include "platform/xaml/DependencyObject.h"
#include "platform/xaml/EventSource.h"
#include "platform/xaml/InputEvents.h"
#include "platform/xaml/ResourceDictionary.h"

#include <any>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QWidget;

namespace Platform::Xaml {

class Style;

enum class Visibility { Visible = 0, Collapsed = 1 };

struct Size {
    double Width = 0;
    double Height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

struct SizeChangedEventArgs {
    Size PreviousSize;
    Size NewSize;
};

struct Thickness {
    double Left = 0;
    double Top = 0;
    double Right = 0;
    double Bottom = 0;
    friend bool operator==(const Thickness&, const Thickness&) = default;
};

class FrameworkElement;

// A tap (left press and release) or right tap routed from the element the pointer was on
// (OriginalSource) up through its ancestors; a handler that sets Handled ends the route.
struct TappedRoutedEventArgs {
    FrameworkElement* OriginalSource = nullptr;
    bool Handled = false;
};
struct RightTappedRoutedEventArgs {
    FrameworkElement* OriginalSource = nullptr;
    bool Handled = false;
};
// The second tap of a double tap: it is raised in place of that tap's Tapped.
struct DoubleTappedRoutedEventArgs {
    FrameworkElement* OriginalSource = nullptr;
    bool Handled = false;
};
struct LosingFocusEventArgs {};

// An element of the tree. It owns its Qt widget, which Qt lays out and paints; the element
// keeps what the pages read and bind (name, data context, visibility, sizes).
//
// DataContext is inherited: an element without its own takes its parent's, and bindings
// on a DataContext path follow whatever the element sees, also when an ancestor's changes
// or the element moves to another parent.
class FrameworkElement : public DependencyObject {
public:
    static const DependencyProperty* NameProperty();
    static const DependencyProperty* TagProperty();
    static const DependencyProperty* DataContextProperty();
    static const DependencyProperty* VisibilityProperty();
    static const DependencyProperty* WidthProperty();
    static const DependencyProperty* HeightProperty();
    static const DependencyProperty* StyleProperty();
    static const DependencyProperty* OpacityProperty();
    static const DependencyProperty* MarginProperty();
    static const DependencyProperty* AllowDropProperty();
    static const DependencyProperty* CanDragProperty();

    ~FrameworkElement() override;

    QWidget* Widget() const { return mWidget.get(); }
    FrameworkElement* Parent() const { return mParent; }

    std::string Name() const { return Get<std::string>(NameProperty()); }
    void Name(const std::string& value) { SetValue(NameProperty(), value); }
    std::any Tag() const { return GetValue(TagProperty()); }
    void Tag(std::any value) { SetValue(TagProperty(), std::move(value)); }
    // The element's own data context or, without one, the nearest ancestor's.
    std::any DataContext() const;
    void DataContext(std::any value) { SetValue(DataContextProperty(), std::move(value)); }
    Xaml::Visibility Visibility() const { return Get<Xaml::Visibility>(VisibilityProperty()); }
    void Visibility(Xaml::Visibility value) { SetValue(VisibilityProperty(), value); }
    // NaN leaves the size to the layout.
    double Width() const { return Get<double>(WidthProperty()); }
    void Width(double value) { SetValue(WidthProperty(), value); }
    double Height() const { return Get<double>(HeightProperty()); }
    void Height(double value) { SetValue(HeightProperty(), value); }
    std::shared_ptr<const Xaml::Style> Style() const { return Get<std::shared_ptr<const Xaml::Style>>(StyleProperty()); }
    // Applies the style's setters to what the element does not set itself.
    void Style(std::shared_ptr<const Xaml::Style> value) { SetValue(StyleProperty(), std::move(value)); }
    // 1 opaque, 0 invisible (it still takes its place and input).
    double Opacity() const { return Get<double>(OpacityProperty()); }
    void Opacity(double value) { SetValue(OpacityProperty(), value); }
    // Room kept free around the element's content.
    Thickness Margin() const { return Get<Thickness>(MarginProperty()); }
    void Margin(Thickness value) { SetValue(MarginProperty(), value); }
    // Whether drags can be dropped on the element (DragEnter, DragOver, DragLeave, Drop in
    // its ElementEvents; DragDrop.h).
    bool AllowDrop() const { return Get<bool>(AllowDropProperty()); }
    void AllowDrop(bool value) { SetValue(AllowDropProperty(), value); }
    // Whether the user can drag the element (DragStarting, DropCompleted).
    bool CanDrag() const { return Get<bool>(CanDragProperty()); }
    void CanDrag(bool value) { SetValue(CanDragProperty(), value); }
    // The element's own resources.
    ResourceDictionary& Resources() { return mResources; }
    const ResourceDictionary& Resources() const { return mResources; }
    // The resource under key in this element's, its ancestors' or the application's
    // resources, nearest first; an empty any when none has it.
    std::any FindResource(const std::string& key) const;
    double ActualWidth() const;
    double ActualHeight() const;

    // Binds dp: replaces any binding or local value it had.
    void SetBinding(const DependencyProperty* dp, Binding binding);

    // The element of that name in this element's tree (searched from its root); null when
    // there is none.
    FrameworkElement* FindName(const std::string& name);

    // Lays the widget tree out now rather than when Qt's loop gets to it.
    void UpdateLayout();

    virtual std::vector<FrameworkElement*> LogicalChildren() const { return {}; }
    // Takes a child element of a layout file; false when this element holds none (or no more).
    virtual bool AddLayoutChild(std::shared_ptr<FrameworkElement> /*child*/) { return false; }
    // Takes a child of a property element of a layout file (<Type.Property>); false when
    // this element has no such property that holds elements.
    virtual bool AddLayoutPropertyChild(const std::string& /*property*/, std::shared_ptr<FrameworkElement> /*child*/) {
        return false;
    }

    // ---- Events. Handlers run from the UI dispatcher, so a test that pumps it decides when.
    using RoutedHandler = std::function<void(FrameworkElement& sender)>;
    // Raised once the element is first shown.
    void AddLoaded(RoutedHandler handler) { mLoaded.push_back(std::move(handler)); }
    // Raised after the layout gave the element another size.
    using SizeChangedHandler = std::function<void(FrameworkElement& sender, const SizeChangedEventArgs& e)>;
    void AddSizeChanged(SizeChangedHandler handler) { mSizeChanged.push_back(std::move(handler)); }
    // Raised when the element leaves the shown tree (a page the frame navigates away from).
    void AddUnloaded(RoutedHandler handler) { mUnloaded.push_back(std::move(handler)); }
    // Connects a handler to the event of that name (as layouts name them); false when the
    // element has no such event.
    virtual bool AddHandler(const std::string& event, RoutedHandler handler);

    // Raised on the element under the pointer and then on each ancestor, inside the
    // user's release (or the Perform call that stands for it).
    EventSource<FrameworkElement&, TappedRoutedEventArgs&> Tapped;
    EventSource<FrameworkElement&, RightTappedRoutedEventArgs&> RightTapped;
    // Raised by the user's double click (left button), inside its second press.
    EventSource<FrameworkElement&, DoubleTappedRoutedEventArgs&> DoubleTapped;
    // What the user's tap, right tap or double tap on this element does.
    void PerformTap();
    void PerformRightTap();
    void PerformDoubleTap();

    // Gives the element the keyboard focus; false when it is collapsed (or, without a
    // state, has no widget). The element that had it gets LosingFocus first, inside the
    // call; the user's moving the focus raises it too. The element code focused last stays
    // known (FocusedByCode) until another takes it or it goes.
    bool Focus(Xaml::FocusState state);
    bool Focus();
    static FrameworkElement* FocusedByCode();
    // The element that last took the focus through Focus or the user; null when it lost it.
    static FrameworkElement* FocusedElement();
    EventSource<FrameworkElement&, const LosingFocusEventArgs&> LosingFocus;

protected:
    explicit FrameworkElement(std::unique_ptr<QWidget> widget);

    // For containers: makes child's parent this element (null to take it out).
    static void SetParent(FrameworkElement& child, FrameworkElement* parent);

    void OnPropertyChanged(const DependencyPropertyChangedEventArgs& args) override;
    // Raises Unloaded through the UI dispatcher; keepAlive holds the element until then.
    void RaiseUnloaded(std::shared_ptr<void> keepAlive);
    // Expires when the element is destroyed: for code that raises an event whose handlers
    // may destroy it (a click that navigates away from its page).
    std::weak_ptr<bool> AliveToken() const { return mAlive; }

private:
    FrameworkElement* FindNameBelow(const std::string& name);
    void OnDataContextChanged();
    // After a move to another parent: bindings that name an element look it up again.
    void OnTreeChanged();
    void ResolveBindings(bool elementNamesOnly = false);

    class ShowWatcher;
    void OnShown();
    void RouteTap(bool right);
    void RouteDoubleTap();
    void OnQtFocusIn();
    void OnQtFocusOut();
    void OnResized(Size previous, Size now);

    std::unique_ptr<QWidget> mWidget;
    FrameworkElement* mParent = nullptr;
    std::vector<RoutedHandler> mLoaded;
    std::vector<RoutedHandler> mUnloaded;
    std::vector<SizeChangedHandler> mSizeChanged;
    ResourceDictionary mResources;
    bool mWasLoaded = false;
    std::shared_ptr<bool> mAlive = std::make_shared<bool>(true);
};

} // namespace Platform::Xaml
