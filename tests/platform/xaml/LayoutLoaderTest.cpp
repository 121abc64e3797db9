/*
 * Loads XAML layouts from files and checks that the loader fills a page's fields, connects its
 * handlers, sets up bindings and reports mistakes. A page hands over a LayoutTable that ties names
 * in the markup to its own members; Load returns the root element and throws a LayoutException
 * when markup and page do not fit together. Bindings are resolved against a data context that is
 * set after loading, and Loaded arrives only once the virtual runtime has run. Good layouts come
 * from the source tree or a temporary folder; the broken ones are written case by case.
 */
#include "platform/xaml/Application.h"
#include "platform/xaml/LayoutLoader.h"
#include "platform/xaml/SolidColorBrush.h"
#include "platform/xaml/StackPanel.h"
#include "platform/xaml/TextBlock.h"

#include "XamlTestKit.h"
#include "support/SourceTree.h"
#include "support/TempDir.h"
#include "support/VirtualRuntime.h"

#include <QWidget>

#include <QLabel>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace Platform::Xaml;

// The shape of a page: fields the layout fills and the method it connects.
struct GreetingPage {
    // Null until a layout with an element of that x:Name and type has been loaded.
    std::shared_ptr<TextBlock> title;
    std::shared_ptr<TextBlock> note;
    int loaded = 0;
    // The table refers to this page's own members and its handler captures this, so the page must
    // stay where it is and outlive the elements loaded with it.
    LayoutTable Table() {
        return LayoutTable{
            .Fields = {{"title", LayoutTable::Field(title)}, {"note", LayoutTable::Field(note)}},
            .Handlers = {{"OnLoaded", [this](FrameworkElement&) { ++loaded; }}},
        };
    }
};

class LayoutLoaderTest : public ::testing::Test {
protected:
    XamlTest::QtApp app;
    TestKit::VirtualRuntime rt;
    TestKit::TempDir dir;
};

// The steps build on each other: load, set the data context, show. The loaded count is meaningful
// only because nothing ran the runtime before the first check of it.
TEST_F(LayoutLoaderTest, ALayoutFillsThePagesFieldsBindsAndConnectsItsEvents) {
    GreetingPage page;
    const auto root = LayoutLoader::Load(TestKit::SourceDir() / "tests/platform/xaml/layouts/Greeting.xml", page.Table());
    ASSERT_NE(page.title, nullptr);
    ASSERT_NE(page.note, nullptr);
    EXPECT_EQ(root->FindName("title"), page.title.get());
    EXPECT_EQ(root->Width(), 200);
    EXPECT_EQ(page.title->TextAlignment(), TextAlignment::Center);
    // The cast relies on a TextBlock being drawn by a QLabel. TextAlignment covers the horizontal
    // part only; the label centres vertically as well.
    EXPECT_EQ(static_cast<QLabel*>(page.title->Widget())->alignment(), Qt::AlignHCenter | Qt::AlignVCenter);

    auto record = std::make_shared<XamlTest::Record>();
    record->Set("Greeting", std::string("Hello"));
    // Set after loading, so the bindings must pick up a context that was not there when they were
    // made.
    root->DataContext(std::shared_ptr<IBindableSource>(record));
    EXPECT_EQ(page.title->Text(), "Hello");
    EXPECT_EQ(page.note->Height(), 24) << "bound to the element named before it";
    // Changes the source of an element-to-element binding: the note's height has to move from 24
    // to 30 with no call on the note itself.
    page.title->Height(30);
    EXPECT_EQ(page.note->Height(), 30);

    root->Widget()->show();
    EXPECT_EQ(page.loaded, 0) << "Loaded goes through the dispatcher";
    rt.RunUntilIdle();
    EXPECT_EQ(page.loaded, 1);
    // Hiding and showing again gives the widget a second show event, which must not queue Loaded a
    // second time.
    root->Widget()->hide();
    root->Widget()->show();
    rt.RunUntilIdle();
    EXPECT_EQ(page.loaded, 1) << "only the first showing loads";
}

// A wrapping line grows down to show the whole text in its width; a plain one stays one
// line high and is cut at its edge.
TEST_F(LayoutLoaderTest, AWrappingTextBlockBreaksItsTextIntoLinesOfItsWidth) {
    const auto file = dir.Path() / "Wrap.xml";
    std::ofstream(file) << "<StackPanel xmlns:x=\"x\" Orientation=\"Vertical\" Width=\"120\">\n"
                           "  <TextBlock x:Name=\"title\" TextWrapping=\"Wrap\" Width=\"120\" />\n"
                           "  <TextBlock x:Name=\"note\" TextWrapping=\"NoWrap\" Width=\"120\" />\n"
                           "</StackPanel>\n";
    GreetingPage page;
    const auto root = LayoutLoader::Load(file, page.Table());
    // Far too long for 120 pixels, so the wrapping block needs more than two lines of it.
    const std::string text = "The listener accepted three studies from the office scanner this morning";
    page.title->Text(text);
    page.note->Text(text);
    root->Widget()->show();
    QApplication::processEvents();
    // Measured on the block that does not wrap, as the height of a line depends on the font in
    // use. If a line is 16 high, the wrapped block has to be taller than 32.
    const auto lineHeight = page.note->Widget()->height();
    EXPECT_EQ(page.title->TextWrapping(), TextWrapping::Wrap);
    EXPECT_GT(page.title->Widget()->height(), 2 * lineHeight);
    EXPECT_LE(page.title->Widget()->width(), 120);

    // Swaps the two modes on live elements. The height measured before still serves as one line
    // for both, since they carry the same text in the same width.
    page.title->TextWrapping(TextWrapping::NoWrap);
    page.note->TextWrapping(TextWrapping::Wrap);
    QApplication::processEvents();
    EXPECT_EQ(page.title->Widget()->height(), lineHeight);
    EXPECT_GT(page.note->Widget()->height(), 2 * lineHeight);
}

TEST_F(LayoutLoaderTest, WhatTheElementsOrThePageLackFailsWithFileAndLine) {
    struct Case {
        const char* what;
        const char* body; // the layout's second line onwards
        // The text after the file name and line number; the check puts those in front.
        std::string message;
    };
    // Each body holds one mistake, and the whole message is compared. Some names are valid
    // elsewhere: Orientation belongs to a StackPanel, and 'title' is a field of the page but holds
    // a TextBlock.
    const std::vector<Case> cases = {
        {"unknown element", "<Gizmo />", "unknown element 'Gizmo'"},
        {"unknown property", "<TextBlock Colour=\"red\" />", "'TextBlock' has no property or event 'Colour'"},
        {"a property of another type", "<TextBlock Orientation=\"Vertical\" />",
         "'TextBlock' has no property or event 'Orientation'"},
        {"unknown field", "<TextBlock x:Name=\"missing\" />", "the page has no field 'missing'"},
        {"field of another type", "<StackPanel x:Name=\"title\" />", "the field 'title' does not hold a StackPanel"},
        {"unknown handler", "<TextBlock Loaded=\"OnGone\" />", "the page has no handler 'OnGone' for Loaded"},
        {"a value that does not parse", "<TextBlock Height=\"tall\" />", "'tall' is not a number"},
        {"children where none go", "<TextBlock><TextBlock /></TextBlock>", "'TextBlock' holds no child elements"},
        {"a second child of a border", "<Border><TextBlock /><TextBlock /></Border>", "'Border' holds one child element"},
        {"a missing resource", "<TextBlock Text=\"{StaticResource nowhere}\" />", "no resource 'nowhere'"},
        {"a resource of another type", "<TextBlock Text=\"{StaticResource AppAccent}\" />",
         "the resource 'AppAccent' is not a value of Text"},
        {"a converter that is none", "<TextBlock Text=\"{Binding X, Converter={StaticResource AppAccent}}\" />",
         "the resource 'AppAccent' is no converter"},
        {"an unknown resource type",
         "<StackPanel><StackPanel.Resources><Gadget x:Key=\"g\" /></StackPanel.Resources></StackPanel>",
         "unknown resource type 'Gadget'"},
        {"a resource without key",
         "<StackPanel><StackPanel.Resources><SolidColorBrush Color=\"Red\" /></StackPanel.Resources></StackPanel>",
         "the resource 'SolidColorBrush' has no x:Key"},
        {"a setter of a property the target lacks",
         "<StackPanel><StackPanel.Resources><Style x:Key=\"s\" TargetType=\"TextBlock\"><Setter Property=\"Fill\" "
         "Value=\"Red\" /></Style></StackPanel.Resources></StackPanel>",
         "'TextBlock' has no property 'Fill'"},
        {"a bad grid length", "<Grid RowDefinitions=\"40,lots\" />", "'40,lots' is not a value of RowDefinitions"},
        {"a wrapping we do not draw", "<TextBlock TextWrapping=\"WrapWholeWords\" />",
         "'WrapWholeWords' is not a value of TextWrapping"},
    };
    // Two cases need this entry to exist with the wrong type, once as a text and once as a
    // converter. Without it they would end in the message for a missing resource.
    Application::Current().Resources().Insert("AppAccent", SolidColorBrush(Colors::Blue));
    for (const auto& c : cases) {
        const auto file = dir.Path() / "Broken.xml";
        std::ofstream(file) << "<StackPanel xmlns:x=\"x\">\n\n  " << c.body << "\n</StackPanel>\n";
        // A new page each time, so a field filled before an earlier load failed cannot carry over.
        GreetingPage page;
        try {
            LayoutLoader::Load(file, page.Table());
            // Records a failure without leaving the loop, so the remaining cases still run.
            ADD_FAILURE() << c.what << ": loaded";
        } catch (const LayoutException& e) {
            EXPECT_EQ(std::string(e.what()), file.string() + ":3: " + c.message) << c.what;
        }
    }
}

} // namespace
