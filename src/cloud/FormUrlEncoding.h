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
    static std::string Decode(const std::string& value);
    // "k1=v1&k2=v2" in the order given.
    static std::string Join(const FormParameters& parameters);
    // Splits a query or body; a key without "=" has an empty value.
    static FormParameters Parse(const std::string& text);
};

} // namespace TalWinRT
