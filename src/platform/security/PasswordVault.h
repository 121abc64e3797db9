#pragma once

#include "platform/security/ICredentialStore.h"
#include "platform/security/PasswordCredential.h"

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace Platform::Security {

// Retrieve found no credential of that resource and user name.
class CredentialNotFoundException : public std::runtime_error {
public:
    CredentialNotFoundException() : std::runtime_error("Element not found.") {}
};

// The credential locker: password credentials by resource and user name, at most one
// per pair. Kept in the Secret Service when the session offers one, else in a file of
// the local data folder that only the owner can read.
class PasswordVault {
public:
    explicit PasswordVault(std::shared_ptr<ICredentialStore> store);

    // The process's locker, opened on first use (Secret Service, else the file).
    static std::shared_ptr<PasswordVault> Instance();
    // Replaces it (tests install one on a FileCredentialStore); null opens anew.
    static void SetInstance(std::shared_ptr<PasswordVault> vault);

    // Replaces a credential of the same resource and user name.
    void Add(const PasswordCredential& credential);
    void Remove(const PasswordCredential& credential);
    // Throws CredentialNotFoundException when there is none.
    PasswordCredential Retrieve(const std::string& resource, const std::string& userName);
    // Empty when the resource has none.
    std::vector<PasswordCredential> FindAllByResource(const std::string& resource);

    const ICredentialStore& Store() const { return *mStore; }

private:
    std::shared_ptr<ICredentialStore> mStore;
};

} // namespace Platform::Security
