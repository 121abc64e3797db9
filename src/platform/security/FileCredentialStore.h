#pragma once

#include "platform/security/ICredentialStore.h"
#include "platform/storage/JsonStoreFile.h"

#include <filesystem>

namespace Platform::Security {

// Credentials in a JSON file that only its owner may read or write (0600, also when the
// file was found with a wider mode), written atomically and safe between processes.
// Used where no Secret Service is running, and by the tests.
class FileCredentialStore : public ICredentialStore {
public:
    explicit FileCredentialStore(std::filesystem::path file);

    // "credential-locker.json" in the root of the local data folder.
    static std::filesystem::path DefaultFilePath();

    void Add(const PasswordCredential& credential) override;
    void Remove(const std::string& resource, const std::string& userName) override;
    std::optional<PasswordCredential> Find(const std::string& resource, const std::string& userName) override;
    std::vector<PasswordCredential> FindAllByResource(const std::string& resource) override;
    const char* Kind() const override { return "file"; }

    const std::filesystem::path& FilePath() const { return mStore.Path(); }

private:
    void Restrict();
    Platform::Storage::JsonStoreFile mStore;
};

} // namespace Platform::Security
