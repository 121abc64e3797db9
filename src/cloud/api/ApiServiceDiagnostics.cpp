// The response-diagnostics members of ApiService: one support-log line per reply worth
// investigating, describing the body without copying it.
#include "cloud/api/ApiService.h"

#include "platform/net/HttpStatusName.h"
#include "platform/runtime/Text.h"
#include "appcore/App.h"

#include <QChar>
#include <QList>
#include <QString>

#include <fmt/format.h>

#include <regex>

namespace TalWinRT {

namespace {

// Limits only the names listed; keyCount in the summary still reports the full number.
constexpr std::size_t kMaxKeys = 8;
// Compared with QString::size(), so the limit counts UTF-16 units after trimming, not characters.
constexpr int kMaxCompactLength = 64;

// A JSON string that a date-parsing JSON reader turns into a date: ISO 8601 date and
// time, or the "/Date(ms)/" form.
bool LooksLikeDate(const std::string& s) {
    // Only the digit layout is checked, so a month of 99 still matches. The fraction and the
    // offset are optional, but a date without a time does not match. Being static, the patterns
    // are compiled once.
    static const std::regex kIso(
        R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d{1,7})?(Z|[+-]\d{2}:\d{2})?$)");
    static const std::regex kMs(R"(^/Date\(-?\d+([+-]\d{4})?\)/$)");
    return std::regex_match(s, kIso) || std::regex_match(s, kMs);
}

// Booleans are written with a capital letter, unlike dump(), and strings come back without the
// quotes dump() would add.
std::string ScalarText(const Json& v) {
    if (v.is_boolean()) {
        return v.get<bool>() ? "True" : "False";
    }
    if (v.is_string()) {
        return v.get<std::string>();
    }
    return v.dump();
}

// Expects an object. Names are listed in the object's iteration order: ten keys give the first
// eight, joined by seven commas. Each name is sanitized because keys come from the reply.
std::string FirstKeys(const Json& obj) {
    std::string keys;
    std::size_t n = 0;
    for (const auto& [key, value] : obj.items()) {
        if (n == kMaxKeys) {
            break;
        }
        if (n++ > 0) {
            keys += ',';
        }
        keys += ApiService::SanitizeApiDiagnosticValue(key);
    }
    return keys;
}

} // namespace

std::string ApiService::SanitizeApiDiagnosticValue(const std::optional<std::string>& value) {
    return App::SanitizeDiagnosticValue(value);
}

// Signed and unsigned integers share one name, and a string shaped like a date is called "date".
// AppendCompactScalar relies on these exact names to choose its branch.
std::string ApiService::JsonKindName(const Json& token) {
    switch (token.type()) {
    case Json::value_t::object: return "object";
    case Json::value_t::array: return "array";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer";
    case Json::value_t::number_float: return "float";
    case Json::value_t::string: return LooksLikeDate(token.get_ref<const std::string&>()) ? "date" : "string";
    case Json::value_t::boolean: return "boolean";
    case Json::value_t::null: return "null";
    case Json::value_t::binary: return "bytes";
    case Json::value_t::discarded: break;
    }
    return "undefined";
}

// The result points into obj, so it must not outlive it. A property holding JSON null still gives
// a non-null pointer; nullptr means no such key, a blank name or no object. If keys differ only in
// case, the first one met wins.
const Json* ApiService::TryGetJsonPropertyValueIgnoreCase(const Json* obj, const std::string& propertyName) {
    if (!obj || !obj->is_object() || Platform::Runtime::Text::IsBlank(propertyName)) {
        return nullptr;
    }
    for (const auto& [key, value] : obj->items()) {
        if (Platform::Runtime::Text::EqualsIgnoreCaseAscii(key, propertyName)) {
            return &value;
        }
    }
    return nullptr;
}

// Tests that the key exists, not what it holds, so {"errors":null} still yields
// errorsPresent=true.
void ApiService::AppendPresenceFlag(std::vector<std::string>& metadata, const Json* obj,
                                    const std::string& propertyName, const std::string& label) {
    if (TryGetJsonPropertyValueIgnoreCase(obj, propertyName)) {
        metadata.push_back(label + "=true");
    }
}

// Records a value only if it is a number, a boolean or a short token. Other strings are reduced to
// a presence flag, while null, arrays, objects and date-like strings add nothing. The label uses
// the caller's spelling, so a reply key "StatusCode" is logged as statusCode.
void ApiService::AppendCompactScalar(std::vector<std::string>& metadata, const Json* obj,
                                     const std::string& propertyName) {
    const Json* value = TryGetJsonPropertyValueIgnoreCase(obj, propertyName);
    if (!value) {
        return;
    }
    const std::string kind = JsonKindName(*value);
    if (kind == "integer" || kind == "float" || kind == "boolean") {
        metadata.push_back(propertyName + "=" + SanitizeApiDiagnosticValue(ScalarText(*value)));
    } else if (kind == "string") {
        const auto& text = value->get_ref<const std::string&>();
        if (IsCompactDiagnosticToken(text)) {
            metadata.push_back(propertyName + "=" + SanitizeApiDiagnosticValue(text));
        } else {
            // Free text is never copied: a "type" of "not found" contains a space, so it becomes
            // typePresent=true.
            metadata.push_back(propertyName + "Present=true");
        }
    }
}

// Accepts letters and decimal digits of any script plus the four marks tested below. Outer blanks
// are ignored, but a space or slash inside the text makes it fail.
bool ApiService::IsCompactDiagnosticToken(const std::optional<std::string>& value) {
    if (Platform::Runtime::Text::IsBlank(value)) {
        return false;
    }
    const QString trimmed = QString::fromStdString(Platform::Runtime::Text::Trim(*value));
    if (trimmed.size() > kMaxCompactLength) {
        return false;
    }
    // Working on whole code points lets a letter stored as a surrogate pair be classified as one
    // letter instead of two surrogates.
    for (const auto ucs : trimmed.toUcs4()) {
        const char32_t cp = ucs;
        if (cp == '.' || cp == '_' || cp == '-' || cp == ':') {
            continue;
        }
        if (cp > 0x10FFFF) {
            return false;
        }
        const auto category = QChar::category(cp);
        const bool letter = category == QChar::Letter_Uppercase || category == QChar::Letter_Lowercase ||
                            category == QChar::Letter_Titlecase || category == QChar::Letter_Modifier ||
                            category == QChar::Letter_Other;
        if (!letter && category != QChar::Number_DecimalDigit) {
            return false;
        }
    }
    return true;
}

// For {"message":"x","status":404} and a length of 28, the result is "bodyKind=json-object
// bodyLength=28 keyCount=2 keys=message,status messagePresent=true status=404", provided the
// sanitizer leaves these short values unchanged. The message text itself is not written.
std::string ApiService::SummarizeJsonTokenForDiagnostics(const Json& token, std::size_t bodyLength) {
    if (token.is_object()) {
        std::vector<std::string> metadata;
        AppendPresenceFlag(metadata, &token, "message", "messagePresent");
        AppendPresenceFlag(metadata, &token, "detail", "detailPresent");
        AppendPresenceFlag(metadata, &token, "title", "titlePresent");
        AppendPresenceFlag(metadata, &token, "errors", "errorsPresent");
        AppendPresenceFlag(metadata, &token, "modelState", "modelStatePresent");
        for (const char* name : {"status", "statusCode", "code", "errorCode", "type"}) {
            AppendCompactScalar(metadata, &token, name);
        }
        // Each entry brings its own leading space, because the format string joins this text
        // directly to the keys. With no entries, nothing trails the key list.
        std::string tokens;
        for (const auto& t : metadata) {
            tokens += ' ';
            tokens += t;
        }
        return fmt::format("bodyKind=json-object bodyLength={0} keyCount={1} keys={2}{3}", bodyLength,
                           token.size(), FirstKeys(token), tokens);
    }
    if (token.is_array()) {
        // The first item alone stands for the array. An empty array or one such as [1,2] gives
        // "(none)"; the emptiness test must come first because front() needs an element.
        const std::string firstItemKeys =
            !token.empty() && token.front().is_object() ? FirstKeys(token.front()) : std::string("(none)");
        return fmt::format("bodyKind=json-array bodyLength={0} itemCount={1} firstItemKeys={2}", bodyLength,
                           token.size(), firstItemKeys);
    }
    // A bare scalar is described by kind and length only: the body 42 becomes
    // "bodyKind=json-integer bodyLength=2".
    return fmt::format("bodyKind=json-{0} bodyLength={1}", JsonKindName(token), bodyLength);
}

std::string ApiService::SummarizeResponseContentForDiagnostics(const std::optional<std::string>& responseContent) {
    if (Platform::Runtime::Text::IsBlank(responseContent)) {
        return "bodyKind=empty bodyLength=0";
    }
    const std::string trimmed = Platform::Runtime::Text::Trim(*responseContent);
    const std::size_t length = Platform::Runtime::Text::Utf16Length(trimmed);
    // With exceptions off, malformed input gives a discarded value instead of throwing, so a
    // plain-text or HTML error page is reported as text. The body "oops" gives "bodyKind=text
    // bodyLength=4".
    Json parsed = Json::parse(trimmed, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded()) {
        return fmt::format("bodyKind=text bodyLength={0}", length);
    }
    return SummarizeJsonTokenForDiagnostics(parsed, length);
}

// Without a source or a response nothing is logged. The body must be passed in as text already
// read, since it is not taken from the response here.
void ApiService::AppendApiResponseDiagnosticAsync(const std::optional<std::string>& source,
                                                  const std::optional<std::string>& requestDescription,
                                                  const std::optional<std::string>& stage,
                                                  const Platform::Net::HttpResponseMessage* response,
                                                  const std::optional<std::string>& responseContent,
                                                  const std::exception* ex) {
    if (Platform::Runtime::Text::IsBlank(source) || !response) {
        return;
    }
    // The summary is inserted without a further sanitizing pass because the key names and values
    // in it were sanitized as they were added.
    const std::string line = fmt::format(
        "source={0} stage={1} request={2} statusCode={3} statusName={4} reason={5} contentType={6} "
        "responseSummary={7}",
        SanitizeApiDiagnosticValue(source), SanitizeApiDiagnosticValue(stage),
        SanitizeApiDiagnosticValue(requestDescription), response->StatusCode,
        Platform::Net::HttpStatusName(response->StatusCode), SanitizeApiDiagnosticValue(response->ReasonPhrase),
        SanitizeApiDiagnosticValue(response->ContentType), SummarizeResponseContentForDiagnostics(responseContent));
    App::AppendSupportDiagnosticAsync(std::string("ApiService"), line, ex);
}

} // namespace TalWinRT
