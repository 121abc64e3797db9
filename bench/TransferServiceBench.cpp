// Sends IMAGES small images (an HD file, a thumbnail and a PNG rendition each) to the fake
// blob store on loopback, first through the background transfer service (journalled at
// every start and end of a transfer) and then, in the same run, through a loop of curl
// processes with the same files, addresses and headers. Prints files per second of both
// and their ratio; the goal is a ratio of at least 1.
#include "fakes/FakeBlobStore.h"
#include "platform/net/NetworkInformation.h"
#include "platform/storage/StorageFile.h"
#include "platform/transfer/BackgroundTransfer.h"

#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// POSIX leaves this declaration to the program. The curl processes get this process's own
// environment through it.
extern char** environ;

namespace fs = std::filesystem;
using namespace Platform::Transfer;

namespace {

// One file to send: path is where it lies on disk, blob the path it takes in the store, with its
// leading slash, such as /images/hd_<id>.jpg.
struct File {
    fs::path path;
    std::string blob;
    bool png;
};

// Both runs take their headers from here, so a change reaches the two sides of the comparison
// alike. A JPEG gets four headers, a PNG a fifth, its content type.
std::vector<std::pair<std::string, std::string>> Headers(const File& f) {
    std::vector<std::pair<std::string, std::string>> h = {{"Filename", f.path.filename().string()},
                                                          {"x-ms-version", "2020-10-02"},
                                                          {"x-ms-blob-type", "BlockBlob"},
                                                          {"sv", "2020-10-02"}};
    if (f.png) h.emplace_back("Content-Type", "image/png");
    return h;
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

} // namespace

int main() {
    const int images = std::getenv("IMAGES") ? std::atoi(std::getenv("IMAGES")) : 500;
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char templ[] = "/tmp/talvane-transfer-bench-XXXXXX";
    const fs::path root = mkdtemp(templ);
    Platform::Net::NetworkInformation::SetConnectivityOverride(Platform::Net::NetworkConnectivityLevel::InternetAccess);
    TestKit::FakeBlobStore store;

    std::vector<File> files;
    for (int i = 0; i < images; ++i) {
        // The index fills the last twelve digits, so image 7 ends in 000000000007 and no two
        // images share a file name.
        const std::string id = fmt::format("00000000-0000-4000-8000-{:012d}", i);
        const struct {
            std::string name;
            size_t size;
            bool png;
        } parts[] = {{"hd_" + id + ".jpg", 24000, false}, {"thumbnail_" + id + ".jpg", 3000, false}, {id + ".png", 12000, true}};
        // Each image adds 39,000 bytes in three files; the default of 500 images makes 1,500 files
        // and 19.5 MB. They are written before either clock starts.
        for (const auto& p : parts) {
            const fs::path path = root / "imginbox" / p.name;
            fs::create_directories(path.parent_path());
            std::ofstream(path, std::ios::binary) << std::string(p.size, 'x');
            files.push_back({path, "/images/" + p.name, p.png});
        }
    }

    // The transfer service.
    BackgroundTransferService::Options options;
    options.JournalFile = root / "data" / BackgroundTransferService::kJournalFileName;
    BackgroundTransferService::Install(options);
    auto started = std::chrono::steady_clock::now();
    // Every upload is started before the first is waited for, so transfers may overlap here, while
    // the curl loop sends one file at a time.
    std::vector<std::pair<std::shared_ptr<UploadOperation>, std::shared_ptr<UploadTask>>> uploads;
    for (const auto& f : files) {
        BackgroundUploader uploader;
        uploader.Method = "PUT";
        for (const auto& [name, value] : Headers(f)) uploader.SetRequestHeader(name, value);
        auto upload = uploader.CreateUpload(store.UploadUrl(f.blob), Platform::Storage::StorageFile(f.path));
        uploads.emplace_back(upload, upload->StartAsync());
    }
    int failed = 0;
    for (auto& [upload, task] : uploads) {
        // A transfer that throws is counted and the loop goes on, so one failure neither ends the
        // run nor skips the Close of its task.
        try {
            task->Get();
        } catch (...) {
            ++failed;
        }
        task->Close();
    }
    // Read before Shutdown, so the measured time covers creating, starting, awaiting and closing
    // the uploads, but not stopping the service.
    const double serviceSeconds = Seconds(started);
    BackgroundTransferService::Shutdown();

    // The curl loop.
    started = std::chrono::steady_clock::now();
    int curlFailed = 0;
    for (const auto& f : files) {
        // With -f, curl ends with a non-zero status on an HTTP error, which the check below counts
        // as a failure.
        std::vector<std::string> args = {"curl", "-s", "-f", "-o", "/dev/null", "-X", "PUT", "-T", f.path.string()};
        for (const auto& [name, value] : Headers(f)) {
            args.push_back("-H");
            args.push_back(name + ": " + value);
        }
        args.push_back(store.UploadUrl(f.blob));
        std::vector<char*> argv;
        // These pointers lead into the strings of args, so args must be complete by now: a later
        // push_back could move the strings and leave the pointers dangling.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        int status = 0;
        // The order matters: waitpid runs only after a successful spawn, when pid names a real
        // child, and status is read only after a successful wait.
        if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0 || waitpid(pid, &status, 0) < 0 ||
            !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            ++curlFailed;
        }
    }
    const double curlSeconds = Seconds(started);

    const double serviceRate = files.size() / serviceSeconds;
    const double curlRate = files.size() / curlSeconds;
    fmt::print("files={} (images={})\n", files.size(), images);
    fmt::print("transfer service: {:.2f} s, {:.1f} files/s, failed={}\n", serviceSeconds, serviceRate, failed);
    fmt::print("curl loop:        {:.2f} s, {:.1f} files/s, failed={}\n", curlSeconds, curlRate, curlFailed);
    // The file count cancels out, leaving curl's seconds over the service's: 6 s against 2 s
    // prints 3.00.
    fmt::print("ratio service/curl: {:.2f}\n", serviceRate / curlRate);
    fs::remove_all(root);
    // Only failed transfers make the exit status 1; the ratio is printed but does not affect it.
    return failed == 0 && curlFailed == 0 ? 0 : 1;
}
