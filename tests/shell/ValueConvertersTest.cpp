/*
 * Runs the shell's value converters on hand-picked values and checks the visibility, text, brush
 * or number that comes out. Calls go through Convert and Back, which fill in the binding
 * arguments, and Vis, Text and BrushText turn the std::any result into something comparable. Most
 * tests walk a table of inputs and expected results. Those that depend on process-wide state, such
 * as the signed-in user, the camera interface or the location id, set it themselves and put it
 * back or clear it at the end. The last two tests go through real bindings and a loaded layout
 * instead of calling the converter directly.
 */
#include "shell/converters/BooleanToVisibilityConverter.h"
#include "shell/converters/ConverterResources.h"
#include "shell/converters/DateConverter.h"
#include "shell/converters/DateTimeToDateConverter.h"
#include "shell/converters/DefaultDeviceIdToBrushConverter.h"
#include "shell/converters/DefaultDeviceIdToVisibilityConverter.h"
#include "shell/converters/FATimeConverter.h"
#include "shell/converters/FilterIconConverter.h"
#include "shell/converters/FilterIconVisibilityConverter.h"
#include "shell/converters/LongDateConverter.h"
#include "shell/converters/MultiplePagesIconVisibilityConverter.h"
#include "shell/converters/PatientCreatedDateIconConverter.h"
#include "shell/converters/PicStyleToIndexConverter.h"
#include "shell/converters/SelectPatientAvatarBrushConverter.h"
#include "shell/converters/SelectPatientModalityBrushConverter.h"
#include "shell/converters/SliderTickToEyeConverter.h"
#include "shell/converters/SliderTickToISOConverter.h"
#include "shell/converters/StringHasValueVisibilityConverter.h"
#include "shell/converters/UnsavedVisibilityConverter.h"

#include "appcore/App.h"
#include "capture/CameraMgr.h"
#include "cloud/settings/UserSettingsHelper.h"
#include "model/Patient.h"
#include "platform/runtime/DateTimeOffset.h"
#include "platform/runtime/UnhandledExceptions.h"
#include "platform/xaml/FrameworkElement.h"
#include "platform/xaml/LayoutLoader.h"
#include "platform/xaml/SolidColorBrush.h"
#include "platform/xaml/TextBlock.h"

#include "platform/xaml/XamlTestKit.h"
#include "support/ScopedTimeZone.h"
#include "support/SourceTree.h"
#include "support/TempDir.h"
#include "support/VirtualRuntime.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

namespace {

using namespace TalWinRT;
using Platform::Xaml::Color;
using Platform::Xaml::IValueConverter;
using Platform::Xaml::SolidColorBrush;
using Platform::Xaml::Visibility;

// The target type is always void and the language always en-US, so the dates expected below are
// written month/day/year.
std::any Convert(IValueConverter& c, std::any value, std::any parameter = {}) {
    return c.Convert(value, typeid(void), parameter, "en-US");
}
std::any Back(IValueConverter& c, std::any value, std::any parameter = {}) {
    return c.ConvertBack(value, typeid(void), parameter, "en-US");
}
// std::any_cast matches the exact type, so a converter that returned a const char* instead of a
// std::string would end the test with std::bad_any_cast and not with a text mismatch.
std::string Text(const std::any& v) { return std::any_cast<std::string>(v); }
// Returns literals, so callers compare with EXPECT_STREQ; comparing the pointers would say nothing
// about the text.
const char* Vis(const std::any& v) {
    return std::any_cast<Visibility>(v) == Visibility::Visible ? "Visible" : "Collapsed";
}
// An empty std::any means the converter chose no brush and reads as "none". Otherwise the colour
// is written as #AARRGGBB, so opaque red is "#FFFF0000".
std::string BrushText(const std::any& v) {
    if (!v.has_value()) return "none";
    return std::any_cast<SolidColorBrush>(v).Color().ToString();
}

// One row of the visibility table. It holds a factory rather than a converter, so that each row
// runs on a new object and nothing carries over from the row before.
struct VisibilityCase {
    const char* name;
    std::function<std::shared_ptr<IValueConverter>()> make;
    std::any value;
    std::any parameter;
    const char* expected;
};

TEST(ValueConvertersTest, VisibilityConverters) {
    auto boolean = [] { return std::make_shared<BooleanToVisibilityConverter>(); };
    auto hasValue = [] { return std::make_shared<StringHasValueVisibilityConverter>(); };
    auto unsaved = [] { return std::make_shared<UnsavedVisibilityConverter>(); };
    auto pages = [] { return std::make_shared<MultiplePagesIconVisibilityConverter>(); };
    auto filter = [] { return std::make_shared<FilterIconVisibilityConverter>(); };
    // The rows fix some easily missed rules. Text "true" is not a bool and gives Collapsed without
    // an exception. For the unsaved converter the presence of a parameter inverts the answer,
    // whatever its value: false with the int 0 is Visible, true with "x" is Collapsed. An absent
    // value stays Collapsed even with a parameter. Filter names are case-sensitive, so
    // "filter_red" does not count.
    const std::vector<VisibilityCase> cases = {
        {"bool true", boolean, true, {}, "Visible"},
        {"bool false", boolean, false, {}, "Collapsed"},
        {"bool of text", boolean, std::string("true"), {}, "Collapsed"},
        {"text", hasValue, std::string("x"), {}, "Visible"},
        {"white space", hasValue, std::string(" \t"), {}, "Collapsed"},
        {"no text", hasValue, std::any(), {}, "Collapsed"},
        {"number is no text", hasValue, 3, {}, "Collapsed"},
        {"unsaved true", unsaved, true, {}, "Visible"},
        {"unsaved true, parameter", unsaved, true, std::string("x"), "Collapsed"},
        {"unsaved false, parameter", unsaved, false, 0, "Visible"},
        {"unsaved false", unsaved, false, {}, "Collapsed"},
        {"unsaved absent", unsaved, std::any(), std::string("x"), "Collapsed"},
        {"pages absent", pages, std::any(), {}, "Collapsed"},
        {"pages 1", pages, 1, {}, "Collapsed"},
        {"pages 2", pages, 2, {}, "Visible"},
        {"Filter_Red", filter, std::string("Filter_Red"), {}, "Visible"},
        {"Filter_Emboss", filter, std::string("Filter_Emboss"), {}, "Visible"},
        {"filter_red", filter, std::string("filter_red"), {}, "Collapsed"},
        {"filter absent", filter, std::any(), {}, "Collapsed"},
    };
    for (const auto& c : cases) {
        auto converter = c.make();
        EXPECT_STREQ(Vis(Convert(*converter, c.value, c.parameter)), c.expected) << c.name;
    }
}

TEST(ValueConvertersTest, BooleanToVisibilityConvertsBackAndOthersRefuse) {
    BooleanToVisibilityConverter boolean;
    EXPECT_TRUE(std::any_cast<bool>(Back(boolean, Visibility::Visible)));
    EXPECT_FALSE(std::any_cast<bool>(Back(boolean, Visibility::Collapsed)));
    // A value that is no Visibility converts back to false and does not throw, even when its text
    // reads "Visible".
    EXPECT_FALSE(std::any_cast<bool>(Back(boolean, std::string("Visible"))));
    FATimeConverter fa;
    StringHasValueVisibilityConverter hasValue;
    // These converters work in one direction, and the way back raises std::logic_error. The
    // default-device converters tested further down return an empty value instead, so the two
    // behaviours must not be mixed up.
    EXPECT_THROW(Back(fa, std::string("1:00")), std::logic_error);
    EXPECT_THROW(Back(hasValue, Visibility::Visible), std::logic_error);
}

TEST(ValueConvertersTest, WrongValueTypesAreInvalidCasts) {
    UnsavedVisibilityConverter unsaved;
    MultiplePagesIconVisibilityConverter pages;
    SliderTickToEyeConverter eye;
    DateConverter date;
    PatientCreatedDateIconConverter created;
    EXPECT_THROW(Convert(unsaved, 1), std::bad_any_cast);
    // No numeric conversion takes place inside std::any: an int64_t 2 is refused where an int 2
    // would be accepted. For the same reason the slider converter refuses the int 1 although 1.0
    // is a valid tick.
    EXPECT_THROW(Convert(pages, int64_t{2}), std::bad_any_cast);
    EXPECT_THROW(Convert(eye, 1), std::bad_any_cast);
    EXPECT_THROW(Convert(date, 5), std::bad_any_cast);
    EXPECT_THROW(Convert(created, std::string("today")), std::bad_any_cast);
}

TEST(ValueConvertersTest, TextConverters) {
    FATimeConverter fa;
    SliderTickToEyeConverter eye;
    SliderTickToISOConverter iso;
    DateTimeToDateConverter toDate;
    // The table holds plain pointers to the converters declared above, which therefore have to
    // outlive it. A zero or blank time shows as nothing while "0:05" passes through unchanged. The
    // eye slider knows the exact ticks 0, 1 and 2, so 1.5 gives empty text. The date converter
    // drops the time of day and hands back text it cannot parse as it came.
    const std::vector<std::tuple<IValueConverter*, std::any, std::string>> cases = {
        {&fa, std::string("0:00"), ""},
        {&fa, std::string("0:0"), ""},
        {&fa, std::string("   "), ""},
        {&fa, std::any(), ""},
        {&fa, std::string("0:05"), "0:05"},
        {&fa, std::string("12:30"), "12:30"},
        {&eye, 0.0, "OS"},
        {&eye, 1.0, "OU"},
        {&eye, 2.0, "OD"},
        {&eye, 1.5, ""},
        {&toDate, std::any(), ""},
        {&toDate, std::string("3/7/2026 4:05:06 PM"), "3/7/2026"},
        {&toDate, std::string("2026-03-07T16:05:06"), "3/7/2026"},
        {&toDate, std::string("not a date"), "not a date"},
    };
    for (const auto& [converter, value, expected] : cases) {
        // The converter is polymorphic, so typeid on the dereferenced pointer names the concrete
        // class and tells which group of rows failed.
        EXPECT_EQ(Text(Convert(*converter, value)), expected) << typeid(*converter).name();
    }
    // Kept out of the table because the result is an int, on which Text would throw.
    EXPECT_EQ(std::any_cast<int>(Convert(iso, 400)), 400);
}

TEST(ValueConvertersTest, InstantsShowInLocalTimeOfAFixedZone) {
    // Pins the local zone, since the expected dates would otherwise depend on the machine that
    // runs the test.
    TestKit::ScopedTimeZone zone(TestKit::ScopedTimeZone::UsEastern);
    DateConverter date;
    LongDateConverter longDate;
    // 2026-03-08T03:30:00Z is 10:30 PM of the day before in New York.
    const int64_t instant = 1772940600000;
    EXPECT_EQ(Text(Convert(date, instant)), "3/7/2026");
    EXPECT_EQ(Text(Convert(longDate, instant)), "3/7/2026");
    // The parameter is a format. "G" adds the time of day to the date, while the call without a
    // parameter shows the date alone.
    EXPECT_EQ(Text(Convert(longDate, instant, std::string("G"))), "3/7/2026 10:30:00 PM");
    EXPECT_EQ(Text(Convert(date, std::any())), "");
    EXPECT_EQ(Text(Convert(date, int64_t{0})), "") << "a date never set shows as none, not as 1970";
    // The value is absent, so the result is empty text even though the parameter is an int and no
    // format string.
    EXPECT_EQ(Text(Convert(longDate, std::any(), 1)), "");
}

TEST(ValueConvertersTest, CreatedTodayComparesTheValuesOwnDateWithTheLocalDate) {
    TestKit::ScopedTimeZone zone(TestKit::ScopedTimeZone::UsEastern);
    // 2026-06-11T02:00Z: still June 10th in New York.
    TestKit::VirtualRuntime rt(std::chrono::sys_days{std::chrono::June / 11 / 2026} + std::chrono::hours(2));
    using Platform::Runtime::DateTime;
    using Platform::Runtime::DateTimeOffset;
    PatientCreatedDateIconConverter created;
    // June is daylight saving time, four hours behind UTC, so the virtual clock reads 22:00 on
    // June 10th locally. This value carries June 10th as its own date and matches.
    EXPECT_STREQ(Vis(Convert(created, DateTimeOffset(DateTime(2026, 6, 10, 23, 0, 0), std::chrono::hours(-4)))), "Visible");
    // The same instant written in UTC falls on the 11th.
    EXPECT_STREQ(Vis(Convert(created, DateTimeOffset(DateTime(2026, 6, 11, 3, 0, 0), std::chrono::hours(0)))), "Collapsed");
    // Midnight of June 10th at +9 hours is 11:00 on June 9th in New York. It still counts as
    // today, because the date written in the value is compared without first moving it to the
    // local zone.
    EXPECT_STREQ(Vis(Convert(created, DateTimeOffset(DateTime(2026, 6, 10, 0, 0, 0), std::chrono::hours(9)))), "Visible");
    EXPECT_STREQ(Vis(Convert(created, std::any())), "Collapsed");
}

TEST(ValueConvertersTest, BrushConverters) {
    FilterIconConverter filter;
    SelectPatientModalityBrushConverter modality;
    // An unknown filter yields no brush at all, whereas an unknown modality yields the grey
    // #FF7D7D85, as do blank text and a value that is not text. Modality names are trimmed before
    // matching, and "WND" has to match as a whole: "WNDX" falls through to grey.
    const std::vector<std::tuple<IValueConverter*, std::any, std::string>> cases = {
        {&filter, std::string("Filter_Red"), "#FFFF0000"},
        {&filter, std::string("Filter_Green"), "#FF008000"},
        {&filter, std::string("Filter_Blue"), "#FF0000FF"},
        {&filter, std::string("Filter_Emboss"), "#FF808080"},
        {&filter, std::string("Sepia"), "none"},
        {&filter, std::any(), "none"},
        {&modality, std::string("  Photography "), "#FF6FC6EB"},
        {&modality, std::string("dermatology"), "#FF6FC6EB"},
        {&modality, std::string("WND"), "#FFE0B048"},
        {&modality, std::string("wound care"), "#FFE0B048"},
        {&modality, std::string("WNDX"), "#FF7D7D85"},
        {&modality, std::string("OCT"), "#FF4ED397"},
        {&modality, std::string("Ophthalmic"), "#FF4ED397"},
        {&modality, std::string(" "), "#FF7D7D85"},
        {&modality, 7, "#FF7D7D85"},
        {&modality, std::string("Fundus"), "#FF7D7D85"},
    };
    for (const auto& [converter, value, expected] : cases) {
        EXPECT_EQ(BrushText(Convert(*converter, value)), expected);
    }
}

TEST(ValueConvertersTest, AvatarColourIsStablePerPatientAndFollowsTheHash) {
    SelectPatientAvatarBrushConverter avatar;
    App::aLocationId = std::string("0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9");
    Patient ann;
    ann.Firstname = "Ann";
    ann.Lastname = "Lee";
    ann.DOB = 315532800000;
    Patient again = ann;
    // The converter takes a patient by value or through a shared_ptr. A copy with the same fields
    // must get the same colour, so the choice cannot rest on the object's address.
    EXPECT_EQ(BrushText(Convert(avatar, ann)), BrushText(Convert(avatar, std::make_shared<Patient>(again))));
    // "Ann|Lee|315532800000" hashes (x31, 32-bit) to a value whose modulus 6 is computed here
    // independently of the converter.
    int32_t h = 0;
    // The product is taken in uint32_t because signed overflow is undefined in C++, while unsigned
    // arithmetic wraps. The start runs 'A' = 65, then 65 * 31 + 110 = 2125, then 2125 * 31 + 110 =
    // 65985. The uint8_t cast keeps bytes above 127 from turning negative where char is signed.
    for (char c : std::string("Ann|Lee|315532800000")) h = static_cast<int32_t>(static_cast<uint32_t>(h) * 31u + static_cast<uint8_t>(c));
    // INT32_MIN has no positive int32_t counterpart, so it maps to 0 before the sign is dropped.
    // Any other hash uses its absolute value: -7 gives 7 % 6 = 1. The index thus stays within 0 to
    // 5.
    const int64_t index = (h == INT32_MIN ? 0 : (h < 0 ? -static_cast<int64_t>(h) : h)) % 6;
    EXPECT_EQ(std::any_cast<SolidColorBrush>(Convert(avatar, ann)).Color(), SelectPatientAvatarBrushConverter::Palette[index]);
    // A value that is not a patient gets a fixed colour and no exception, even if it is a
    // patient's first name.
    EXPECT_EQ(BrushText(Convert(avatar, std::string("Ann"))), "#FF76D6A1");
    Patient nameless;
    nameless.DOB = 0;
    // With no name and a zero date of birth no particular colour is demanded, just that the
    // conversion succeeds and repeats.
    EXPECT_EQ(BrushText(Convert(avatar, nameless)), BrushText(Convert(avatar, nameless)));
    App::aLocationId = std::nullopt;
}

TEST(ValueConvertersTest, PictureStylesFollowTheCameraInterface) {
    auto camera = CameraMgr::Instance();
    // The camera manager is a shared instance, so its interface is remembered here and restored
    // after the loop for the tests that follow.
    const auto before = camera->CameraAPI();
    PicStyleToIndexConverter style;
    struct Case {
        CameraMgr::CameraAPIs api;
        std::any value;
        std::string forward;
        std::string back;
    };
    using A = CameraMgr::CameraAPIs;
    // With EDSDK the way forward needs the "PictureStyle_" prefix and the way back adds it,
    // ignoring case; text it does not know becomes PictureStyle_Standard. With MAID3 the way
    // forward takes a number as text ("3" is Vivid, "7" is Unknown) and the way back turns a name
    // into its number, with "1" for unknown text. An unsupported interface or an absent value
    // gives empty text both ways.
    const std::vector<Case> cases = {
        {A::EDSDK, std::string("PictureStyle_Faithful"), "Faithful", "PictureStyle_Standard"},
        {A::EDSDK, std::string("portrait"), "Unknown", "PictureStyle_Portrait"},
        {A::EDSDK, std::string("Monochrome"), "Unknown", "PictureStyle_Monochrome"},
        {A::MAID3, std::string("3"), "Vivid", "1"},
        {A::MAID3, std::string("7"), "Unknown", "1"},
        {A::MAID3, std::string("fAiThFuL"), "Unknown", "1"},
        {A::MAID3, std::string("landscape"), "Unknown", "6"},
        {A::UNSUPPORTED, std::string("1"), "", ""},
        {A::MAID3, std::any(), "", ""},
    };
    for (const auto& c : cases) {
        // The same converter object serves all rows, so it has to look up the interface at the
        // time of the call and may not remember it from construction.
        camera->CameraAPI(c.api);
        EXPECT_EQ(Text(Convert(style, c.value)), c.forward);
        EXPECT_EQ(Text(Back(style, c.value)), c.back);
    }
    camera->CameraAPI(before);
}

TEST(ValueConvertersTest, DefaultDeviceOfTheSignedInUser) {
    TestKit::ScopedDataRoot data;
    DefaultDeviceIdToBrushConverter brush;
    DefaultDeviceIdToVisibilityConverter visibility;
    const auto previous = App::aAuth0User.Get();
    App::aAuth0User = std::nullopt;
    // No user means no default device, and an absent device id equals that absence, hence the
    // highlight colour. A real id such as "DEV-1" differs from nothing and stays grey.
    EXPECT_EQ(BrushText(Convert(brush, std::any())), "#FF007ACC") << "nobody signed in, no device: equal";
    EXPECT_EQ(BrushText(Convert(brush, std::string("DEV-1"))), "#FF808080");

    // The "name" claim is the key under which the default device is stored, so it has to be the
    // same text that SetDefaultDevice receives next.
    App::aAuth0User = Auth0User{"token", {{"name", "doctor@clinic"}}};
    UserSettingsHelper::SetDefaultDevice(std::string("doctor@clinic"), std::string("DEV-1"));
    EXPECT_EQ(BrushText(Convert(brush, std::string("DEV-1"))), "#FF007ACC");
    // Device ids are compared with case, so "dev-1" is another device.
    EXPECT_EQ(BrushText(Convert(brush, std::string("dev-1"))), "#FF808080");
    EXPECT_STREQ(Vis(Convert(visibility, std::string("DEV-1"))), "Visible");
    EXPECT_STREQ(Vis(Convert(visibility, std::string("DEV-2"))), "Collapsed");
    EXPECT_FALSE(Back(brush, std::string("DEV-1")).has_value());
    EXPECT_FALSE(Back(visibility, Visibility::Visible).has_value());
    App::aAuth0User = previous;
}

TEST(ValueConvertersTest, AnInvalidCastInABindingIsReportedAndKeepsTheTarget) {
    // Qt needs its application object before the first widget exists, so this comes before the
    // text block.
    XamlTest::QtApp app;
    TestKit::VirtualRuntime rt;
    std::vector<std::string> reported;
    Platform::Runtime::ScopedUnhandledExceptionHandler collect(
        [&reported](std::exception_ptr, std::string_view source) { reported.emplace_back(source); });
    auto record = std::make_shared<XamlTest::Record>();
    record->Set("Eye", 1.0);
    Platform::Xaml::TextBlock text;
    // std::any remembers the exact type it was given. The record is therefore turned into a
    // pointer to the interface first, and is not stored as a pointer to Record.
    text.DataContext(std::any(std::shared_ptr<Platform::Xaml::IBindableSource>(record)));
    text.SetBinding(Platform::Xaml::TextBlock::TextProperty(),
                    Platform::Xaml::Binding{.Path = "Eye", .Converter = std::make_shared<SliderTickToEyeConverter>()});
    EXPECT_EQ(text.Text(), "OU");
    record->Set("Eye", 2); // an int where the converter needs a double
    EXPECT_EQ(text.Text(), "OU");
    // The exception does not leave Set. It reaches the handler once, with "Binding" as its source,
    // and the text keeps its last good value.
    EXPECT_EQ(reported, std::vector<std::string>{"Binding"});
    // A failed conversion does not detach the binding: the next valid value comes through.
    record->Set("Eye", 2.0);
    EXPECT_EQ(text.Text(), "OD");
}

TEST(ValueConvertersTest, LayoutsDeclareConvertersAsResources) {
    XamlTest::QtApp app;
    TestKit::VirtualRuntime rt;
    // The converters have to be registered before the layout is loaded, because the layout refers
    // to them as resources.
    RegisterConverterResources();
    std::shared_ptr<Platform::Xaml::TextBlock> shown, inverted;
    // Ties the element names in the layout to the two local pointers, which Load fills in. They
    // are null until then.
    const Platform::Xaml::LayoutTable table{
        .Fields = {{"shown", Platform::Xaml::LayoutTable::Field(shown)},
                   {"inverted", Platform::Xaml::LayoutTable::Field(inverted)}}};
    const auto root = Platform::Xaml::LayoutLoader::Load(TestKit::SourceDir() / "tests/shell/layouts/Converted.xml", table);
    auto record = std::make_shared<XamlTest::Record>();
    record->Set("HasUnsaved", true);
    // The context is set on the root alone and both text blocks pick it up from there. One flag
    // drives them in opposite directions, so exactly one is visible at a time.
    root->DataContext(std::any(std::shared_ptr<Platform::Xaml::IBindableSource>(record)));
    EXPECT_EQ(shown->Visibility(), Visibility::Visible);
    EXPECT_EQ(inverted->Visibility(), Visibility::Collapsed);
    record->Set("HasUnsaved", false);
    EXPECT_EQ(shown->Visibility(), Visibility::Collapsed);
    EXPECT_EQ(inverted->Visibility(), Visibility::Visible);
}

} // namespace
