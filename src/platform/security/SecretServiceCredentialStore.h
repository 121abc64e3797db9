#pragma once

#include "platform/security/ICredentialStore.h"

#include <memory>

namespace Platform::Security {

// Credentials in the desktop's keyring through the Secret Service (libsecret), one item
// per resource and user name under the schema "org.talvane.PasswordCredential".
class SecretServiceCredentialStore : public ICredentialStore {
public:
    // A store when a session bus offers a Secret Service that opens a session; none
    // otherwise (no bus, no keyring daemon). Never throws.
    static std::unique_ptr<SecretServiceCredentialStore> TryOpen();

    void Add(const PasswordCredential& credential) override;
    void Remove(const std::string& resource, const std::string& userName) override;
    std::optional<PasswordCredential> Find(const std::string& resource, const std::string& userName) override;
    std::vector<PasswordCredential> FindAllByResource(const std::string& resource) override;
    const char* Kind() const override { return "secret-service"; }

private:
    SecretServiceCredentialStore() = default;
};

} // namespace Platform::Security
