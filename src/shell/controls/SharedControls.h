#pragma once

#include "model/StatusKind.h"
#include "platform/xaml/Border.h"
#include "platform/xaml/Canvas.h"
#include "platform/xaml/ContentPresenter.h"
#include "platform/xaml/Ellipse.h"
#include "platform/xaml/Grid.h"
#include "platform/xaml/Polyline.h"
#include "platform/xaml/SolidColorBrush.h"
#include "platform/xaml/StackPanel.h"
#include "platform/xaml/TextBlock.h"
#include "platform/xaml/UserControl.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace TalWinRT {

// Makes the shared controls that layouts name (StatusBadge) known to the layout loader.
// Called once at start-up, before the first layout loads; calling it again does nothing.
void RegisterSharedControls();

// A coloured pill with a dot and a text showing the status of a connection, service or
// rule. An explicit Tone ("ok", "warn", "bad", "info", "pending", "neutral", any case and
// blanks) wins over Kind; colours come from the application's resources
// ("StatusBadge" + tone + part) or the built-in ones.
class StatusBadge : public Platform::Xaml::UserControl {
public:
    static const Platform::Xaml::DependencyProperty* KindProperty();
    static const Platform::Xaml::DependencyProperty* LabelProperty();
    static const Platform::Xaml::DependencyProperty* ToneProperty();
    static const Platform::Xaml::DependencyProperty* ShowDotProperty();

    StatusBadge();

    StatusKind Kind() const { return Get<StatusKind>(KindProperty()); }
    void Kind(StatusKind value) { SetValue(KindProperty(), value); }
    std::optional<std::string> Label() const { return Get<std::optional<std::string>>(LabelProperty()); }
    void Label(std::optional<std::string> value) { SetValue(LabelProperty(), std::move(value)); }
    std::optional<std::string> Tone() const { return Get<std::optional<std::string>>(ToneProperty()); }
    void Tone(std::optional<std::string> value) { SetValue(ToneProperty(), std::move(value)); }
    bool ShowDot() const { return Get<bool>(ShowDotProperty()); }
    void ShowDot(bool value) { SetValue(ShowDotProperty(), value); }

    // The tone word, or none for anything else.
    static std::optional<std::string> NormalizeTone(const std::optional<std::string>& tone);
    static std::string ToneFromKind(StatusKind kind);
    static std::string DefaultLabelFromTone(const std::string& tone);
    static std::string ResourceName(const std::string& tone, const std::string& suffix);
    // The application's brush under name, else the built-in colour, else #FF5A5A60.
    static Platform::Xaml::SolidColorBrush GetBrush(const std::string& name);
    // The built-in colour of one of the 24 names (exact case), else none.
    static std::optional<Platform::Xaml::SolidColorBrush> GetStatusBadgeBrush(const std::optional<std::string>& name);
    static Platform::Xaml::SolidColorBrush BrushFromArgb(uint32_t argb);

    void UpdateStatus();

protected:
    void OnPropertyChanged(const Platform::Xaml::DependencyPropertyChangedEventArgs& args) override;

private:
    Platform::Xaml::Border* mBadgeBorder = nullptr;
    Platform::Xaml::Grid* mStatusDotFrame = nullptr;
    Platform::Xaml::Ellipse* mStatusDot = nullptr;
    Platform::Xaml::TextBlock* mStatusTextBlock = nullptr;
};

// A small line chart of Points with the area under it filled, scaled to PlotCanvas.
class Sparkline : public Platform::Xaml::UserControl {
public:
    static const Platform::Xaml::DependencyProperty* PointsProperty();

    Sparkline();

    std::optional<std::vector<double>> Points() const { return Get<std::optional<std::vector<double>>>(PointsProperty()); }
    void Points(std::optional<std::vector<double>> value) { SetValue(PointsProperty(), std::move(value)); }

    void Render();

protected:
    void OnPropertyChanged(const Platform::Xaml::DependencyPropertyChangedEventArgs& args) override;

private:
    Platform::Xaml::Canvas* mPlotCanvas = nullptr;
    Platform::Xaml::Polygon* mSparkFill = nullptr;
    Platform::Xaml::Polyline* mSparkPath = nullptr;
};

// A page frame: a header (lead content, breadcrumb, title, subtitle, actions) over a body.
class PageShell : public Platform::Xaml::UserControl {
public:
    using Element = std::shared_ptr<Platform::Xaml::FrameworkElement>;
    static const Platform::Xaml::DependencyProperty* TitleProperty();
    static const Platform::Xaml::DependencyProperty* SubtitleProperty();
    static const Platform::Xaml::DependencyProperty* BreadcrumbProperty();
    static const Platform::Xaml::DependencyProperty* HeaderLeadContentProperty();
    static const Platform::Xaml::DependencyProperty* ActionsContentProperty();
    static const Platform::Xaml::DependencyProperty* BodyContentProperty();

    PageShell();

    std::string Title() const { return Get<std::string>(TitleProperty()); }
    void Title(const std::string& value) { SetValue(TitleProperty(), value); }
    std::string Subtitle() const { return Get<std::string>(SubtitleProperty()); }
    void Subtitle(const std::string& value) { SetValue(SubtitleProperty(), value); }
    std::string Breadcrumb() const { return Get<std::string>(BreadcrumbProperty()); }
    void Breadcrumb(const std::string& value) { SetValue(BreadcrumbProperty(), value); }
    Element HeaderLeadContent() const { return Get<Element>(HeaderLeadContentProperty()); }
    void HeaderLeadContent(Element value) { SetValue(HeaderLeadContentProperty(), std::move(value)); }
    Element ActionsContent() const { return Get<Element>(ActionsContentProperty()); }
    void ActionsContent(Element value) { SetValue(ActionsContentProperty(), std::move(value)); }
    Element BodyContent() const { return Get<Element>(BodyContentProperty()); }
    void BodyContent(Element value) { SetValue(BodyContentProperty(), std::move(value)); }

    void UpdateHeaderLeadContentVisibility();

protected:
    void OnPropertyChanged(const Platform::Xaml::DependencyPropertyChangedEventArgs& args) override;

private:
    Platform::Xaml::ContentPresenter* mHeaderLead = nullptr;
    Platform::Xaml::ContentPresenter* mActions = nullptr;
    Platform::Xaml::ContentPresenter* mBody = nullptr;
    Platform::Xaml::TextBlock* mBreadcrumb = nullptr;
    Platform::Xaml::TextBlock* mTitle = nullptr;
    Platform::Xaml::TextBlock* mSubtitle = nullptr;
};

// A bordered content card; PaddingLevel 1 or less, 2, 3 or more pads 12, 16 or 24.
class Card : public Platform::Xaml::UserControl {
public:
    static const Platform::Xaml::DependencyProperty* CardContentProperty();
    static const Platform::Xaml::DependencyProperty* PaddingLevelProperty();

    Card();

    std::shared_ptr<Platform::Xaml::FrameworkElement> CardContent() const {
        return Get<std::shared_ptr<Platform::Xaml::FrameworkElement>>(CardContentProperty());
    }
    void CardContent(std::shared_ptr<Platform::Xaml::FrameworkElement> value) { SetValue(CardContentProperty(), std::move(value)); }
    int PaddingLevel() const { return Get<int>(PaddingLevelProperty()); }
    void PaddingLevel(int value) { SetValue(PaddingLevelProperty(), value); }

    void UpdatePadding();

protected:
    void OnPropertyChanged(const Platform::Xaml::DependencyPropertyChangedEventArgs& args) override;

private:
    Platform::Xaml::Border* mCardBorder = nullptr;
    Platform::Xaml::ContentPresenter* mCardContentPresenter = nullptr;
};

} // namespace TalWinRT
