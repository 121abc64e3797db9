/*
 * Pins down how a JsonBinder table turns a record into JSON and back. Except for the key
 * precedence test, which builds its own small table, the tests share the Sample record and the one
 * table behind Binder(). Sample has nullable and plain members plus a dictionary that takes in the
 * keys no row of the table claims.
 */
#include "model/JsonBinder.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace TalWinRT {
namespace {

struct Sample {
    std::optional<std::string> Name;
    int32_t Count = 0;
    std::optional<bool> Flag;
    Platform::Runtime::Guid Id;
    std::optional<JsonDictionary> AdditionalData;
};

// Built on the first call and then shared. The order of the calls below is the order of the keys
// in the output, so moving a row changes the text the first test expects.
const JsonBinder<Sample>& Binder() {
    static const JsonBinder<Sample> b = JsonBinder<Sample>()
                                            .Field("name", &Sample::Name)
                                            .Field("Count", &Sample::Count)
                                            .Field("flag", &Sample::Flag)
                                            .WriteOnly<std::string>("Label", [](const Sample&) { return "x"; })
                                            .Field("id", &Sample::Id)
                                            .Extension(&Sample::AdditionalData);
    return b;
}

TEST(JsonBinder, WritesMembersInTableOrderWithNullsThenExtensionEntries) {
    Sample s;
    s.Count = 3;
    // "zeta" stands before "alpha" to show that extension entries keep their insertion order and
    // are not sorted.
    s.AdditionalData = JsonDictionary{{"zeta", 1}, {"alpha", "a"}};
    EXPECT_EQ(Binder().ToJson(s).dump(),
              R"({"name":null,"Count":3,"flag":null,"Label":"x","id":"00000000-0000-0000-0000-000000000000",)"
              R"("zeta":1,"alpha":"a"})");
}

TEST(JsonBinder, BindsExactKeysThenIgnoringCaseAndKeepsTheRestAsReceived) {
    // "NAME", "count" and "ID" equal no key exactly and bind ignoring case. "Extra" and "extra"
    // match no row, so both survive as separate entries.
    const Sample s = Binder().Parse(Json::parse(
        R"({"NAME":"n","count":"7","Flag":true,"label":"skipped","ID":"0A1B2C3D4E5F60718293A4B5C6D7E8F9","Extra":[1],"extra":2})"));
    EXPECT_EQ(s.Name, "n");
    EXPECT_EQ(s.Count, 7);
    EXPECT_EQ(s.Flag, true);
    EXPECT_EQ(s.Id.ToString(), "0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9");
    ASSERT_TRUE(s.AdditionalData);
    // Write-only keys are not collected; extension lookups keep letter case.
    EXPECT_EQ(Json(*s.AdditionalData).dump(), R"({"Extra":[1],"extra":2})");
    // Read back from its own output, the record is unchanged and collects nothing new.
    const Sample again = Binder().Parse(Binder().ToJson(s));
    EXPECT_EQ(Binder().ToJson(again), Binder().ToJson(s));
}

TEST(JsonBinder, ExactKeyWinsOverAnEarlierCaseInsensitiveMatch) {
    struct Two {
        std::optional<std::string> Lower, Upper;
    };
    const auto binder = JsonBinder<Two>().Field("key", &Two::Lower).Field("Key", &Two::Upper);
    // "Key" could also match the "key" row ignoring case, but its exact row takes it. "KEY" fits
    // both rows only loosely and goes to the one added first; had it gone to Upper, "U" would be
    // lost.
    const Two t = binder.Parse(Json::parse(R"({"Key":"U","KEY":"first-ignoring-case"})"));
    EXPECT_EQ(t.Upper, "U");
    EXPECT_EQ(t.Lower, "first-ignoring-case");
}

TEST(JsonBinder, RejectsValuesThatDoNotFitTheirMember) {
    const struct {
        const char* json;
    } cases[] = {
        {R"({"Count":null})"},         // null for a member that cannot be null
        {R"({"Count":"seven"})"},      // text that is no number
        {R"({"Count":4294967296})"},   // out of the 32-bit range
        {R"({"Count":1.5})"},          // not a whole number
        {R"({"id":"not-a-guid"})"},    //
        {R"({"flag":"maybe"})"},       //
        {R"({"name":{"a":1}})"},       // an object for text
        {R"([1,2])"},                  // not an object at all
    };
    // Each text is well-formed JSON, so the error has to come from binding and not from
    // Json::parse.
    for (const auto& c : cases) {
        EXPECT_THROW(Binder().Parse(Json::parse(c.json)), JsonBindError) << c.json;
    }
}

TEST(JsonBinder, ConvertsScalarsTheWayTheCloudSerializerDoes) {
    const Sample s = Binder().Parse(Json::parse(R"({"name":12,"Count":" +5 ","flag":"","id":"{0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9}"})"));
    EXPECT_EQ(s.Name, "12");
    EXPECT_EQ(s.Count, 5);
    EXPECT_EQ(s.Flag, std::nullopt); // empty text for a nullable non-text member
    EXPECT_EQ(s.Id.ToString(), "0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9");
    // A boolean bound to text is spelled "True" with a capital, unlike the JSON literal.
    EXPECT_EQ(Binder().Parse(Json::parse(R"({"name":true})")).Name, "True");
}

} // namespace
} // namespace TalWinRT
