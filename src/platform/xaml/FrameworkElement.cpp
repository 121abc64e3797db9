#include "platform/xaml/FrameworkElement.h"

#include "platform/xaml/Application.h"
#include "platform/xaml/BindingExpression.h"
#include "platform/xaml/Style.h"

#include "platform/runtime/Dispatcher.h"

#include <QEvent>
#include <QResizeEvent>
#include <QLayout>
#include <QWidget>

#include <cmath>
#include <limits>

namespace Platform::Xaml {

namespace {
constexpr double kAuto = std::numeric_limits<double>::quiet_NaN();
constexpr int kMaxSize = (1 << 24) - 1; // QWIDGETSIZE_MAX
} // namespace

const DependencyProperty* FrameworkElement::NameProperty() {
    static const auto* dp = DependencyProperty::Register<std::string>("Name", "FrameworkElement", {});
    return dp;
}
const DependencyProperty* FrameworkElement::TagProperty() {
    static const auto* dp = DependencyProperty::Register<std::any>("Tag", "FrameworkElement", {});
    return dp;
}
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

const DependencyProperty* FrameworkElement::StyleProperty() {
    static const auto* dp =
        DependencyProperty::Register<std::shared_ptr<const Xaml::Style>>("Style", "FrameworkElement", nullptr);
    return dp;
}

std::any FrameworkElement::FindResource(const std::string& key) const {
    for (const FrameworkElement* e = this; e; e = e->mParent) {
        if (e->mResources.ContainsKey(key)) return e->mResources.Lookup(key);
    }
    return Application::Current().Resources().Lookup(key);
}

class FrameworkElement::ShowWatcher : public QObject {
public:
    ShowWatcher(FrameworkElement& element, QObject* parent) : QObject(parent), mElement(element) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != mElement.Widget()) return false;
        if (event->type() == QEvent::Show) mElement.OnShown();
        if (event->type() == QEvent::Resize) {
            const auto* resize = static_cast<QResizeEvent*>(event);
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
        StyleProperty();
    if (mWidget) mWidget->installEventFilter(new ShowWatcher(*this, mWidget.get()));
}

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
    return false;
}

void FrameworkElement::OnResized(Size previous, Size now) {
    if (previous == now || mSizeChanged.empty()) return;
    auto run = [this, previous, now, alive = std::weak_ptr<bool>(mAlive)] {
        if (alive.expired()) return;
        const auto handlers = mSizeChanged;
        for (const auto& handler : handlers) handler(*this, SizeChangedEventArgs{previous, now});
    };
    if (auto ui = Runtime::Dispatcher::Ui()) {
        ui->RunAsync(run);
    } else {
        run();
    }
}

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

bool FrameworkElement::Focus(Xaml::FocusState state) {
    if (state == Xaml::FocusState::Unfocused || Visibility() == Xaml::Visibility::Collapsed) return false;
    gFocusedByCode = this;
    if (mWidget) mWidget->setFocus(state == Xaml::FocusState::Keyboard ? Qt::TabFocusReason : Qt::OtherFocusReason);
    return true;
}

FrameworkElement* FrameworkElement::FocusedByCode() { return gFocusedByCode; }

FrameworkElement::~FrameworkElement() {
    if (gFocusedByCode == this) gFocusedByCode = nullptr;
    mAlive.reset();
    // Deleting the widget takes it out of its parent's widget and layout. Taking it out
    // first (setParent(nullptr)) would walk the window's whole focus chain, once per
    // element, which made leaving a long list quadratic.
    mWidget.reset();
}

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
    AttachBinding(dp, expression);
    ResolveBindings();
}

void FrameworkElement::ResolveBindings() {
    std::vector<std::shared_ptr<BindingExpression>> bindings;
    for (const auto& [dp, entry] : mEntries) {
        if (entry.binding) bindings.push_back(entry.binding);
    }
    for (const auto& binding : bindings) {
        if (binding->ParentBinding().ElementName.empty()) {
            binding->SetDataSource(DataContext());
        } else {
            binding->SetElementSource(FindName(binding->ParentBinding().ElementName));
        }
    }
}

void FrameworkElement::OnDataContextChanged() {
    ResolveBindings();
    for (FrameworkElement* child : LogicalChildren()) {
        if (!child->HasLocalValue(DataContextProperty())) child->OnDataContextChanged();
    }
}

void FrameworkElement::SetParent(FrameworkElement& child, FrameworkElement* parent) {
    child.mParent = parent;
    child.OnDataContextChanged();
}

FrameworkElement* FrameworkElement::FindName(const std::string& name) {
    FrameworkElement* root = this;
    while (root->mParent) root = root->mParent;
    return root->FindNameBelow(name);
}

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
        if (const auto style = Style()) style->Apply(*this);
    } else if (args.Property == VisibilityProperty() && mWidget) {
        const bool collapsed = Visibility() == Xaml::Visibility::Collapsed;
        if (collapsed) {
            mWidget->hide();
        } else if (mWidget->parentWidget()) {
            mWidget->show();
        }
    } else if (args.Property == WidthProperty() && mWidget) {
        const double w = Width();
        if (std::isnan(w)) {
            mWidget->setMinimumWidth(0);
            mWidget->setMaximumWidth(kMaxSize);
        } else {
            mWidget->setFixedWidth(static_cast<int>(std::lround(w)));
        }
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
