#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace TalWinRT {

// A token that is not three dot-separated Base64url pieces with a JSON object inside.
class JwtFormatException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The claims of a JSON web token, read without checking its signature: the sign-in
// only reads what the provider put in tokens that it received from the provider itself.
class JsonWebToken {
public:
    struct Claim {
        std::string Type;
        std::string Value;
    };

    // Throws JwtFormatException. Empty pieces (two adjacent dots) are dropped first.
    static JsonWebToken Parse(const std::string& token);
    // The payload text's JSON object; throws JwtFormatException.
    static nlohmann::json DecodePayload(const std::string& token);

    const nlohmann::json& Payload() const { return mPayload; }
    // One claim per payload member in the order of the token; an array gives one claim
    // per element. Strings are their text, other values their JSON text.
    const std::vector<Claim>& Claims() const { return mClaims; }
    // The value of the first claim of exactly that type.
    std::optional<std::string> FirstClaim(const std::string& type) const;

private:
    nlohmann::json mPayload;
    std::vector<Claim> mClaims;
};

} // namespace TalWinRT
