#pragma once

#include <string>

namespace TalWinRT {

// Reads the expiry of a JSON Web Token. The sign-in service registers its validator through
// DataStoreHooks; the data store sits below it and reaches it only through this.
class ITokenValidator {
public:
    virtual ~ITokenValidator() = default;
    // True when the token's "exp" time has passed. Raises for a token that is not a
    // well-formed JSON Web Token; the session checks pass that on to their callers.
    virtual bool HasExpired(const std::string& token) = 0;
};

} // namespace TalWinRT
