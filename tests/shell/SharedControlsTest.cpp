/*
 * Exercises the badge, sparkline, card and page shell by setting their properties and reading the
 * named parts inside them back. Most checks need no window; where layout or real pixels matter,
 * the content goes through Show, which settles it on screen and returns a picture. Application
 * resources are shared by the whole process, so the fixture clears them after each test.
 */
#include "shell/controls/SharedControls.h"

#include "platform/xaml/Application.h"
#include "platform/xaml/LayoutLoader.h"
#include "platform/xaml/Window.h"
#include "platform/xaml/XamlTestKit.h"
#include "support/TempDir.h"
#include "support/VirtualRuntime.h"

#include <QApplication>
#include <QImage>
#include <QWidget>

#include <fstream>

#include <gtest/gtest.h>

namespace {

using namespace TalWinRT;
using namespace Platform::Xaml;

class SharedControlsTest : public ::testing::Test {
protected:
    XamlTest::QtApp app;
    TestKit::VirtualRuntime rt;

    // Without this, the brushes one test inserts would carry over: an Ok dot of #FF010203 would
    // break the table that expects #FF3AAA6E.
    void TearDown() override { Application::Current().Resources().Clear(); }

    static std::string Argb(const SolidColorBrush& brush) { return brush.Color().ToString(); }

    // Puts the content in the window and returns a picture of it, which is also saved under the
    // given name for a person to look at. The grab comes last, after Qt's events, the layout and
    // the runtime's queue have been worked off, so it shows the settled state. Events are
    // processed three times because handling one can post another.
    QImage Show(const std::shared_ptr<FrameworkElement>& content, int width, int height, const std::string& png) {
        window.Content(content);
        window.Widget()->resize(width, height);
        window.Activate();
        for (int i = 0; i < 3; ++i) QApplication::processEvents();
        content->UpdateLayout();
        rt.RunUntilIdle();
        QImage image = window.Widget()->grab().toImage();
        image.save(QString::fromStdString(XamlTest::OutputFile(png).string()));
        return image;
    }

    // Declared after app and rt, so it is built after them and destroyed before them.
    Window window;
};

// The element of that name inside element (each control names its own parts).
FrameworkElement* Part(FrameworkElement& element, const std::string& name) {
    // The search goes depth first and the element itself counts, so with a repeated name the
    // outermost or earliest one wins. The pointer still belongs to the tree, and null means no
    // such name.
    if (element.Name() == name) return &element;
    for (FrameworkElement* child : element.LogicalChildren()) {
        if (auto* found = Part(*child, name)) return found;
    }
    return nullptr;
}

// What a badge shows, as plain text that a table can spell out. Colours are written #AARRGGBB.
struct BadgeLook {
    std::string text, dot, background, border, textColour;
    bool dotShown;
};

// The casts are unchecked, so these parts must exist under these names and keep their types.
// Whether the dot shows is read from the frame around it, not from the dot itself.
BadgeLook LookOf(StatusBadge& badge) {
    auto& border = static_cast<Border&>(*badge.FindName("BadgeBorder"));
    auto& dot = static_cast<Ellipse&>(*badge.FindName("StatusDot"));
    auto& text = static_cast<TextBlock&>(*badge.FindName("StatusTextBlock"));
    return {text.Text(), dot.Fill()->Color().ToString(), border.Background()->Color().ToString(),
            border.BorderBrush()->Color().ToString(), text.Foreground().Color().ToString(),
            badge.FindName("StatusDotFrame")->Visibility() == Visibility::Visible};
}

TEST_F(SharedControlsTest, ABadgeTakesItsToneFromToneOrKindAndItsWordsFromLabelOrTone) {
    struct Case {
        const char* what;
        StatusKind kind;
        std::optional<std::string> tone, label;
        bool showDot;
        BadgeLook look;
    };
    // Each look lists text, dot, background, border, text colour and whether the dot shows. A
    // known tone beats the kind after trimming and ignoring case, so "  INFO " wins over Err. The
    // backgrounds are mostly the dot's colour made translucent: #29E8A93C is #FFE8A93C at alpha
    // 0x29, or 41 of 255, about 16 percent. The dot needs both showDot and a look that has one:
    // Idle hides it although showDot is true, and Pending hides it here because showDot is false.
    const std::vector<Case> cases = {
        {"Warn, nothing else", StatusKind::Warn, {}, {}, true, {"Stale", "#FFE8A93C", "#29E8A93C", "#FFE8A93C", "#FFF0C275", true}},
        {"tone INFO in capitals", StatusKind::Err, "  INFO ", {}, true, {"Info", "#FF6FC6EB", "#216FC6EB", "#FF6FC6EB", "#FF6FC6EB", true}},
        {"unknown tone: Kind's", StatusKind::Ok, "great", {}, true, {"Healthy", "#FF3AAA6E", "#293AAA6E", "#FF3AAA6E", "#FF5FCC8D", true}},
        {"Idle hides the dot", StatusKind::Idle, {}, {}, true, {"Disabled", "#FFB8B8BE", "#FF222227", "#FF4A4A52", "#FFB8B8BE", false}},
        {"label trimmed", StatusKind::Err, {}, "  Offline  ", true, {"Offline", "#FFE8584C", "#29E8584C", "#FFE8584C", "#FFF08A82", true}},
        {"blank label: tone's", StatusKind::Pending, {}, "   ", false, {"Pending", "#FF9D8EDC", "#299D8EDC", "#FF9D8EDC", "#FFBBAFE6", false}},
        {"out-of-range kind", static_cast<StatusKind>(42), {}, {}, true, {"Disabled", "#FFB8B8BE", "#FF222227", "#FF4A4A52", "#FFB8B8BE", false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new badge for each case, so no tone or label is left from the one before.
        StatusBadge badge;
        badge.Kind(c.kind);
        badge.Tone(c.tone);
        badge.Label(c.label);
        badge.ShowDot(c.showDot);
        const auto look = LookOf(badge);
        EXPECT_EQ(look.text, c.look.text);
        EXPECT_EQ(look.dot, c.look.dot);
        EXPECT_EQ(look.background, c.look.background);
        EXPECT_EQ(look.border, c.look.border);
        EXPECT_EQ(look.textColour, c.look.textColour);
        EXPECT_EQ(look.dotShown, c.look.dotShown);
    }
}

TEST_F(SharedControlsTest, BadgeBrushesComeFromTheApplicationThenBuiltInThenGrey) {
    Application::Current().Resources().Insert("StatusBadgeOkDotBrush", SolidColorBrush(Color::FromArgb(0xFF010203)));
    Application::Current().Resources().Insert("StatusBadgeOkTextBrush", std::string("not a brush"));
    EXPECT_EQ(Argb(StatusBadge::GetBrush("StatusBadgeOkDotBrush")), "#FF010203");
    // A resource of the wrong type is passed over, not cast, and the built-in Ok text colour from
    // the table above comes back.
    EXPECT_EQ(Argb(StatusBadge::GetBrush("StatusBadgeOkTextBrush")), "#FF5FCC8D");
    EXPECT_EQ(Argb(StatusBadge::GetBrush("statusbadgeokdotbrush")), "#FF5A5A60"); // names are exact
    EXPECT_EQ(Argb(StatusBadge::GetBrush("Nothing")), "#FF5A5A60");
    // No key at all gives no brush, unlike an unknown key, which gives the grey one.
    EXPECT_EQ(StatusBadge::GetStatusBadgeBrush(std::nullopt), std::nullopt);
}

TEST_F(SharedControlsTest, ASparklineScalesItsPointsToTheCanvas) {
    struct Case {
        const char* what;
        std::optional<std::vector<double>> points;
        PointCollection line, area;
    };
    // On a canvas of 100 by 24 the points spread evenly over the width, and the values map to y
    // from 22 for the smallest to 2 for the largest. For 1 2 3 the middle value lies halfway, at
    // 22 - 0.5 * 20 = 12. The area is the same line closed through the two bottom corners, (100,
    // 24) and (0, 24). Equal values have no range to divide by and stay at 22; fewer than two
    // points draw nothing.
    const std::vector<Case> cases = {
        {"1 2 3", std::vector<double>{1, 2, 3}, {{0, 22}, {50, 12}, {100, 2}}, {{0, 22}, {50, 12}, {100, 2}, {100, 24}, {0, 24}}},
        {"equal values lie at the bottom", std::vector<double>{5, 5}, {{0, 22}, {100, 22}}, {{0, 22}, {100, 22}, {100, 24}, {0, 24}}},
        {"one point", std::vector<double>{1}, {}, {}},
        {"empty", std::vector<double>{}, {}, {}},
        {"absent", std::nullopt, {}, {}},
    };
    auto spark = std::make_shared<Sparkline>();
    auto& canvas = *spark->FindName("PlotCanvas");
    canvas.Width(100);
    canvas.Height(24);
    // Lays the control out first, so that the canvas has its 100 by 24 before any points are
    // scaled to it.
    Show(spark, 100, 24, "sparkline-layout.png");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Without this, the empty cases would also pass on a control that forgets to clear the old
        // line.
        spark->Points(std::vector<double>{9, 9, 9}); // something drawn before
        spark->Points(c.points);
        EXPECT_EQ(static_cast<Polyline&>(*spark->FindName("SparkPath")).Points(), c.line);
        EXPECT_EQ(static_cast<Polygon&>(*spark->FindName("SparkFill")).Points(), c.area);
    }
    // Zero size draws nothing.
    canvas.Width(0);
    spark->UpdateLayout();
    spark->Points(std::vector<double>{1, 2});
    EXPECT_TRUE(static_cast<Polyline&>(*spark->FindName("SparkPath")).Points().empty());
}

TEST_F(SharedControlsTest, BadgeColoursAndTheSparklineShowOnScreen) {
    auto panel = std::make_shared<StackPanel>();
    auto bad = std::make_shared<StatusBadge>();
    bad->Kind(StatusKind::Err);
    // No kind is set, and the checks below expect the looks of Idle: a #FF222227 pill and no dot.
    auto idle = std::make_shared<StatusBadge>();
    auto spark = std::make_shared<Sparkline>();
    spark->FindName("PlotCanvas")->Width(120);
    spark->FindName("PlotCanvas")->Height(40);
    // On 120 by 40 these land at x = 0, 40, 80 and 120, with y = 38 for 0 and 2 for 10. So (40, 2)
    // is a peak, and (80, 39) lies just under a valley.
    spark->Points(std::vector<double>{0, 10, 0, 10});
    panel->Append(bad);
    panel->Append(idle);
    panel->Append(spark);
    const QImage image = Show(panel, 200, 160, "status-badges-and-sparkline.png");

    // Takes a position within the element and reads the colour there from the picture of the whole
    // window, hence the mapping. It relies on one widget pixel being one image pixel.
    auto pixelAt = [&](FrameworkElement& element, int x, int y) {
        const QPoint p = element.Widget()->mapTo(window.Widget(), QPoint(x, y));
        return Color::FromArgb(static_cast<uint32_t>(image.pixel(p))).ToString();
    };
    auto& badDot = *Part(*bad, "StatusDot");
    EXPECT_EQ(pixelAt(badDot, 4, 4), "#FFE8584C");
    // The idle badge's pill is its solid neutral background; its dot is not drawn.
    auto& idleBorder = *Part(*idle, "BadgeBorder");
    auto& badBorder = *Part(*bad, "BadgeBorder");
    // The translucent red pill over the window: pale, not the line's solid red.
    const auto badFill = Color::Parse(pixelAt(badBorder, badBorder.Widget()->width() - 6, badBorder.Widget()->height() / 2));
    ASSERT_TRUE(badFill);
    // Green tells the two apart: the solid red has 0x58, while at alpha 41 of 255 over white it
    // comes to about 14 + 214 = 228, or 0xE4.
    EXPECT_GT(badFill->G, 0xB0) << badFill->ToString();
    EXPECT_EQ(pixelAt(idleBorder, idleBorder.Widget()->width() / 2, 2), "#FF222227");
    EXPECT_FALSE(Part(*idle, "StatusDotFrame")->Widget()->isVisible());
    // The line's peaks touch 2 below the top; the area under a valley is filled down to
    // the bottom, the area above it is not.
    auto& canvas = *Part(*spark, "PlotCanvas");
    EXPECT_EQ(pixelAt(canvas, 40, 2), "#FF6FC6EB");
    EXPECT_NE(pixelAt(canvas, 80, 39), pixelAt(canvas, 80, 1));
}

TEST_F(SharedControlsTest, ALayoutNamesABadgeOnceTheSharedControlsAreRegistered) {
    RegisterSharedControls();
    // Registering a second time must do no harm.
    RegisterSharedControls();
    TestKit::TempDir dir;
    const auto file = dir.Path() / "Badge.xml";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the loader reads it.
    std::ofstream(file) << "<StackPanel xmlns:x=\"x\">\n  <StatusBadge x:Name=\"badge\" Margin=\"0,0,6,0\" />\n</StackPanel>\n";
    std::shared_ptr<StatusBadge> badge;
    // The table ties the x:Name "badge" to the variable, which the loader then fills.
    LayoutLoader::Load(file, LayoutTable{.Fields = {{"badge", LayoutTable::Field(badge)}}});
    ASSERT_NE(badge, nullptr);
    // Margins are given as left, top, right, bottom, so the 6 is the right one.
    EXPECT_EQ(badge->Margin().Right, 6);
    badge->Kind(StatusKind::Ok);
    EXPECT_EQ(LookOf(*badge).text, "Healthy");
}

TEST_F(SharedControlsTest, CardPaddingAndPageShellLeadFollowTheirProperties) {
    struct Case {
        int level;
        double padding;
    };
    Card card;
    // Levels outside 1 to 3 are held to the nearest end: -5 and 0 pad like 1, and 7 pads like 3.
    for (const auto& c : std::vector<Case>{{-5, 12}, {0, 12}, {1, 12}, {2, 16}, {3, 24}, {7, 24}}) {
        card.PaddingLevel(c.level);
        EXPECT_EQ(static_cast<Border&>(*card.FindName("CardBorder")).Padding(), c.padding) << c.level;
    }
    // A card whose level was never set pads like level 2. Each temporary card lives to the end of
    // the full expression, so its part can still be read; a missing part gives 0 and fails the
    // check.
    EXPECT_EQ(Card().FindName("CardBorder") ? static_cast<Border&>(*Card().FindName("CardBorder")).Padding() : 0, 16);

    PageShell shell;
    auto* lead = shell.FindName("HeaderLeadContentPresenter");
    EXPECT_EQ(lead->Visibility(), Visibility::Collapsed);
    shell.HeaderLeadContent(std::make_shared<TextBlock>());
    EXPECT_EQ(lead->Visibility(), Visibility::Visible);
    // Taking the content away must hide the presenter again, not just leave it empty.
    shell.HeaderLeadContent(nullptr);
    EXPECT_EQ(lead->Visibility(), Visibility::Collapsed);
    shell.Title("Connections");
    shell.Breadcrumb("DICOM hub");
    EXPECT_EQ(static_cast<TextBlock&>(*shell.FindName("TitleTextBlock")).Text(), "Connections");
    EXPECT_EQ(static_cast<TextBlock&>(*shell.FindName("BreadcrumbTextBlock")).Text(), "DICOM hub");
}

} // namespace
