/*
 * Keeps the credentials as an array of objects inside one JSON document. Add and Remove rebuild
 * that array within an Update callback, while the lookups work on a snapshot. Restrict runs before
 * the file is read or changed, and once more after Add. A missing file counts as an empty store.
 */
#include "platform/security/FileCredentialStore.h"

#include "platform/storage/ApplicationData.h"

#include <sys/stat.h>

#include <stdexcept>

namespace Platform::Security {

namespace {

using nlohmann::json;

constexpr const char* kList = "credentials";

// Puts an empty array in place of a missing or wrongly typed list. The result refers into object,
// so assigning to it changes the document itself.
json& ListOf(json& object) {
    auto it = object.find(kList);
    if (it == object.end() || !it->is_array()) {
        object[kList] = json::array();
    }
    return object[kList];
}

// The is_object test has to come first, because value() throws on anything that is not an object.
bool Matches(const json& entry, const std::string& resource, const std::string& userName) {
    return entry.is_object() && entry.value("resource", std::string()) == resource &&
           entry.value("userName", std::string()) == userName;
}

// Checks each field's presence and type before reading it, so a malformed entry is skipped and
// does not make get() throw.
std::optional<PasswordCredential> ToCredential(const json& entry) {
    if (!entry.is_object() || !entry.contains("resource") || !entry["resource"].is_string() ||
        !entry.contains("userName") || !entry["userName"].is_string() || !entry.contains("password") ||
        !entry["password"].is_string()) {
        return std::nullopt;
    }
    return PasswordCredential{entry["resource"].get<std::string>(), entry["userName"].get<std::string>(),
                              entry["password"].get<std::string>()};
}

} // namespace

FileCredentialStore::FileCredentialStore(std::filesystem::path file) : mStore(std::move(file)) {}

std::filesystem::path FileCredentialStore::DefaultFilePath() {
    return Platform::Storage::ApplicationData::LocalFolderPath() / "credential-locker.json";
}

void FileCredentialStore::Restrict() {
    // The atomic writer keeps the mode of a file that existed already; secrets must not
    // stay readable by others because someone widened it.
    struct stat st {};
    // The mask 077 covers the rights of group and others: 0644 & 077 is 044, so the mode becomes
    // 0600. When the file does not exist yet, stat fails and nothing happens.
    if (::stat(mStore.Path().c_str(), &st) == 0 && (st.st_mode & 077) != 0) {
        ::chmod(mStore.Path().c_str(), 0600);
    }
}

void FileCredentialStore::Add(const PasswordCredential& credential) {
    // An existing file is narrowed before the new password goes in; the second call below covers a
    // file that Update has just created.
    Restrict();
    std::filesystem::create_directories(mStore.Path().parent_path());
    mStore.Update([&](json& object) {
        json& list = ListOf(object);
        // Entries that don't match are kept in order, unreadable ones too. A replaced credential
        // moves to the end: adding A to [A, B] leaves [B, A].
        json kept = json::array();
        for (auto& entry : list) {
            if (!Matches(entry, credential.Resource, credential.UserName)) kept.push_back(entry);
        }
        kept.push_back(json{{"resource", credential.Resource},
                            {"userName", credential.UserName},
                            {"password", credential.Password}});
        list = std::move(kept);
    });
    Restrict();
}

void FileCredentialStore::Remove(const std::string& resource, const std::string& userName) {
    // Returns early, so that removing from an empty store does not create a file.
    if (!std::filesystem::exists(mStore.Path())) return;
    Restrict();
    mStore.Update([&](json& object) {
        json& list = ListOf(object);
        json kept = json::array();
        for (auto& entry : list) {
            if (!Matches(entry, resource, userName)) kept.push_back(entry);
        }
        list = std::move(kept);
    });
}

std::optional<PasswordCredential> FileCredentialStore::Find(const std::string& resource,
                                                            const std::string& userName) {
    // Should the file hold duplicates, the first in file order wins.
    for (auto& credential : FindAllByResource(resource)) {
        if (credential.UserName == userName) return credential;
    }
    return std::nullopt;
}

std::vector<PasswordCredential> FileCredentialStore::FindAllByResource(const std::string& resource) {
    std::vector<PasswordCredential> found;
    if (!std::filesystem::exists(mStore.Path())) return found;
    Restrict();
    json object = mStore.Snapshot();
    const auto it = object.find(kList);
    if (it == object.end() || !it->is_array()) return found;
    for (const auto& entry : *it) {
        auto credential = ToCredential(entry);
        if (credential && credential->Resource == resource) found.push_back(std::move(*credential));
    }
    return found;
}

} // namespace Platform::Security
