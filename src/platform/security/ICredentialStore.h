#pragma once

#include "platform/security/PasswordCredential.h"

#include <optional>
#include <string>
#include <vector>

namespace Platform::Security {

// Where the credential locker keeps its secrets. Failures of the store itself (no
// keyring, an unwritable file) raise std::runtime_error.
class ICredentialStore {
public:
    virtual ~ICredentialStore() = default;
    // Replaces the credential of the same resource and user name.
    virtual void Add(const PasswordCredential& credential) = 0;
    // Nothing happens when there is no such credential.
    virtual void Remove(const std::string& resource, const std::string& userName) = 0;
    virtual std::optional<PasswordCredential> Find(const std::string& resource, const std::string& userName) = 0;
    // The file store keeps the order they were stored in; the Secret Service has none.
    virtual std::vector<PasswordCredential> FindAllByResource(const std::string& resource) = 0;
    // For the support log: "secret-service" or "file".
    virtual const char* Kind() const = 0;
};

} // namespace Platform::Security
