/*
 * Converts a date-time with offset to and from its JSON text and its data-contract element. JSON
 * keeps the clock reading with its offset in one string, while the contract stores the UTC instant
 * and the offset apart, so reading the contract has to add the offset back to recover the clock
 * reading.
 */
#include "model/DateTimeOffsetValue.h"

#include "platform/runtime/Formats.h"

#include <chrono>

namespace TalWinRT {

using Platform::Runtime::DateTime;
using Platform::Runtime::DateTimeOffset;
using Platform::Runtime::Formats;

namespace {
constexpr const char* SystemNamespace = "http://schemas.datacontract.org/2004/07/System";
}

Json JsonValue<DateTimeOffset>::Write(const DateTimeOffset& v) {
    return Formats::Format(v, "yyyy'-'MM'-'dd'T'HH':'mm':'ss.FFFFFFFzzz");
}

DateTimeOffset JsonValue<DateTimeOffset>::Read(const Json& j) {
    if (j.is_string()) {
        if (auto v = Formats::TryParseDateTimeOffset(j.get_ref<const std::string&>(), false)) return *v;
    }
    JsonValueDetail::Fail(j, "DateTimeOffset");
}

// The prefix a is declared on the element itself, so no ancestor has to know it. 08:30 at +02:00
// is written as 06:30 with Z and 120 minutes.
void DataContractValue<DateTimeOffset>::Write(std::string& out, std::string_view name, const DateTimeOffset& v) {
    out += '<';
    out += name;
    out += " xmlns:a=\"";
    out += SystemNamespace;
    out += "\"><a:DateTime>";
    out += Formats::Format(v.UtcDateTime(), "yyyy'-'MM'-'dd'T'HH':'mm':'ss.FFFFFFF'Z'");
    out += "</a:DateTime><a:OffsetMinutes>";
    out += std::to_string(v.Offset().count());
    out += "</a:OffsetMinutes></";
    out += name;
    out += '>';
}

DateTimeOffset DataContractValue<DateTimeOffset>::Read(const pugi::xml_node& e) {
    std::optional<DateTimeOffset> instant;
    std::optional<int64_t> offsetMinutes;
    for (pugi::xml_node c = e.first_child(); c; c = c.next_sibling()) {
        // The two parts may come in either order, and a repeated one replaces the earlier;
        // elements of other namespaces are ignored.
        if (c.type() != pugi::node_element || DataContractXml::ElementNamespace(c) != SystemNamespace) continue;
        const std::string_view local = DataContractXml::LocalName(c.name());
        const std::string text = DataContractXml::SimpleContent(c);
        if (local == "DateTime") {
            // With true, a text without a zone is read as UTC.
            instant = Formats::TryParseDateTimeOffset(text, true);
            if (!instant) throw DataContractError("The value '" + text + "' cannot be parsed as the type 'DateTime'.");
        } else if (local == "OffsetMinutes") {
            // 840 minutes are 14 hours, the widest offset accepted in either direction.
            offsetMinutes = DataContractXml::ParseInteger(text, -840, 840);
        }
    }
    if (!instant || !offsetMinutes) throw DataContractError("A date-time with offset needs DateTime and OffsetMinutes.");
    const std::chrono::minutes offset(*offsetMinutes);
    // The constructor below takes the clock reading, not the instant: 06:30 UTC plus 120 minutes
    // gives 08:30.
    const int64_t clockTicks = instant->UtcTicks() + std::chrono::duration_cast<DateTime::Duration>(offset).count();
    try {
        return DateTimeOffset(DateTime(clockTicks), offset);
    } catch (const std::exception& ex) {
        // Near the ends of the calendar the shifted reading can leave the valid range. The
        // serializer adds the member's name only to a DataContractError, so other exceptions are
        // turned into one.
        throw DataContractError(std::string("A date-time with offset is out of range: ") + ex.what());
    }
}

} // namespace TalWinRT
