/*
 * Builds the element trees of four controls in code and keeps them in step with their dependency
 * properties. Each constructor first registers the properties, then creates the parts, keeps raw
 * pointers to those it updates later and hands the root to Content, which keeps them alive. A
 * property change reaches the parts either through a callback registered with the property, which
 * reruns an update method, or through OnPropertyChanged, which passes the value on. The update
 * methods read the current property values afresh and return early while their parts are not yet
 * set.
 */
#include "shell/controls/SharedControls.h"

#include "platform/runtime/Text.h"
#include "platform/xaml/Application.h"
#include "platform/xaml/LayoutLoader.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <mutex>

namespace TalWinRT {

void RegisterSharedControls() {
    static std::once_flag once;
    // The flag lets one call through even when several threads race here; if the registration
    // throws, the flag stays unset and the next call tries again.
    std::call_once(once, [] { Platform::Xaml::LayoutLoader::RegisterElementType<StatusBadge>("StatusBadge"); });
}

using namespace Platform::Xaml;
using Platform::Runtime::Text;

namespace {

// Names the element and returns a plain pointer to it. The pointer does not own, so the caller
// must keep its own shared_ptr until the tree holds the element. The cast is unchecked: T must be
// the element's real type.
template <class T>
T* Named(std::shared_ptr<FrameworkElement> element, const std::string& name) {
    element->Name(name);
    return static_cast<T*>(element.get());
}

const std::map<std::string, uint32_t>& BuiltInBrushes() {
    // Filled on the first call and only read afterwards. Six tones times four parts give the 24
    // names.
    static const std::map<std::string, uint32_t> brushes = [] {
        struct Row {
            const char* tone;
            std::array<uint32_t, 4> argb; // dot, background, border, text
        };
        // The tones start with a capital because ResourceName builds its names that way and the
        // lookup is case-sensitive. The top byte is the alpha: 0x29 makes a background about 16%
        // opaque, while Neutral's is fully opaque.
        const Row rows[] = {
            {"Ok", {0xFF3AAA6E, 0x293AAA6E, 0xFF3AAA6E, 0xFF5FCC8D}},
            {"Warn", {0xFFE8A93C, 0x29E8A93C, 0xFFE8A93C, 0xFFF0C275}},
            {"Bad", {0xFFE8584C, 0x29E8584C, 0xFFE8584C, 0xFFF08A82}},
            {"Info", {0xFF6FC6EB, 0x216FC6EB, 0xFF6FC6EB, 0xFF6FC6EB}},
            {"Pending", {0xFF9D8EDC, 0x299D8EDC, 0xFF9D8EDC, 0xFFBBAFE6}},
            {"Neutral", {0xFFB8B8BE, 0xFF222227, 0xFF4A4A52, 0xFFB8B8BE}},
        };
        // The order must match the columns of argb, as both are read with the same index: "Ok"
        // with index 0 gives "StatusBadgeOkDotBrush" = 0xFF3AAA6E.
        const char* suffixes[] = {"DotBrush", "BackgroundBrush", "BorderBrush", "TextBrush"};
        std::map<std::string, uint32_t> all;
        for (const auto& row : rows) {
            for (size_t i = 0; i < 4; ++i) all[std::string("StatusBadge") + row.tone + suffixes[i]] = row.argb[i];
        }
        return all;
    }();
    return brushes;
}

constexpr uint32_t kUnknownBrush = 0xFF5A5A60;

} // namespace

// ---- StatusBadge

const DependencyProperty* StatusBadge::KindProperty() {
    // The static registers the property once, on the first call, and later calls return the same
    // pointer. The callback's cast relies on the property being set on a StatusBadge only.
    static const auto* dp = DependencyProperty::Register<StatusKind>(
        "Kind", "StatusBadge", StatusKind::Idle, [](DependencyObject& o, const auto&) { static_cast<StatusBadge&>(o).UpdateStatus(); });
    return dp;
}
const DependencyProperty* StatusBadge::LabelProperty() {
    static const auto* dp = DependencyProperty::Register<std::optional<std::string>>(
        "Label", "StatusBadge", std::nullopt, [](DependencyObject& o, const auto&) { static_cast<StatusBadge&>(o).UpdateStatus(); });
    return dp;
}
const DependencyProperty* StatusBadge::ToneProperty() {
    static const auto* dp = DependencyProperty::Register<std::optional<std::string>>(
        "Tone", "StatusBadge", std::nullopt, [](DependencyObject& o, const auto&) { static_cast<StatusBadge&>(o).UpdateStatus(); });
    return dp;
}
const DependencyProperty* StatusBadge::ShowDotProperty() {
    static const auto* dp = DependencyProperty::Register<bool>(
        "ShowDot", "StatusBadge", true, [](DependencyObject& o, const auto&) { static_cast<StatusBadge&>(o).UpdateStatus(); });
    return dp;
}

StatusBadge::StatusBadge() {
    // Each accessor registers its property when first called, so all four exist once a badge has
    // been constructed.
    KindProperty(), LabelProperty(), ToneProperty(), ShowDotProperty();
    auto border = std::make_shared<Border>();
    mBadgeBorder = Named<Border>(border, "BadgeBorder");
    border->BorderThickness(1);
    border->CornerRadius(10);
    border->Padding(4);
    auto row = std::make_shared<StackPanel>();
    row->Orientation(Orientation::Horizontal);
    auto frame = std::make_shared<Grid>();
    mStatusDotFrame = Named<Grid>(frame, "StatusDotFrame");
    frame->Width(14);
    frame->Height(14);
    auto dot = std::make_shared<Ellipse>();
    mStatusDot = Named<Ellipse>(dot, "StatusDot");
    dot->Width(8);
    dot->Height(8);
    frame->Append(dot);
    auto text = std::make_shared<TextBlock>();
    mStatusTextBlock = Named<TextBlock>(text, "StatusTextBlock");
    row->Append(frame);
    row->Append(text);
    border->Child(row);
    // From here the tree keeps the parts alive once the local pointers go; putting other content
    // in its place would leave the member pointers dangling.
    Content(border);
    // Paints the defaults: Idle with no tone or label becomes "neutral", so the badge reads
    // "Disabled" and has no dot.
    UpdateStatus();
}

// Only forwards, since the repaint comes from the callbacks registered with the properties.
void StatusBadge::OnPropertyChanged(const DependencyPropertyChangedEventArgs& args) { UserControl::OnPropertyChanged(args); }

// Trims and lower-cases before comparing, so " Warn " gives "warn". A missing tone is treated as
// an empty word, which matches nothing, and the caller then falls back to Kind.
std::optional<std::string> StatusBadge::NormalizeTone(const std::optional<std::string>& tone) {
    const std::string word = Text::ToLowerAscii(Text::Trim(tone.value_or("")));
    for (const char* known : {"ok", "warn", "bad", "info", "pending", "neutral"}) {
        if (word == known) return word;
    }
    return std::nullopt;
}

// Idle and other kinds without a case become "neutral". No kind gives "info"; that tone comes only
// from an explicit Tone.
std::string StatusBadge::ToneFromKind(StatusKind kind) {
    switch (kind) {
    case StatusKind::Ok: return "ok";
    case StatusKind::Warn: return "warn";
    case StatusKind::Err: return "bad";
    case StatusKind::Pending: return "pending";
    default: return "neutral";
    }
}

// Expects a normalized tone; "neutral" and unknown words both end at "Disabled".
std::string StatusBadge::DefaultLabelFromTone(const std::string& tone) {
    if (tone == "ok") return "Healthy";
    if (tone == "warn") return "Stale";
    if (tone == "bad") return "Failed";
    if (tone == "info") return "Info";
    if (tone == "pending") return "Pending";
    return "Disabled";
}

std::string StatusBadge::ResourceName(const std::string& tone, const std::string& suffix) {
    std::string name = tone;
    // Capitalizes the first letter to match the resource names: "ok" and "DotBrush" give
    // "StatusBadgeOkDotBrush". The cast to unsigned char is needed because toupper is undefined
    // for negative char values.
    if (!name.empty()) name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
    return "StatusBadge" + name + suffix;
}

SolidColorBrush StatusBadge::BrushFromArgb(uint32_t argb) { return SolidColorBrush(Color::FromArgb(argb)); }

std::optional<SolidColorBrush> StatusBadge::GetStatusBadgeBrush(const std::optional<std::string>& name) {
    if (!name) return std::nullopt;
    const auto it = BuiltInBrushes().find(*name);
    if (it == BuiltInBrushes().end()) return std::nullopt;
    return BrushFromArgb(it->second);
}

SolidColorBrush StatusBadge::GetBrush(const std::string& name) {
    // The application's resources come first so that they can override a built-in colour. They are
    // looked up on each call, so a replaced brush shows at the badge's next UpdateStatus.
    if (auto brush = Application::Current().Resources().TryLookup<SolidColorBrush>(name)) return *brush;
    if (auto brush = GetStatusBadgeBrush(name)) return *brush;
    return BrushFromArgb(kUnknownBrush);
}

void StatusBadge::UpdateStatus() {
    // Makes an update before the constructor has set all four parts do nothing.
    if (!mBadgeBorder || !mStatusDotFrame || !mStatusDot || !mStatusTextBlock) return;
    // Read outside the try block because the handler needs it too.
    const auto label = Label();
    try {
        // An explicit tone wins: Tone " BAD " with Kind Ok gives "bad", hence the Bad brushes and,
        // without a label, the text "Failed".
        const std::string tone = NormalizeTone(Tone()).value_or(ToneFromKind(Kind()));
        mStatusDot->Fill(GetBrush(ResourceName(tone, "DotBrush")));
        mBadgeBorder->Background(GetBrush(ResourceName(tone, "BackgroundBrush")));
        mBadgeBorder->BorderBrush(GetBrush(ResourceName(tone, "BorderBrush")));
        mStatusTextBlock->Foreground(GetBrush(ResourceName(tone, "TextBrush")));
        // A blank label counts as none. IsBlank has to be true for a missing label, since the
        // other branch dereferences it.
        mStatusTextBlock->Text(Text::IsBlank(label) ? DefaultLabelFromTone(tone) : Text::Trim(*label));
        // A neutral badge hides the dot even when ShowDot is true. Collapsing the 14-wide frame
        // instead of the dot alone frees its space in the row.
        mStatusDotFrame->Visibility(ShowDot() && tone != "neutral" ? Visibility::Visible : Visibility::Collapsed);
    } catch (...) {
        // A badge never shows an error: the label alone, without a dot.
        mStatusTextBlock->Text(Text::IsBlank(label) ? "Status" : Text::Trim(*label));
        // Brushes set before the exception stay as they are.
        mStatusDotFrame->Visibility(Visibility::Collapsed);
    }
}

// ---- Sparkline

const DependencyProperty* Sparkline::PointsProperty() {
    static const auto* dp = DependencyProperty::Register<std::optional<std::vector<double>>>(
        "Points", "Sparkline", std::nullopt, [](DependencyObject& o, const auto&) { static_cast<Sparkline&>(o).Render(); });
    return dp;
}

Sparkline::Sparkline() {
    PointsProperty();
    auto canvas = std::make_shared<Canvas>();
    mPlotCanvas = Named<Canvas>(canvas, "PlotCanvas");
    auto fill = std::make_shared<Polygon>();
    mSparkFill = Named<Polygon>(fill, "SparkFill");
    fill->Fill(SolidColorBrush(Color::FromArgb(0x336FC6EB)));
    auto path = std::make_shared<Polyline>();
    mSparkPath = Named<Polyline>(path, "SparkPath");
    path->Stroke(SolidColorBrush(Color::FromArgb(0xFF6FC6EB)));
    path->StrokeThickness(1.5);
    // The fill goes in first so that the line is drawn on top of it.
    canvas->Append(fill);
    canvas->Append(path);
    Content(canvas);
    // Before layout the canvas has an actual size of zero and Render draws nothing, so it runs
    // again on loading and on every size change.
    AddLoaded([](FrameworkElement& self) { static_cast<Sparkline&>(self).Render(); });
    // The handler holds a bare this, so the canvas must not outlive the control.
    canvas->AddSizeChanged([this](FrameworkElement&, const SizeChangedEventArgs&) { Render(); });
}

void Sparkline::OnPropertyChanged(const DependencyPropertyChangedEventArgs& args) { UserControl::OnPropertyChanged(args); }

void Sparkline::Render() {
    if (!mPlotCanvas || !mSparkFill || !mSparkPath) return;
    const auto points = Points();
    const double width = mPlotCanvas->ActualWidth();
    const double height = mPlotCanvas->ActualHeight();
    // The shapes draw in the canvas's coordinates, so they take its whole area.
    for (FrameworkElement* shape : {static_cast<FrameworkElement*>(mSparkFill), static_cast<FrameworkElement*>(mSparkPath)}) {
        shape->Width(std::max(0.0, width));
        shape->Height(std::max(0.0, height));
    }
    // One point makes no line and would make step divide by zero. The old shapes are cleared so
    // that no stale chart remains.
    if (!points || points->size() < 2 || width <= 0 || height <= 0) {
        mSparkFill->Points({});
        mSparkPath->Points({});
        return;
    }
    const auto [lo, hi] = std::minmax_element(points->begin(), points->end());
    const double min = *lo;
    double range = *hi - min;
    // Avoids dividing by zero for a flat series; its points then all lie on the bottom line of the
    // plot.
    if (std::abs(range) < 0.001) range = 1;
    // Leaves 2 units free above and below so that the 1.5 thick stroke is not cut off at the
    // extremes; the minimum of 1 keeps the scale positive on a very low canvas.
    const double h = std::max(1.0, height - 4);
    const double step = width / static_cast<double>(points->size() - 1);
    PointCollection line;
    line.reserve(points->size());
    for (size_t i = 0; i < points->size(); ++i) {
        // Canvas y grows downwards, hence the 1 minus. With width 100, height 24 and points 0, 5,
        // 10, step is 50 and h is 20, giving (0,22), (50,12), (100,2).
        line.push_back({static_cast<double>(i) * step, (1 - ((*points)[i] - min) / range) * h + 2});
    }
    // Copied before line is moved away below. The two bottom corners, (100,24) and (0,24) in that
    // example, close the area under the line.
    PointCollection area = line;
    area.push_back({width, height});
    area.push_back({0, height});
    mSparkPath->Points(std::move(line));
    mSparkFill->Points(std::move(area));
}

// ---- PageShell

namespace {
// Wraps a parameterless update method as a property callback that runs on the object whose
// property changed. Owner must be that object's real type, as the cast is unchecked.
template <class Owner>
PropertyChangedCallback Calls(void (Owner::*update)()) {
    return [update](DependencyObject& o, const DependencyPropertyChangedEventArgs&) { (static_cast<Owner&>(o).*update)(); };
}
} // namespace

const DependencyProperty* PageShell::TitleProperty() {
    static const auto* dp = DependencyProperty::Register<std::string>("Title", "PageShell", {});
    return dp;
}
const DependencyProperty* PageShell::SubtitleProperty() {
    static const auto* dp = DependencyProperty::Register<std::string>("Subtitle", "PageShell", {});
    return dp;
}
const DependencyProperty* PageShell::BreadcrumbProperty() {
    static const auto* dp = DependencyProperty::Register<std::string>("Breadcrumb", "PageShell", {});
    return dp;
}
const DependencyProperty* PageShell::HeaderLeadContentProperty() {
    // A change has two effects: this callback sets the presenter's visibility, and
    // OnPropertyChanged hands it the content.
    static const auto* dp = DependencyProperty::Register<Element>("HeaderLeadContent", "PageShell", nullptr,
                                                                  Calls(&PageShell::UpdateHeaderLeadContentVisibility));
    return dp;
}
const DependencyProperty* PageShell::ActionsContentProperty() {
    static const auto* dp = DependencyProperty::Register<Element>("ActionsContent", "PageShell", nullptr);
    return dp;
}
const DependencyProperty* PageShell::BodyContentProperty() {
    static const auto* dp = DependencyProperty::Register<Element>("BodyContent", "PageShell", nullptr);
    return dp;
}

PageShell::PageShell() {
    TitleProperty(), SubtitleProperty(), BreadcrumbProperty(), HeaderLeadContentProperty(), ActionsContentProperty(),
        BodyContentProperty();
    auto root = std::make_shared<Grid>();
    root->Name("Root");
    // The header row takes the height of its content and the body row takes all the rest.
    root->AddRowDefinition(RowDefinition{GridLength::Auto()});
    root->AddRowDefinition(RowDefinition{GridLength::Star(1)});
    auto header = std::make_shared<StackPanel>();
    header->Orientation(Orientation::Horizontal);
    auto lead = std::make_shared<ContentPresenter>();
    mHeaderLead = Named<ContentPresenter>(lead, "HeaderLeadContentPresenter");
    auto texts = std::make_shared<StackPanel>();
    auto breadcrumb = std::make_shared<TextBlock>();
    mBreadcrumb = Named<TextBlock>(breadcrumb, "BreadcrumbTextBlock");
    auto title = std::make_shared<TextBlock>();
    mTitle = Named<TextBlock>(title, "TitleTextBlock");
    title->FontSize(24);
    auto subtitle = std::make_shared<TextBlock>();
    mSubtitle = Named<TextBlock>(subtitle, "SubtitleTextBlock");
    texts->Append(breadcrumb);
    texts->Append(title);
    texts->Append(subtitle);
    auto actions = std::make_shared<ContentPresenter>();
    mActions = actions.get();
    header->Append(lead);
    header->Append(texts);
    header->Append(actions);
    auto body = std::make_shared<ContentPresenter>();
    mBody = body.get();
    // The header needs no such call, as row 0 is the default.
    Grid::SetRow(*body, 1);
    root->Append(header);
    root->Append(body);
    Content(root);
    // There is no lead content yet, so this collapses its presenter from the start.
    UpdateHeaderLeadContentVisibility();
}

void PageShell::OnPropertyChanged(const DependencyPropertyChangedEventArgs& args) {
    // Comparing pointers is enough because each accessor returns the same static pointer every
    // time.
    if (args.Property == TitleProperty()) {
        mTitle->Text(Title());
    } else if (args.Property == SubtitleProperty()) {
        mSubtitle->Text(Subtitle());
    } else if (args.Property == BreadcrumbProperty()) {
        mBreadcrumb->Text(Breadcrumb());
    } else if (args.Property == HeaderLeadContentProperty()) {
        mHeaderLead->Content(HeaderLeadContent());
    } else if (args.Property == ActionsContentProperty()) {
        mActions->Content(ActionsContent());
    } else if (args.Property == BodyContentProperty()) {
        mBody->Content(BodyContent());
    }
    // Runs for every property, including those not handled above.
    UserControl::OnPropertyChanged(args);
}

void PageShell::UpdateHeaderLeadContentVisibility() {
    if (!mHeaderLead) return;
    // Collapsed rather than left empty, so that the presenter takes no room before the texts.
    mHeaderLead->Visibility(HeaderLeadContent() ? Visibility::Visible : Visibility::Collapsed);
}

// ---- Card

const DependencyProperty* Card::CardContentProperty() {
    static const auto* dp = DependencyProperty::Register<std::shared_ptr<FrameworkElement>>("CardContent", "Card", nullptr);
    return dp;
}
const DependencyProperty* Card::PaddingLevelProperty() {
    // The default level 2 pads by 16; changes go straight to UpdatePadding and need no branch in
    // OnPropertyChanged.
    static const auto* dp = DependencyProperty::Register<int>("PaddingLevel", "Card", 2, Calls(&Card::UpdatePadding));
    return dp;
}

Card::Card() {
    CardContentProperty(), PaddingLevelProperty();
    auto root = std::make_shared<Grid>();
    root->Name("Root");
    auto border = std::make_shared<Border>();
    mCardBorder = Named<Border>(border, "CardBorder");
    border->BorderThickness(1);
    border->CornerRadius(8);
    border->BorderBrush(SolidColorBrush(Color::FromArgb(0xFF4A4A52)));
    auto presenter = std::make_shared<ContentPresenter>();
    mCardContentPresenter = Named<ContentPresenter>(presenter, "CardContentPresenter");
    border->Child(presenter);
    root->Append(border);
    Content(root);
    // Applies the default level, since no change callback has run for it.
    UpdatePadding();
}

void Card::OnPropertyChanged(const DependencyPropertyChangedEventArgs& args) {
    // Hands new content to the presenter inside the border, so the card's own frame stays in
    // place; a null CardContent is passed on as well.
    if (args.Property == CardContentProperty() && mCardContentPresenter) mCardContentPresenter->Content(CardContent());
    UserControl::OnPropertyChanged(args);
}

void Card::UpdatePadding() {
    if (!mCardBorder) return;
    const int level = PaddingLevel();
    // Zero and negative levels fall under the smallest padding, and there is no upper limit to
    // check.
    mCardBorder->Padding(level <= 1 ? 12 : level == 2 ? 16 : 24);
}

} // namespace TalWinRT
