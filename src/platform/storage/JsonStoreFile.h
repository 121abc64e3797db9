#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

namespace Platform::Storage {

// A JSON object kept in one file: read when the file changed on disk since the last look
// (so other processes' writes are seen), changed under an advisory lock on the folder
// (read, change, atomic write), so two processes never lose each other's changes. A file
// that is not a JSON object is renamed to "<name>.corrupt-<UTC time>" and the store
// starts empty; that is reported once through the diagnostic reporter.
//
// Written through (the default), every Update is on disk when it returns. Written behind,
// an Update changes the object in memory at once and the file is written on the thread
// pool: changes made while a write runs go out together in the next one, each replayed on
// what is on disk then, so other processes' changes are kept. Reads see the pending
// changes. A write that fails is reported through the diagnostic reporter and its changes
// wait for the next write; Flush and the destructor wait until everything is on disk.
class JsonStoreFile {
public:
    enum class Writes { Through, Behind };
    using Change = std::function<void(nlohmann::json& object)>;

    explicit JsonStoreFile(std::filesystem::path path, Writes writes = Writes::Through);
    ~JsonStoreFile();
    JsonStoreFile(const JsonStoreFile&) = delete;
    JsonStoreFile& operator=(const JsonStoreFile&) = delete;

    nlohmann::json Snapshot();
    // Written behind, change is kept and run again on the file's content at the write: it
    // must own what it uses. A file that cannot be read (a folder in its place) fails here.
    void Update(const Change& change);
    // Waits until every change made so far is written; false when the write failed (it
    // was reported; the changes are still pending). Written through: true at once.
    bool Flush();
    const std::filesystem::path& Path() const;

    // The upper layers register the support log here; until then lines go to stderr.
    static void SetDiagnosticReporter(std::function<void(const std::string&)> reporter);
    static void Report(const std::string& line);

private:
    struct State;
    std::shared_ptr<State> mState;
};

} // namespace Platform::Storage
