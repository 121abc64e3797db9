#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <tuple>

namespace Platform::Storage {

// A JSON object kept in one file: read when the file changed on disk since the last look
// (so other processes' writes are seen), changed under an advisory lock on the folder
// (read, change, atomic write), so two processes never lose each other's changes. A file
// that is not a JSON object is renamed to "<name>.corrupt-<UTC time>" and the store
// starts empty; that is reported once through the diagnostic reporter.
class JsonStoreFile {
public:
    explicit JsonStoreFile(std::filesystem::path path);

    nlohmann::json Snapshot();
    void Update(const std::function<void(nlohmann::json& object)>& change);
    const std::filesystem::path& Path() const { return mPath; }

    // The upper layers register the support log here; until then lines go to stderr.
    static void SetDiagnosticReporter(std::function<void(const std::string&)> reporter);
    static void Report(const std::string& line);

private:
    using Signature = std::tuple<uint64_t, uint64_t, int64_t, long>;
    void LoadIfChanged(bool underLock);

    std::filesystem::path mPath;
    std::mutex mLock;
    nlohmann::json mObject = nlohmann::json::object();
    Signature mSignature{};
    bool mLoaded = false;
};

} // namespace Platform::Storage
