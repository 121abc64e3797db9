/*
 * Checks how a binding carries values from a source, either a record or another element, to an
 * element's property. The source is found through the data context, the element's own or an
 * ancestor's, or through an element's name, and a converter may change the value on its way.
 * Changes made on the UI thread must show at once, while those from another thread wait until the
 * dispatcher is pumped. The tests also look at what a binding leaves behind: handlers on old
 * sources, values after a failed conversion and changes still queued when it is removed.
 */
#include "platform/runtime/UnhandledExceptions.h"
#include "platform/xaml/BindingExpression.h"
#include "platform/xaml/StackPanel.h"
#include "platform/xaml/TextBlock.h"

#include "XamlTestKit.h"
#include "support/VirtualRuntime.h"

#include <QImage>
#include <QPixmap>
#include <QWidget>

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace Platform::Xaml;
using Platform::Runtime::ScopedUnhandledExceptionHandler;

// Passes the record on under its interface type. The returned pointer shares ownership with the
// argument, so the test can keep changing the same record.
std::shared_ptr<IBindableSource> Context(const std::shared_ptr<XamlTest::Record>& record) { return record; }

std::shared_ptr<XamlTest::Record> RecordTitled(const std::string& title) {
    auto record = std::make_shared<XamlTest::Record>();
    record->Set("Title", title);
    return record;
}

// any_cast needs the exact type, so a value that is not a double, an int for instance, throws
// std::bad_any_cast.
class Doubling : public IValueConverter {
public:
    std::any Convert(const std::any& value, const std::type_info&, const std::any&, const std::string&) override {
        return std::any_cast<double>(value) * 2;
    }
    std::any ConvertBack(const std::any& value, const std::type_info&, const std::any&, const std::string&) override {
        return std::any_cast<double>(value) / 2;
    }
};

// Hands back whatever the test put in, or throws when told to.
class Scripted : public IValueConverter {
public:
    std::any next;
    bool fail = false;
    std::any Convert(const std::any&, const std::type_info&, const std::any&, const std::string&) override {
        // The throw comes before next is looked at, so next may stay empty in a case that fails.
        if (fail) throw std::bad_any_cast();
        return next;
    }
    std::any ConvertBack(const std::any& value, const std::type_info&, const std::any&, const std::string&) override {
        return value;
    }
};

class BindingTest : public ::testing::Test {
protected:
    XamlTest::QtApp app;
    TestKit::VirtualRuntime rt;
};

TEST_F(BindingTest, APathFollowsTheDataContextTheElementInherits) {
    auto a = RecordTitled("A");
    auto b = RecordTitled("B");
    StackPanel panel;
    auto text = std::make_shared<TextBlock>();
    // Bound before there is a data context: the text must stay empty without failing and fill in
    // later.
    text->SetBinding(TextBlock::TextProperty(), Binding{.Path = "Title"});
    EXPECT_EQ(text->Text(), "") << "no data context yet";

    panel.DataContext(Context(a));
    panel.Append(text);
    EXPECT_EQ(text->Text(), "A") << "inherited on joining the tree";
    a->Set("Title", std::string("A2"));
    EXPECT_EQ(text->Text(), "A2");

    panel.DataContext(Context(b));
    EXPECT_EQ(text->Text(), "B") << "follows the ancestor's new data context";
    // The binding must have let go of the old record. A handler left there would let changes of a
    // write to a text that now follows b.
    EXPECT_EQ(a->HandlerCount(), 0u);

    auto own = RecordTitled("own");
    text->DataContext(Context(own));
    panel.DataContext(Context(a));
    EXPECT_EQ(text->Text(), "own") << "an element's own data context wins";

    // Without its own value the text falls back to the panel's data context, which is a again. Its
    // title has been "A2" since the earlier change.
    text->ClearValue(FrameworkElement::DataContextProperty());
    EXPECT_EQ(text->Text(), "A2");
    panel.RemoveAt(0);
    EXPECT_EQ(text->Text(), "") << "out of the tree it sees no data context";
    EXPECT_EQ(a->HandlerCount(), 0u);
}

TEST_F(BindingTest, ElementToElementHeightThroughAConverterShowsInTheLayout) {
    StackPanel panel;
    auto source = std::make_shared<TextBlock>();
    source->Name("source");
    source->Height(20);
    source->Width(120);
    source->Widget()->setStyleSheet("background: #0000ff");
    auto target = std::make_shared<TextBlock>();
    target->Width(120);
    target->Widget()->setStyleSheet("background: #ff0000");
    panel.Append(source);
    panel.Append(target);
    target->SetBinding(FrameworkElement::HeightProperty(),
                       Binding{.Path = "Height", .ElementName = "source", .Converter = std::make_shared<Doubling>()});
    // The converter turns the source's 20 into 40 and, after the change below, 30 into 60.
    EXPECT_EQ(target->Height(), 40);
    source->Height(30);
    EXPECT_EQ(target->Height(), 60);

    panel.Widget()->resize(160, 140);
    panel.Widget()->setStyleSheet("background: #ffffff");
    panel.Widget()->show();
    // Lays the panel out now, so that the actual height and the picture rest on the bound height.
    panel.UpdateLayout();
    EXPECT_EQ(target->ActualHeight(), 60);
    const QImage shot = panel.Widget()->grab().toImage();
    const auto folder = std::filesystem::current_path() / "test-output";
    std::filesystem::create_directories(folder);
    shot.save(QString::fromStdString((folder / "binding-element-height.png").string()));
    // Blue for the source's 30 rows, red for the bound 60 below it, then the panel.
    EXPECT_EQ(shot.pixelColor(10, 29), QColor(0, 0, 255));
    // Rows count from 0: the source covers 0 to 29, the target 30 to 89, and the panel shows from
    // 90. The pixels tested lie on both sides of these edges.
    EXPECT_EQ(shot.pixelColor(10, 30), QColor(255, 0, 0));
    EXPECT_EQ(shot.pixelColor(10, 89), QColor(255, 0, 0));
    EXPECT_EQ(shot.pixelColor(10, 90), QColor(255, 255, 255));
}

TEST_F(BindingTest, AFailingConversionIsReportedAndKeepsTheTargetsValue) {
    std::vector<std::string> reported;
    // In force until the end of the test. It holds a reference to reported, which is declared
    // first and so outlives it.
    ScopedUnhandledExceptionHandler handler([&](std::exception_ptr, std::string_view source) {
        reported.emplace_back(source);
    });
    auto record = RecordTitled("first");
    auto converter = std::make_shared<Scripted>();
    converter->next = std::string("shown");
    TextBlock text;
    text.DataContext(Context(record));
    text.SetBinding(TextBlock::TextProperty(), Binding{.Path = "Title", .Converter = converter});
    ASSERT_EQ(text.Text(), "shown");

    struct Case {
        const char* what;
        bool fail;
        std::any next;
    };
    const std::vector<Case> cases = {
        {"the converter throws", true, {}},
        {"the converter gives another type", false, std::any(42)},
    };
    for (const auto& c : cases) {
        reported.clear();
        converter->fail = c.fail;
        converter->next = c.next;
        // Both cases set the same title, so the second relies on the record raising a change for
        // an equal value too.
        record->Set("Title", std::string("again"));
        EXPECT_EQ(text.Text(), "shown") << c.what;
        // Exactly one report per failed change, which is why the list is cleared at the start of a
        // case.
        EXPECT_EQ(reported, std::vector<std::string>{"Binding"}) << c.what;
    }
    converter->fail = false;
    converter->next = std::string("recovered");
    record->Set("Title", std::string("once more"));
    EXPECT_EQ(text.Text(), "recovered") << "the binding stays in force";
}

TEST_F(BindingTest, AChangeRaisedOffTheUiThreadReachesTheViewThroughTheDispatcher) {
    auto record = RecordTitled("before");
    TextBlock text;
    text.DataContext(Context(record));
    text.SetBinding(TextBlock::TextProperty(), Binding{.Path = "Title"});
    // Joining the thread first makes the check below certain: the change has been raised by then,
    // so an unchanged text means that it is waiting in the dispatcher.
    std::thread([record] { record->Set("Title", std::string("from the pool")); }).join();
    EXPECT_EQ(text.Text(), "before") << "not touched from the other thread";
    rt.RunUntilIdle();
    EXPECT_EQ(text.Text(), "from the pool");

    // A change still queued when the binding goes away finds nothing to write.
    std::thread([record] { record->Set("Title", std::string("late")); }).join();
    // The binding is removed between the queueing and the pump. The text must end at its default
    // and not at "late".
    text.ClearValue(TextBlock::TextProperty());
    rt.RunUntilIdle();
    EXPECT_EQ(text.Text(), "");
}

} // namespace
