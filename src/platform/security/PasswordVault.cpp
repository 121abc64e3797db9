/*
 * A thin front over one credential store, to which it forwards its calls. Instance picks the store
 * when it creates the vault, and gVault shares that vault across the process.
 */
#include "platform/security/PasswordVault.h"

#include "platform/security/FileCredentialStore.h"
#include "platform/security/SecretServiceCredentialStore.h"
#include "platform/runtime/GuardedSlot.h"

namespace Platform::Security {

namespace {
Platform::Runtime::GuardedSlot<PasswordVault> gVault;
} // namespace

PasswordVault::PasswordVault(std::shared_ptr<ICredentialStore> store) : mStore(std::move(store)) {
    // Refusing null here lets the other methods use mStore without a check.
    if (!mStore) throw std::invalid_argument("PasswordVault needs a credential store");
}

std::shared_ptr<PasswordVault> PasswordVault::Instance() {
    return gVault.GetOrCreate([] {
        // The choice holds as long as this vault does: a keyring that starts later is not picked
        // up.
        std::shared_ptr<ICredentialStore> store = SecretServiceCredentialStore::TryOpen();
        if (!store)
            store = std::make_shared<FileCredentialStore>(FileCredentialStore::DefaultFilePath());
        return std::make_shared<PasswordVault>(std::move(store));
    });
}

void PasswordVault::SetInstance(std::shared_ptr<PasswordVault> vault) { gVault.Set(std::move(vault)); }

void PasswordVault::Add(const PasswordCredential& credential) { mStore->Add(credential); }

void PasswordVault::Remove(const PasswordCredential& credential) {
    mStore->Remove(credential.Resource, credential.UserName);
}

PasswordCredential PasswordVault::Retrieve(const std::string& resource, const std::string& userName) {
    auto found = mStore->Find(resource, userName);
    // Turns the store's empty result into an exception; errors raised by the store itself pass
    // through unchanged.
    if (!found) throw CredentialNotFoundException();
    return *found;
}

std::vector<PasswordCredential> PasswordVault::FindAllByResource(const std::string& resource) {
    return mStore->FindAllByResource(resource);
}

} // namespace Platform::Security
