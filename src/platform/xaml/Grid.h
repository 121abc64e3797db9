#pragma once

#include "platform/xaml/GridLength.h"
#include "platform/xaml/Panel.h"

#include <vector>

namespace Platform::Xaml {

// Children in the cells of rows and columns. A row or column is fixed in pixels, as large
// as its content (Auto), or a share of what the fixed and Auto ones leave (star). Without
// definitions there is one star row and one star column. A child fills its cell (over
// RowSpan/ColumnSpan cells) unless it has its own Width or Height, which centre it there.
class Grid : public Panel {
public:
    static const DependencyProperty* RowDefinitionsProperty();
    static const DependencyProperty* ColumnDefinitionsProperty();
    static const DependencyProperty* RowProperty();
    static const DependencyProperty* ColumnProperty();
    static const DependencyProperty* RowSpanProperty();
    static const DependencyProperty* ColumnSpanProperty();

    Grid();

    std::vector<RowDefinition> RowDefinitions() const { return Get<std::vector<RowDefinition>>(RowDefinitionsProperty()); }
    void RowDefinitions(std::vector<RowDefinition> value) { SetValue(RowDefinitionsProperty(), std::move(value)); }
    void AddRowDefinition(RowDefinition row);
    std::vector<ColumnDefinition> ColumnDefinitions() const {
        return Get<std::vector<ColumnDefinition>>(ColumnDefinitionsProperty());
    }
    void ColumnDefinitions(std::vector<ColumnDefinition> value) { SetValue(ColumnDefinitionsProperty(), std::move(value)); }
    void AddColumnDefinition(ColumnDefinition column);

    static int GetRow(const FrameworkElement& element) { return element.Get<int>(RowProperty()); }
    static void SetRow(FrameworkElement& element, int value) { element.SetValue(RowProperty(), value); }
    static int GetColumn(const FrameworkElement& element) { return element.Get<int>(ColumnProperty()); }
    static void SetColumn(FrameworkElement& element, int value) { element.SetValue(ColumnProperty(), value); }
    static int GetRowSpan(const FrameworkElement& element) { return element.Get<int>(RowSpanProperty()); }
    static void SetRowSpan(FrameworkElement& element, int value) { element.SetValue(RowSpanProperty(), value); }
    static int GetColumnSpan(const FrameworkElement& element) { return element.Get<int>(ColumnSpanProperty()); }
    static void SetColumnSpan(FrameworkElement& element, int value) { element.SetValue(ColumnSpanProperty(), value); }

protected:
    void PlaceWidget(size_t index, FrameworkElement& child) override;
    void OnPropertyChanged(const DependencyPropertyChangedEventArgs& args) override;
};

} // namespace Platform::Xaml
