/*
 * Maps tokens to folder paths and metadata in a JSON store. Changes run as callbacks inside the
 * store's Update, while lookups work on a Snapshot and check the shape of an entry before using
 * it. A stored path is only text: whether a folder is still there is found out when GetFolderAsync
 * is called.
 */
#include "platform/storage/FutureAccessList.h"

#include "platform/storage/ApplicationData.h"
#include "platform/storage/StorageException.h"
#include "platform/storage/StorageInternals.h"

#include <cerrno>
#include <map>
#include <memory>
#include <mutex>

namespace Platform::Storage {

FutureAccessList::FutureAccessList(std::filesystem::path file) : mStore(std::move(file)) {}

FutureAccessList& FutureAccessList::Instance() {
    static std::mutex lock;
    static std::map<std::filesystem::path, std::unique_ptr<FutureAccessList>> lists;
    // Worked out on each call, so a changed data folder gets a list of its own. Lists are not
    // dropped from the map, which keeps references handed out earlier valid.
    std::filesystem::path file = ApplicationData::LocalFolderPath() / ApplicationData::kFutureAccessListFileName;
    std::lock_guard guard(lock);
    auto& slot = lists[file];
    if (!slot) {
        slot = std::make_unique<FutureAccessList>(file);
    }
    return *slot;
}

void FutureAccessList::AddOrReplace(const std::string& token, const StorageFolder& folder, const std::string& metadata) {
    // Made absolute so that the entry means the same folder in a later run started from another
    // working directory.
    std::string path = std::filesystem::absolute(folder.Path()).lexically_normal().string();
    mStore.Update([&](nlohmann::json& all) { all[token] = {{"path", path}, {"metadata", metadata}}; });
}

// True says only that a path is recorded; GetFolderAsync can still raise for the same token.
bool FutureAccessList::ContainsItem(const std::string& token) {
    nlohmann::json all = mStore.Snapshot();
    auto it = all.find(token);
    return it != all.end() && it->is_object() && it->contains("path");
}

StorageFolder FutureAccessList::GetFolderAsync(const std::string& token) {
    nlohmann::json all = mStore.Snapshot();
    auto it = all.find(token);
    if (it == all.end() || !it->is_object() || !it->contains("path") || !(*it)["path"].is_string()) {
        throw StorageException::InvalidArgument("no future-access entry '" + token + "'");
    }
    std::filesystem::path path = (*it)["path"].get<std::string>();
    if (Internal::KindOf(path) != Internal::EntryKind::Folder) {
        Internal::ThrowErrno(ENOENT, path);
    }
    return StorageFolder(path);
}

std::string FutureAccessList::GetMetadata(const std::string& token) {
    nlohmann::json all = mStore.Snapshot();
    auto it = all.find(token);
    if (it == all.end() || !it->is_object()) {
        throw StorageException::InvalidArgument("no future-access entry '" + token + "'");
    }
    // An entry without metadata gives an empty text, not an error.
    return it->value("metadata", std::string());
}

void FutureAccessList::Remove(const std::string& token) {
    mStore.Update([&](nlohmann::json& all) { all.erase(token); });
}

std::vector<std::string> FutureAccessList::Tokens() {
    std::vector<std::string> tokens;
    // Kept in a local because items() merely refers to the object the loop walks.
    nlohmann::json all = mStore.Snapshot();
    for (const auto& [token, value] : all.items()) {
        tokens.push_back(token);
    }
    return tokens;
}

} // namespace Platform::Storage
