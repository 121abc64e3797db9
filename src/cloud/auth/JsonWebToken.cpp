#include "cloud/auth/JsonWebToken.h"

#include "platform/security/Base64.h"

namespace TalWinRT {

namespace {

std::vector<std::string> Pieces(const std::string& token) {
    std::vector<std::string> pieces;
    size_t start = 0;
    while (start <= token.size()) {
        const size_t dot = token.find('.', start);
        const size_t end = dot == std::string::npos ? token.size() : dot;
        if (end > start) pieces.push_back(token.substr(start, end - start));
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    return pieces;
}

std::string ClaimText(const nlohmann::json& value) {
    return value.is_string() ? value.get<std::string>() : value.dump();
}

} // namespace

nlohmann::json JsonWebToken::DecodePayload(const std::string& token) {
    const auto pieces = Pieces(token);
    if (pieces.size() != 3) {
        throw JwtFormatException("jwt is not well formed. It must have three parts separated by dots.");
    }
    std::string payload = pieces[1];
    for (char& c : payload) {
        if (c == '-') c = '+';
        else if (c == '_') c = '/';
    }
    while (payload.size() % 4 != 0) payload += '=';
    std::vector<uint8_t> bytes;
    try {
        bytes = Platform::Security::Base64::Decode(payload);
    } catch (const std::invalid_argument& ex) {
        throw JwtFormatException(std::string("jwt payload is not valid Base64url: ") + ex.what());
    }
    nlohmann::json object = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (!object.is_object()) {
        throw JwtFormatException("jwt payload is not a JSON object.");
    }
    return object;
}

JsonWebToken JsonWebToken::Parse(const std::string& token) {
    JsonWebToken jwt;
    jwt.mPayload = DecodePayload(token);
    for (const auto& [key, value] : jwt.mPayload.items()) {
        if (value.is_array()) {
            for (const auto& element : value) jwt.mClaims.push_back({key, ClaimText(element)});
        } else if (!value.is_null()) {
            jwt.mClaims.push_back({key, ClaimText(value)});
        }
    }
    return jwt;
}

std::optional<std::string> JsonWebToken::FirstClaim(const std::string& type) const {
    for (const auto& claim : mClaims) {
        if (claim.Type == type) return claim.Value;
    }
    return std::nullopt;
}

} // namespace TalWinRT
