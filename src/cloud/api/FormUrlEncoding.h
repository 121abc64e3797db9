#pragma once

#include <string>
#include <utility>
#include <vector>

namespace TalWinRT {

using FormParameters = std::vector<std::pair<std::string, std::string>>;

// application/x-www-form-urlencoded, as HTML forms and OAuth endpoints speak it: every
// byte but letters, digits and "-._~" percent-encoded (a blank as "+").
class FormUrlEncoding {
public:
    static std::string Encode(const std::string& value);
    // The cloud API's query values: the same form, but "!*()" stay as they are and "~" is
    // escaped, as the cloud's signed query strings expect.
    static std::string EncodeQueryValue(const std::string& value);
    static std::string Decode(const std::string& value);
    // "k1=v1&k2=v2" in the order given.
    static std::string Join(const FormParameters& parameters);
    // Splits a query or body; a key without "=" has an empty value.
    static FormParameters Parse(const std::string& text);

private:
    // Letters and digits and the bytes of keep stay; a blank becomes "+"; every other byte
    // is percent-encoded with upper-case hex.
    static std::string EncodeKeeping(const std::string& value, const char* keep);
};

} // namespace TalWinRT
