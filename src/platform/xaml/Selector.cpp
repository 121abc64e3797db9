/*
 * Mirrors a bound collection into an item list of its own and keeps the selection in step as items
 * come, go and move. Selection changes made here go through StoreSelection, which writes the index
 * and item properties, lets the view show them through OnSelectionShown, and raises
 * SelectionChanged last. ComboBox fills a QComboBox through the item hooks, which run after the
 * item list has changed but before the selection is adjusted. The user's picks come back through
 * PerformPick and take the same path.
 */
#include "platform/xaml/Selector.h"

#include <QComboBox>
#include <QSignalBlocker>

#include <stdexcept>

namespace Platform::Xaml {

const DependencyProperty* Selector::SelectedIndexProperty() {
    static const auto* dp = DependencyProperty::Register<int>("SelectedIndex", "Selector", -1);
    return dp;
}

const DependencyProperty* Selector::SelectedItemProperty() {
    static const auto* dp = DependencyProperty::Register<std::any>("SelectedItem", "Selector", std::any());
    return dp;
}

Selector::Selector(std::unique_ptr<QWidget> widget) : FrameworkElement(std::move(widget)) {
    SelectedIndexProperty();
    SelectedItemProperty();
}

Selector::~Selector() { DropSource(); }

// The collection's handler holds a raw pointer to this selector, so it must be removed before the
// selector dies. Clearing mUnbind also releases the shared pointer to the collection and makes a
// second call harmless.
void Selector::DropSource() {
    if (mUnbind) {
        mUnbind();
        mUnbind = nullptr;
    }
}

// The first equal item wins: with 5, 7, 5 in the list, looking for 5 gives 0. Before the first
// Bind there is no equality, so nothing is found.
int Selector::IndexOf(const std::any& item) const {
    if (!item.has_value() || !mEquals) return -1;
    for (size_t i = 0; i < mItems.size(); ++i) {
        if (mEquals(mItems[i], item)) return static_cast<int>(i);
    }
    return -1;
}

void Selector::SelectedIndex(int value) {
    if (value < -1 || value >= static_cast<int>(mItems.size())) {
        throw std::out_of_range("SelectedIndex " + std::to_string(value) + " is outside the list");
    }
    StoreSelection(value, value < 0 ? std::any() : mItems[static_cast<size_t>(value)], true);
}

void Selector::SelectedItem(const std::any& item) {
    const int index = IndexOf(item);
    StoreSelection(index, index < 0 ? std::any() : mItems[static_cast<size_t>(index)], true);
}

void Selector::StoreSelection(int index, std::any item, bool raise) {
    // The old index and item are copied first, because the writes below replace them and the event
    // still needs them.
    const int oldIndex = SelectedIndex();
    const std::any oldItem = SelectedItem();
    if (oldIndex == index) {
        if (index < 0 || (mEquals && mEquals(oldItem, item))) return;
    }
    SetValue(SelectedIndexProperty(), index);
    SetValue(SelectedItemProperty(), item);
    OnSelectionShown(oldIndex, index);
    // An index can change while its item stays equal, as when an insert pushes it from 2 to 3. The
    // properties and the view are updated then, but no event is raised.
    const bool sameItem = oldIndex >= 0 && index >= 0 && mEquals && mEquals(oldItem, item);
    if (!raise || sameItem) return;
    SelectionChangedEventArgs args;
    if (oldIndex >= 0) args.RemovedItems.push_back(oldItem);
    if (index >= 0) args.AddedItems.push_back(item);
    if (args.RemovedItems.empty() && args.AddedItems.empty()) return;
    args.ByUser = mUserPicking;
    SelectionChanged.Raise(*this, args);
}

void Selector::InsertItem(size_t index, std::any item) {
    mItems.insert(mItems.begin() + static_cast<std::ptrdiff_t>(index), std::move(item));
    OnItemInserted(index);
    // With 2 selected, an insert at 2 gives 3, and an insert at 3 leaves it alone. No selection is
    // -1, which is below every index.
    const int selected = SelectedIndex();
    // The selected item moves down a place; it stays selected.
    if (selected >= static_cast<int>(index)) StoreSelection(selected + 1, SelectedItem(), false);
}

void Selector::RemoveItem(size_t index) {
    // With 3 selected, removing 1 stores 2 silently. Removing 3 itself clears the selection and
    // raises the event, unless a move is under way, when Bind's handler selects the item again at
    // its new place.
    const int selected = SelectedIndex();
    std::any removed = mItems.at(index);
    mItems.erase(mItems.begin() + static_cast<std::ptrdiff_t>(index));
    OnItemRemoved(index);
    if (selected == static_cast<int>(index)) {
        // A move takes the item out and back: its selection follows it silently.
        StoreSelection(-1, std::any(), !mMoving);
    } else if (selected > static_cast<int>(index)) {
        StoreSelection(selected - 1, SelectedItem(), false);
    }
}

// The items go before the selection, so a SelectionChanged handler already finds the list empty.
void Selector::ClearItems() {
    mItems.clear();
    OnItemsCleared();
    StoreSelection(-1, std::any(), true);
}

void Selector::Unbind() {
    // Dropped first, so that a handler run by ClearItems can change the old collection without
    // those changes reaching this list.
    DropSource();
    ClearItems();
}

std::shared_ptr<FrameworkElement> Selector::MakeContentFor(const std::any& item) const {
    return mMakeContent ? mMakeContent(item) : nullptr;
}

bool Selector::AddHandler(const std::string& event, RoutedHandler handler) {
    if (event == "SelectionChanged") {
        SelectionChanged.Add([handler](Selector& s, const SelectionChangedEventArgs&) { handler(s); });
        return true;
    }
    return FrameworkElement::AddHandler(event, std::move(handler));
}

// ---- ComboBox

const DependencyProperty* ComboBox::PlaceholderTextProperty() {
    static const auto* dp = DependencyProperty::Register<std::string>("PlaceholderText", "ComboBox", {});
    return dp;
}

const DependencyProperty* ComboBox::IsEnabledProperty() {
    static const auto* dp = DependencyProperty::Register<bool>("IsEnabled", "ComboBox", true);
    return dp;
}

ComboBox::ComboBox() : Selector(std::make_unique<QComboBox>()) {
    PlaceholderTextProperty();
    IsEnabledProperty();
    auto* box = static_cast<QComboBox*>(Widget());
    box->setCurrentIndex(-1);
    // Qt emits activated only for the user's choice, not for setCurrentIndex, so selections made
    // by code don't return here as picks.
    QObject::connect(box, &QComboBox::activated, box, [this](int index) { PerformPick(index); });
}

void ComboBox::PerformPick(int index) {
    if (!IsEnabled()) return;
    // The destructor resets the flag on every way out, including when SelectedIndex throws for an
    // index outside the list.
    struct Picking {
        bool& flag;
        ~Picking() { flag = false; }
    } picking{mUserPicking = true};
    SelectedIndex(index);
}

std::string ComboBox::DisplayTextAt(size_t index) const { return mDisplay ? mDisplay(ItemAt(index)) : std::string(); }

void ComboBox::OnItemInserted(size_t index) {
    auto* box = static_cast<QComboBox*>(Widget());
    const QSignalBlocker block(box);
    box->insertItem(static_cast<int>(index), QString::fromStdString(DisplayTextAt(index)));
    // SelectedIndex still holds the value from before the insert, so the shift is worked out here:
    // with 0 selected, an insert at 0 shows 1. Setting it each time also undoes Qt's own choice of
    // the first row added to an empty box.
    box->setCurrentIndex(SelectedIndex() >= static_cast<int>(index) ? SelectedIndex() + 1 : SelectedIndex());
}

void ComboBox::OnItemRemoved(size_t index) {
    auto* box = static_cast<QComboBox*>(Widget());
    const QSignalBlocker block(box);
    // Qt may pick another current row by itself when the current one goes; RemoveItem then stores
    // the selection, and OnSelectionShown sets the row to match.
    box->removeItem(static_cast<int>(index));
}

void ComboBox::OnItemsCleared() {
    auto* box = static_cast<QComboBox*>(Widget());
    const QSignalBlocker block(box);
    box->clear();
}

void ComboBox::OnSelectionShown(int, int newIndex) {
    auto* box = static_cast<QComboBox*>(Widget());
    const QSignalBlocker block(box);
    box->setCurrentIndex(newIndex);
}

void ComboBox::OnPropertyChanged(const DependencyPropertyChangedEventArgs& args) {
    if (args.Property == PlaceholderTextProperty()) {
        static_cast<QComboBox*>(Widget())->setPlaceholderText(QString::fromStdString(PlaceholderText()));
    } else if (args.Property == IsEnabledProperty()) {
        Widget()->setEnabled(IsEnabled());
    }
    Selector::OnPropertyChanged(args);
}

} // namespace Platform::Xaml
