/*
 * Shows its items as tabs of a QTabWidget, with the SelectedIndex property deciding which tab is
 * current. A pick by the user and a set from code both end in OnPropertyChanged, which moves the
 * tabs and raises SelectionChanged. The tab widget's signals are blocked while the pivot adds,
 * switches or detaches tabs, so its own changes are not taken for a pick.
 */
#include "platform/xaml/Pivot.h"

#include <QSignalBlocker>
#include <QTabWidget>

#include <stdexcept>

namespace Platform::Xaml {

const DependencyProperty* Pivot::SelectedIndexProperty() {
    static const auto* dp = DependencyProperty::Register<int>("SelectedIndex", "Pivot", -1);
    return dp;
}

Pivot::Pivot() : FrameworkElement(std::make_unique<QTabWidget>()) {
    SelectedIndexProperty();
    auto* tabs = static_cast<QTabWidget*>(Widget());
    tabs->setDocumentMode(true);
    // The tab the user picks reaches the element, which decides what is shown.
    QObject::connect(tabs, &QTabWidget::currentChanged, tabs, [this, tabs](int index) {
        // Qt reports -1 when no tab is left.
        if (index < 0 || index == SelectedIndex()) return;
        {
            // Qt has already switched; the tab goes back first, so that the property change is
            // what moves it.
            const QSignalBlocker block(tabs);
            tabs->setCurrentIndex(SelectedIndex());
        }
        PerformPick(index);
    });
}

Pivot::~Pivot() {
    auto* tabs = static_cast<QTabWidget*>(Widget());
    // Detaching a page removes its tab, which would otherwise emit currentChanged into a pivot
    // being destroyed. The pages are detached because the tab widget would delete them along with
    // itself.
    const QSignalBlocker block(tabs);
    for (const auto& item : mItems) {
        item->ShowHeaderIn(nullptr);
        item->Widget()->setParent(nullptr);
        SetParent(*item, nullptr);
    }
}

void Pivot::Append(std::shared_ptr<PivotItem> item) {
    if (!item || item->Parent()) throw std::invalid_argument("Pivot: the item already has a parent");
    auto* tabs = static_cast<QTabWidget*>(Widget());
    {
        // The first tab added becomes current at once; unblocked, that signal would ask for index
        // 0 before mItems holds the item, and SelectedIndex would throw.
        const QSignalBlocker block(tabs);
        tabs->addTab(item->Widget(), QString());
    }
    SetParent(*item, this);
    QWidget* page = item->Widget();
    // ShowHeaderIn calls this at once, so the tab must exist by now; its empty text is then
    // replaced.
    item->ShowHeaderIn([tabs, page](const std::string& header) {
        tabs->setTabText(tabs->indexOf(page), QString::fromStdString(header));
    });
    mItems.push_back(std::move(item));
    if (SelectedIndex() < 0) {
        mQuiet = true;
        SetValue(SelectedIndexProperty(), 0);
        mQuiet = false;
    } else if (SelectedIndex() == static_cast<int>(mItems.size()) - 1) {
        // A layout may name the index before its items come.
        const QSignalBlocker block(tabs);
        // With index 2 set before any item, Qt cannot show it yet; the third Append finds 3 - 1 =
        // 2 and shows that tab.
        tabs->setCurrentIndex(SelectedIndex());
    }
}

void Pivot::SelectedIndex(int value) {
    if (value < 0 || value >= static_cast<int>(mItems.size())) {
        throw std::out_of_range("SelectedIndex " + std::to_string(value) + " is outside the pivot's items");
    }
    SetValue(SelectedIndexProperty(), value);
}

std::shared_ptr<PivotItem> Pivot::SelectedItem() const {
    const int index = SelectedIndex();
    // Setting the property directly skips the range check in SelectedIndex(int), so the index may
    // have no item yet.
    if (index < 0 || index >= static_cast<int>(mItems.size())) return nullptr;
    return mItems[static_cast<size_t>(index)];
}

void Pivot::OnPropertyChanged(const DependencyPropertyChangedEventArgs& args) {
    FrameworkElement::OnPropertyChanged(args);
    if (args.Property != SelectedIndexProperty()) return;
    auto* tabs = static_cast<QTabWidget*>(Widget());
    const int index = SelectedIndex();
    {
        const QSignalBlocker block(tabs);
        tabs->setCurrentIndex(index);
    }
    // Append's automatic selection stops here: the tab is shown but no event goes out.
    if (mQuiet) return;
    SelectionChangedEventArgs e;
    const int oldIndex = std::any_cast<int>(args.OldValue);
    if (oldIndex >= 0 && oldIndex < static_cast<int>(mItems.size())) e.RemovedItems.emplace_back(mItems[static_cast<size_t>(oldIndex)]);
    if (index >= 0 && index < static_cast<int>(mItems.size())) e.AddedItems.emplace_back(mItems[static_cast<size_t>(index)]);
    SelectionChanged.Raise(*this, e);
}

std::vector<FrameworkElement*> Pivot::LogicalChildren() const {
    std::vector<FrameworkElement*> children;
    for (const auto& item : mItems) children.push_back(item.get());
    return children;
}

bool Pivot::AddLayoutChild(std::shared_ptr<FrameworkElement> child) {
    auto item = std::dynamic_pointer_cast<PivotItem>(child);
    if (!item) return false;
    Append(std::move(item));
    return true;
}

bool Pivot::AddHandler(const std::string& event, RoutedHandler handler) {
    if (event == "SelectionChanged") {
        SelectionChanged.Add([handler](Pivot& p, const SelectionChangedEventArgs&) { handler(p); });
        return true;
    }
    return FrameworkElement::AddHandler(event, std::move(handler));
}

} // namespace Platform::Xaml
