#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace Platform::Xaml {

enum class GridUnitType { Auto = 0, Pixel = 1, Star = 2 };

// A row's height or a column's width: a fixed number of pixels, a share of what is left
// ("*", "2*"), or the size of the content ("Auto").
struct GridLength {
    double Value = 1;
    Xaml::GridUnitType GridUnitType = Xaml::GridUnitType::Star;

    static GridLength Auto() { return {1, Xaml::GridUnitType::Auto}; }
    static GridLength Pixels(double value) { return {value, Xaml::GridUnitType::Pixel}; }
    static GridLength Star(double weight = 1) { return {weight, Xaml::GridUnitType::Star}; }
    bool IsAuto() const { return GridUnitType == Xaml::GridUnitType::Auto; }
    bool IsStar() const { return GridUnitType == Xaml::GridUnitType::Star; }
    bool IsAbsolute() const { return GridUnitType == Xaml::GridUnitType::Pixel; }

    // "Auto", "40", "*", "2.5*"; nothing for anything else or a negative size.
    static std::optional<GridLength> Parse(std::string_view text);
    // A comma-separated list of lengths ("Auto,*,40"); nothing when one does not parse.
    static std::optional<std::vector<GridLength>> ParseList(std::string_view text);

    friend bool operator==(const GridLength&, const GridLength&) = default;
};

struct RowDefinition {
    GridLength Height;
    friend bool operator==(const RowDefinition&, const RowDefinition&) = default;
};

struct ColumnDefinition {
    GridLength Width;
    friend bool operator==(const ColumnDefinition&, const ColumnDefinition&) = default;
};

} // namespace Platform::Xaml
