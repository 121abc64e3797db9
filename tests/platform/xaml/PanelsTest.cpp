/*
 * Lays out and paints panels in a real window, then checks them by pixel colour, widget geometry
 * and hit tests. Most layout tests go through Render, which shows the content, lets layout and
 * queued work settle, and returns the painted image. Other tests need no window and cover resource
 * lookup and the order of precedence between local values, styles and defaults. The last one puts
 * a layer over other content and asks Qt which widget lies under a point as the layer's content
 * changes.
 */
#include "platform/xaml/Application.h"
#include "platform/xaml/Border.h"
#include "platform/xaml/Canvas.h"
#include "platform/xaml/Grid.h"
#include "platform/xaml/LayoutLoader.h"
#include "platform/xaml/Ellipse.h"
#include "platform/xaml/Line.h"
#include "platform/xaml/PointerPassThrough.h"
#include "platform/xaml/Rectangle.h"
#include "platform/xaml/SolidColorBrush.h"
#include "platform/xaml/Style.h"
#include "platform/xaml/TextBlock.h"
#include "platform/xaml/UserControl.h"
#include "platform/xaml/Window.h"

#include "XamlTestKit.h"
#include "support/SourceTree.h"
#include "support/VirtualRuntime.h"

#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QWidget>

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace Platform::Xaml;

// Table passes on these members to be filled, so the page must exist before the load and stay in
// place.
struct PanelsPage {
    std::shared_ptr<Rectangle> styled;
    std::shared_ptr<Rectangle> local;
    std::shared_ptr<Canvas> canvas;
    std::shared_ptr<Ellipse> dot;
    LayoutTable Table() {
        return LayoutTable{.Fields = {{"styled", LayoutTable::Field(styled)},
                                      {"local", LayoutTable::Field(local)},
                                      {"canvas", LayoutTable::Field(canvas)},
                                      {"dot", LayoutTable::Field(dot)}}};
    }
};

class PanelsTest : public ::testing::Test {
protected:
    // Shows the content in a window of that size and returns what it painted.
    QImage Render(const std::shared_ptr<FrameworkElement>& content, int width, int height, const std::string& png) {
        // A test can call this again with the same content, to see a change or another window
        // size.
        window.Content(content);
        window.Widget()->resize(width, height);
        window.Activate();
        // One round of layout can post the next, so several are processed before the final
        // UpdateLayout. The runtime goes last, to run what the layout has queued by then.
        for (int i = 0; i < 3; ++i) QApplication::processEvents();
        content->UpdateLayout();
        rt.RunUntilIdle();
        QImage image = window.Widget()->grab().toImage();
        // The saved picture is there for a person to look at; no check depends on it.
        image.save(QString::fromStdString(XamlTest::OutputFile(png).string()));
        return image;
    }
    // Gives the colour as "#AARRGGBB", alpha first. The coordinates are image pixels, which equal
    // widget coordinates only at a device pixel ratio of 1, and they must lie inside the image.
    static std::string At(const QImage& image, int x, int y) {
        return Color::FromArgb(static_cast<uint32_t>(image.pixel(x, y))).ToString();
    }

    // The window is declared last and so destroyed first, while the application and the runtime
    // are still there.
    XamlTest::QtApp app;
    TestKit::VirtualRuntime rt;
    Window window;
};

TEST_F(PanelsTest, GridRowsAndColumnsShareTheRoomAndStylesYieldToLocalValues) {
    // Must be in place before the load, because a layout that names a resource nobody has fails to
    // load.
    Application::Current().Resources().Insert("AppYellow", SolidColorBrush(Color::FromArgb(0xFFFFD700)));
    PanelsPage page;
    const auto root = LayoutLoader::Load(TestKit::SourceDir() / "tests/platform/xaml/layouts/Panels.xml", page.Table());
    const QImage image = Render(root, 400, 340, "grid-panels.png");

    // 40 px, then 300 px split one share to two: rows at 40..140 and 140..340.
    struct Probe {
        const char* what;
        int x, y;
        const char* color;
    };
    // Several points sit right at an edge: y 39 is the last pixel row of the 40 pixel header and y
    // 139 the last of the row from 40 to 140. A share rounded wrongly by one pixel would show
    // there.
    const std::vector<Probe> probes = {
        {"spanned header", 350, 20, "#FF007ACC"},
        {"header's last row", 10, 39, "#FF007ACC"},
        {"styled rectangle", 50, 41, "#FFCC0000"},
        {"styled rectangle's last row", 99, 139, "#FFCC0000"},
        {"local value over the style", 101, 90, "#FF00AA00"},
        {"border line", 1, 200, "#FF000000"},
        {"border inside, the application's resource", 50, 240, "#FFFFD700"},
        {"canvas is see-through", 105, 145, "#FFFFFFFF"},
        {"ellipse at Canvas.Left/Top", 180, 190, "#FF8000FF"},
        {"canvas corner", 399, 339, "#FFFFFFFF"},
    };
    for (const auto& p : probes) EXPECT_EQ(At(image, p.x, p.y), p.color) << p.what;
    EXPECT_EQ(page.styled->ActualHeight(), 100);
    EXPECT_EQ(page.canvas->ActualHeight(), 200);
    EXPECT_EQ(page.dot->ActualWidth(), 60);

    // Moving a child by its attached values lays the panel out again.
    Grid::SetRow(*page.local, 2);
    Canvas::SetLeft(*page.dot, 0);
    const QImage moved = Render(root, 400, 340, "grid-panels-moved.png");
    EXPECT_EQ(At(moved, 300, 300), "#FF00AA00");
    // The point where the ellipse was; with the ellipse moved to the left, the rectangle now in
    // that row shows here.
    EXPECT_EQ(At(moved, 180, 190), "#FF00AA00");
}

TEST_F(PanelsTest, AutoRowsTakeTheirContentAndFixedSizesCentreInTheirCell) {
    auto grid = std::make_shared<Grid>();
    grid->RowDefinitions({RowDefinition{GridLength::Auto()}, RowDefinition{GridLength::Star()}});
    // Three shares to one: a width of 400 gives 300 and 100.
    grid->ColumnDefinitions({ColumnDefinition{GridLength::Star(3)}, ColumnDefinition{GridLength::Star(1)}});
    auto top = std::make_shared<Rectangle>();
    // Has a height but no width, so it sets the Auto row to 30 and fills its column's 300 pixels.
    top->Height(30);
    top->Fill(SolidColorBrush(Colors::Red));
    auto box = std::make_shared<Border>();
    box->Width(20);
    box->Height(20);
    box->Background(SolidColorBrush(Colors::Blue));
    auto holder = std::make_shared<UserControl>();
    auto label = std::make_shared<TextBlock>();
    label->Text("x");
    holder->Content(label);
    grid->Append(top);
    grid->Append(box);
    grid->Append(holder);
    // The cells are assigned after the children were appended, so the grid has to notice attached
    // values that change on a child it already holds.
    Grid::SetRow(*box, 1);
    Grid::SetColumn(*box, 1);
    Grid::SetRow(*holder, 1);
    Grid::SetColumn(*holder, 7); // past the last column: the last one
    std::vector<Size> sizes;
    // Added before the first Render, so the first size is recorded as well. The handler writes to
    // a local vector that must live as long as the element can still be laid out.
    top->AddSizeChanged([&sizes](FrameworkElement&, const SizeChangedEventArgs& e) { sizes.push_back(e.NewSize); });
    const QImage image = Render(grid, 400, 230, "grid-auto.png");
    // Stops the test here if no event came, since back() on an empty vector is undefined.
    ASSERT_FALSE(sizes.empty());
    EXPECT_EQ(sizes.back(), (Size{300, 30}));
    EXPECT_EQ(top->ActualHeight(), 30);
    EXPECT_EQ(top->ActualWidth(), 300);
    EXPECT_EQ(At(image, 150, 15), "#FFFF0000");
    // Column 2 is 300..400, row 2 is 30..230: the 20 px box sits in the middle.
    EXPECT_EQ(box->Widget()->geometry(), QRect(340, 120, 20, 20));
    EXPECT_EQ(At(image, 350, 130), "#FF0000FF");
    // Without a size of its own the control fills the whole cell, in the last column although it
    // asked for column 7.
    EXPECT_EQ(holder->Widget()->geometry(), QRect(300, 30, 100, 200));
    EXPECT_EQ(label->Parent(), holder.get());

    Render(grid, 200, 230, "grid-auto-narrow.png");
    EXPECT_EQ(sizes.back(), (Size{150, 30})) << "a narrower window makes the star columns narrower";
}

TEST_F(PanelsTest, ApplicationResourcesGiveNoneWhenMissingOrOfAnotherType) {
    auto& resources = Application::Current().Resources();
    resources.Insert("Accent", SolidColorBrush(Colors::Blue));
    EXPECT_EQ(resources.TryLookup<SolidColorBrush>("Accent"), SolidColorBrush(Colors::Blue));
    // A wrong type is answered like a missing key, with no value, and does not throw.
    EXPECT_EQ(resources.TryLookup<std::string>("Accent"), std::nullopt);
    EXPECT_EQ(resources.TryLookup<SolidColorBrush>("Missing"), std::nullopt);

    Border border;
    border.Resources().Insert("Accent", std::string("own"));
    auto child = std::make_shared<TextBlock>();
    // The lookup climbs from the child through its parents to the application, so the child must
    // be attached first.
    border.Child(child);
    // The two entries share a key but differ in type, so the cast also proves which of them was
    // found.
    EXPECT_EQ(std::any_cast<std::string>(child->FindResource("Accent")), "own") << "the nearest resource wins";
    border.Resources().Remove("Accent");
    EXPECT_EQ(std::any_cast<SolidColorBrush>(child->FindResource("Accent")), SolidColorBrush(Colors::Blue));
    EXPECT_FALSE(child->FindResource("Missing").has_value());
    // Takes out what this test put into the application's resources, so the entry does not stay
    // behind.
    resources.Remove("Accent");
}

TEST_F(PanelsTest, AStyleAppliesOnlyToItsTargetType) {
    // The predicate returns a pointer, which counts as true when the element is a Shape or derives
    // from it. The string only names the type.
    auto style = std::make_shared<Style>("Shape", [](const FrameworkElement& e) { return dynamic_cast<const Shape*>(&e); });
    style->AddSetter(Shape::StrokeThicknessProperty(), 3.0);
    // The property holds a double and std::any never converts, so the int 3 is refused, and
    // already when the setter is added, not when the style is applied.
    EXPECT_THROW(style->AddSetter(Shape::StrokeThicknessProperty(), 3), std::invalid_argument);
    Ellipse ellipse;
    ellipse.Style(style);
    EXPECT_EQ(ellipse.StrokeThickness(), 3.0);
    TextBlock text;
    EXPECT_THROW(text.Style(style), std::invalid_argument);
}

// A style's values sit below the element's own: a local value wins whenever it is set,
// clearing it brings the style's back, and the next style takes the previous one's away.
TEST_F(PanelsTest, AStylesValuesYieldToLocalValuesAndLeaveWithTheStyle) {
    const auto shapeStyle = [](std::vector<std::pair<const DependencyProperty*, std::any>> setters) {
        auto style = std::make_shared<Style>("Shape", [](const FrameworkElement& e) { return dynamic_cast<const Shape*>(&e); });
        for (auto& [dp, value] : setters) style->AddSetter(dp, value);
        return style;
    };
    const auto thick = shapeStyle({{Shape::StrokeThicknessProperty(), 3.0}, {FrameworkElement::WidthProperty(), 40.0}});
    const auto wide = shapeStyle({{FrameworkElement::WidthProperty(), 80.0}});
    // Read from the property itself, so the test holds if the default changes.
    const double defaultThickness = std::any_cast<double>(Shape::StrokeThicknessProperty()->Metadata().DefaultValue);
    Ellipse ellipse;
    std::vector<double> widths;
    // Records the effective width at each reported change. It is added before any value is set, so
    // the count at the end covers the whole test.
    ellipse.AddPropertyChangedHandler([&](const DependencyProperty* dp) {
        if (dp == FrameworkElement::WidthProperty()) widths.push_back(ellipse.Width());
    });
    ellipse.StrokeThickness(1.0);
    ellipse.Style(thick);
    EXPECT_EQ(ellipse.StrokeThickness(), 1.0) << "set before the style, still the element's";
    EXPECT_EQ(ellipse.Width(), 40.0);
    // A width that comes from a style must not pass for a local value, or a later style could not
    // replace it.
    EXPECT_FALSE(ellipse.HasLocalValue(FrameworkElement::WidthProperty()));
    ellipse.ClearValue(Shape::StrokeThicknessProperty());
    EXPECT_EQ(ellipse.StrokeThickness(), 3.0);
    ellipse.Width(10.0);
    // From here the local 10 hides the style's width, so changing from 40 to 80 in the next line
    // reports no change of Width.
    ellipse.Style(wide);
    EXPECT_EQ(ellipse.Width(), 10.0) << "a local value also wins over a later style";
    EXPECT_EQ(ellipse.StrokeThickness(), defaultThickness) << "the previous style's value left with it";
    ellipse.ClearValue(FrameworkElement::WidthProperty());
    EXPECT_EQ(ellipse.Width(), 80.0);
    ellipse.Style(nullptr);
    // Without a style or a local value the width falls back to its default, NaN for Auto. NaN is
    // not equal even to itself, so it needs isnan, and the recorded widths are compared by count.
    EXPECT_TRUE(std::isnan(ellipse.Width()));
    EXPECT_EQ(widths.size(), 4u) << "40, 10, 80, then Auto: one change each";
}

// A layer over other content takes the pointer only where something on it paints: bare
// panels, nested or hidden, let it through to what lies beneath, at any depth and as the
// layer's content changes.
TEST_F(PanelsTest, ALayerTakesThePointerOnlyWhereItsContentPaints) {
    auto root = std::make_shared<Grid>();
    auto beneath = std::make_shared<Border>();
    beneath->Background(SolidColorBrush(Color{0xFF, 0x20, 0x20, 0x20}));
    root->Append(beneath);
    auto layer = std::make_shared<Grid>();
    root->Append(layer);
    // Applied while the layer is still empty, so content added later has to be taken into account
    // as it comes.
    PointerPassThrough::Apply(*layer);
    auto container = std::make_shared<Grid>();
    layer->Append(container);
    Render(root, 200, 100, "layer-bare.png");
    // Needed after every change below: a hit test before the layout has settled would still answer
    // for the old state.
    auto settle = [&] {
        for (int i = 0; i < 3; ++i) QApplication::processEvents();
        root->UpdateLayout();
    };
    const QPoint left(20, 50), right(180, 50);
    // childAt gives the innermost visible child and expects window coordinates, so the point is
    // mapped from the root first.
    auto hit = [&](QPoint at) { return window.Widget()->childAt(root->Widget()->mapTo(window.Widget(), at)); };
    // True for descendants only; the layer's own widget does not count as its ancestor.
    auto onLayer = [&](QPoint at) { return layer->Widget()->isAncestorOf(hit(at)); };
    EXPECT_EQ(hit(left), beneath->Widget()) << "a shown but bare container";

    // A band that paints, on the left only, under a bare panel of its own.
    auto band = std::make_shared<Grid>();
    // Of 200 pixels the first column takes 60 and the second the other 140. The point at x 20
    // falls on the painted part and the one at 180 on the bare rest.
    band->ColumnDefinitions({ColumnDefinition{GridLength::Pixels(60)}, ColumnDefinition{GridLength::Star(1)}});
    auto paint = std::make_shared<Border>();
    paint->Background(SolidColorBrush(Color{0xFF, 0xFF, 0x00, 0x00}));
    band->Append(paint);
    container->Append(band);
    settle();
    EXPECT_EQ(hit(left), paint->Widget());
    EXPECT_EQ(hit(right), beneath->Widget()) << "beside the band";

    paint->Visibility(Visibility::Collapsed);
    settle();
    EXPECT_EQ(hit(left), beneath->Widget()) << "a collapsed band";

    // A panel's own background paints; turned off again, it no longer does.
    container->Background(SolidColorBrush(Color{0xFF, 0x00, 0x00, 0xFF}));
    settle();
    // Asks for any widget of the layer and not for the container itself, because the bare band
    // also covers this point.
    EXPECT_TRUE(onLayer(right));
    container->Background(std::nullopt);
    settle();
    EXPECT_EQ(hit(right), beneath->Widget());
}

} // namespace
