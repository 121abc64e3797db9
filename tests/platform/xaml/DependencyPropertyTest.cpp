/*
 * Checks values on dependency objects: defaults, change callbacks, attached properties found by
 * name, and what a local value does to a binding. A test-only property reports its changes through
 * a file-level pointer, which the fixture aims at its own vector for the length of a test. The
 * binding test works on TextBlock's text property and a shared record instead, and looks at both
 * ends after each write.
 */
#include "platform/xaml/BindingExpression.h"
#include "platform/xaml/DependencyObject.h"
#include "platform/xaml/DependencyProperty.h"
#include "platform/xaml/TextBlock.h"

#include "XamlTestKit.h"
#include "support/VirtualRuntime.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace Platform::Xaml;

struct Change {
    int oldValue;
    int newValue;
    bool operator==(const Change&) const = default;
};
// Null outside a test, so the callback, which stays registered with the property, then records
// nothing.
std::vector<Change>* gChanges = nullptr;

class Counter : public DependencyObject {
public:
    static const DependencyProperty* CountProperty() {
        // The static local registers the property on the first call and gives later calls the same
        // pointer, so the name is registered once however many tests ask for it.
        static const auto* dp =
            DependencyProperty::Register<int>("Count", "Counter", 7, [](DependencyObject&, const auto& e) {
                if (gChanges) gChanges->push_back({std::any_cast<int>(e.OldValue), std::any_cast<int>(e.NewValue)});
            });
        return dp;
    }
};

class DependencyPropertyTest : public ::testing::Test {
protected:
    void SetUp() override { gChanges = &changes; }
    void TearDown() override { gChanges = nullptr; }
    std::vector<Change> changes;
};

TEST_F(DependencyPropertyTest, SetAndClearRaiseOnlyRealChanges) {
    Counter c;
    const auto* dp = Counter::CountProperty();
    EXPECT_EQ(c.Get<int>(dp), 7) << "the default before anything is set";

    struct Step {
        const char* what;
        std::optional<int> set; // none: ClearValue
        int expected;
        std::vector<Change> raised;
    };
    // The order matters, as each step starts from the value the one before left: 7 to 9 raises {7,
    // 9}, a second 9 raises nothing, and the clear raises {9, 7} because the default counts as the
    // new value.
    const std::vector<Step> steps = {
        {"the default again is silent", 7, 7, {}},
        {"a new value raises once", 9, 9, {{7, 9}}},
        {"the same value is silent", 9, 9, {}},
        {"ClearValue falls back to the default", std::nullopt, 7, {{9, 7}}},
        {"ClearValue without a value is silent", std::nullopt, 7, {}},
    };
    for (const auto& step : steps) {
        changes.clear();
        if (step.set) {
            c.SetValue(dp, *step.set);
        } else {
            c.ClearValue(dp);
        }
        EXPECT_EQ(c.Get<int>(dp), step.expected) << step.what;
        EXPECT_EQ(changes, step.raised) << step.what;
    }
    EXPECT_THROW(c.SetValue(dp, std::string("nine")), std::invalid_argument);
    EXPECT_EQ(c.Get<int>(dp), 7);
}

TEST_F(DependencyPropertyTest, AttachedPropertiesAreFoundByOwnerAndName) {
    static const auto* row = DependencyProperty::RegisterAttached<int>("TestRow", "TestGrid", 0);
    EXPECT_EQ(DependencyProperty::Find("TestGrid.TestRow"), row);
    EXPECT_EQ(DependencyProperty::Find("TestRow"), row);
    EXPECT_TRUE(row->IsAttached());
    EXPECT_EQ(DependencyProperty::Find("NoSuchProperty"), nullptr);
    // Counter is not the owner named at registration, yet it can hold the attached value.
    Counter c;
    c.SetValue(row, 3);
    EXPECT_EQ(c.Get<int>(row), 3);
}

TEST_F(DependencyPropertyTest, ALocalValueReplacesAOneWayBindingAndATwoWayOneWritesThrough) {
    XamlTest::QtApp app;
    TestKit::VirtualRuntime rt;
    auto record = std::make_shared<XamlTest::Record>();
    record->Set("Title", std::string("from the record"));

    TextBlock oneWay;
    oneWay.DataContext(std::shared_ptr<IBindableSource>(record));
    oneWay.SetBinding(TextBlock::TextProperty(), Binding{.Path = "Title"});
    ASSERT_NE(oneWay.GetBindingExpression(TextBlock::TextProperty()), nullptr);
    EXPECT_EQ(oneWay.Text(), "from the record");

    oneWay.Text("set locally");
    EXPECT_EQ(oneWay.GetBindingExpression(TextBlock::TextProperty()), nullptr);
    record->Set("Title", std::string("changed later"));
    EXPECT_EQ(oneWay.Text(), "set locally") << "the replaced binding no longer writes";
    EXPECT_EQ(record->HandlerCount(), 0u) << "the replaced binding let go of its source";

    TextBlock twoWay;
    twoWay.DataContext(std::shared_ptr<IBindableSource>(record));
    twoWay.SetBinding(TextBlock::TextProperty(), Binding{.Path = "Title", .Mode = BindingMode::TwoWay});
    // The same local write that removed the one-way binding goes on to the record here and leaves
    // the binding in place, so a later change of the record still arrives.
    twoWay.Text("typed");
    EXPECT_NE(twoWay.GetBindingExpression(TextBlock::TextProperty()), nullptr);
    EXPECT_EQ(std::any_cast<std::string>(record->GetPropertyValue("Title")), "typed");
    record->Set("Title", std::string("from the source"));
    EXPECT_EQ(twoWay.Text(), "from the source");

    // Clearing removes even a two-way binding, and the text falls back to the empty default, not
    // to the record's last value.
    twoWay.ClearValue(TextBlock::TextProperty());
    EXPECT_EQ(twoWay.GetBindingExpression(TextBlock::TextProperty()), nullptr);
    EXPECT_EQ(twoWay.Text(), "");
}

} // namespace
