#include "capture/CaptureMgr.h"

#include "appcore/App.h"
#include "cloud/rendering/RenderingSvcClient.h"
#include "extraction/DataExtraction.h"
#include "model/Utils.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/Formats.h"
#include "platform/runtime/Text.h"
#include "platform/storage/FileIO.h"
#include "platform/storage/SafeFileName.h"

#include <algorithm>
#include <limits>
#include <map>
#include <mutex>
#include <random>
#include <stdexcept>

namespace TalWinRT {

using Platform::Runtime::Clock;
using Platform::Runtime::Formats;
using Platform::Runtime::Text;
using Platform::Storage::CreationCollisionOption;
using Platform::Storage::FileIO;
using Platform::Storage::NameCollisionOption;
using Platform::Storage::SafeFileName;
using Platform::Storage::StorageDeleteOption;
using RenderingSvc::FileDTO;

namespace {

std::mutex gFactoryLock;
CaptureMgr::RenderingClientFactory gFactory;

std::unique_ptr<RenderingSvc::IRenderingSvc> MakeRenderingClient() {
    CaptureMgr::RenderingClientFactory factory;
    {
        std::lock_guard lock(gFactoryLock);
        factory = gFactory;
    }
    if (factory) return factory();
    return std::make_unique<RenderingSvc::RenderingSvcClient>();
}

// The value after key in the print file's name, read from the name in lower case.
std::string NamePart(const CaptureMgr::StorageFile& file, const char* key) {
    return Utils::GetFileNamePart(Text::ToLower(file.Name()), key);
}

int RandomUpTo99() {
    static std::mutex lock;
    static std::mt19937 engine{std::random_device{}()};
    std::lock_guard guard(lock);
    return std::uniform_int_distribution<int>(0, 99)(engine);
}

bool StillThere(const CaptureMgr::StorageFile& file) {
    std::error_code ec;
    return std::filesystem::is_regular_file(file.Path(), ec);
}

std::string MessageOf(std::exception_ptr e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return ex.what();
    } catch (...) {
        return "Unknown exception";
    }
}

// The notice handlers: rename to the temporary root, logging a failure (or every rename
// with debug logging).
void RenameNotice(CaptureMgr::StorageFile& file, const std::string& operation, const char* progress,
                  const char* extension, const char* kind,
                  const std::function<void(bool, const std::string&, bool)>& tower) {
    const std::string lowerName = Text::ToLower(file.DisplayName());
    tower(true, Text::ToUpper(NamePart(file, "device")) + progress, false);
    std::string failure;
    bool failed = false;
    try {
        file.RenameAsync(CaptureMgr::mTempFileNameRoot.Get() + extension, NameCollisionOption::ReplaceExisting);
    } catch (const std::exception& e) {
        failed = true;
        failure = e.what();
    }
    if (failed || App::aDebug.load())
        Utils::StartWriteErrorLog(ErrorCategory::FileSystem, failure,
                                  operation + ": renaming " + kind + " file received " + lowerName);
}

// The image the service made, under a name of our choosing derived from the service's:
// it stays in folder, never replaces a file there, and appears only once complete, so
// neither the intake nor a pass meets it half-written.
CaptureMgr::StorageFile PlaceImage(const CaptureMgr::StorageFolder& folder, const std::optional<std::string>& proposed,
                                   const std::string& fallback, const std::vector<uint8_t>& bytes) {
    const std::string name = SafeFileName::FromOutsideName(proposed.value_or(std::string()), fallback);
    auto part = folder.CreateFileAsync(name + ".part", CreationCollisionOption::GenerateUniqueName);
    try {
        FileIO::WriteBytesAsync(part, bytes);
        part.RenameAsync(name, NameCollisionOption::GenerateUniqueName);
    } catch (...) {
        std::error_code ec;
        std::filesystem::remove(part.Path(), ec);
        throw;
    }
    return part;
}

// Print data the service rejected is kept beside the working files under a name that no
// pass lists, so that support staff can look at it and nothing is rendered twice.
void SetPrintAside(const CaptureMgr::StorageFile& sourceFile) {
    CaptureMgr::StorageFile aside = sourceFile;
    aside.RenameAsync(sourceFile.Name() + ".err", NameCollisionOption::GenerateUniqueName);
}

// Print data waiting after failed renderings, by path: how many tries failed in a row, when
// the next may run, and the file's write time (a new file under the name starts afresh).
struct PrintFailures {
    int failures = 0;
    Clock::SteadyTime retryAt{};
    std::filesystem::file_time_type written{};
};
std::mutex gPrintFailuresLock;
std::map<std::string, PrintFailures> gPrintFailures;

std::filesystem::file_time_type WriteTime(const CaptureMgr::StorageFile& file) {
    std::error_code ec;
    const auto t = std::filesystem::last_write_time(file.Path(), ec);
    return ec ? std::filesystem::file_time_type{} : t;
}

// How long the print file still waits; zero when it may be tried now.
Clock::Duration PrintPauseLeft(const CaptureMgr::StorageFile& file) {
    std::lock_guard lock(gPrintFailuresLock);
    const auto it = gPrintFailures.find(file.Path().string());
    if (it == gPrintFailures.end()) return Clock::Duration::zero();
    if (it->second.written != WriteTime(file)) {
        gPrintFailures.erase(it);
        return Clock::Duration::zero();
    }
    return std::max(Clock::Duration::zero(), it->second.retryAt - Clock::Current()->SteadyNow());
}

// Records a failed try and has the pass woken when its pause ends; true for the first
// failure of a run, the one that is reported.
bool NotePrintFailure(const CaptureMgr::StorageFile& file) {
    Clock::Duration pause;
    bool first = false;
    {
        std::lock_guard lock(gPrintFailuresLock);
        // Notes of print files that left the folder (by hand, or set aside) are dropped.
        for (auto it = gPrintFailures.begin(); it != gPrintFailures.end();) {
            std::error_code ec;
            if (!std::filesystem::exists(it->first, ec)) it = gPrintFailures.erase(it);
            else ++it;
        }
        auto& note = gPrintFailures[file.Path().string()];
        const auto written = WriteTime(file);
        if (note.failures > 0 && note.written != written) note = {};
        first = note.failures == 0;
        note.written = written;
        pause = CaptureMgr::PrintRetryPause;
        for (int i = 0; i < note.failures && pause < CaptureMgr::PrintRetryPauseMax; ++i) pause *= 2;
        pause = std::min<Clock::Duration>(pause, CaptureMgr::PrintRetryPauseMax);
        ++note.failures;
        note.retryAt = Clock::Current()->SteadyNow() + pause;
    }
    CaptureMgr::WakeWorkingPassAfter(std::chrono::duration_cast<std::chrono::milliseconds>(pause));
    return first;
}

void ForgetPrintFailures(const CaptureMgr::StorageFile& file) {
    std::lock_guard lock(gPrintFailuresLock);
    gPrintFailures.erase(file.Path().string());
}

constexpr const char* kRenderLogDescription =
    "ProcessPrnPayloadFile: calling the rendering service and handling the result for file ";

} // namespace

void CaptureMgr::ResetPrintRetryMemory() {
    std::lock_guard lock(gPrintFailuresLock);
    gPrintFailures.clear();
}

void CaptureMgr::SetRenderingClientFactory(RenderingClientFactory factory) {
    std::lock_guard lock(gFactoryLock);
    gFactory = std::move(factory);
}

void CaptureMgr::ProcessNewPrnAsync(StorageFile newPrnFile) {
    mTempFileNameRoot = NamePart(newPrnFile, "device") + "_" + NamePart(newPrnFile, "fileid") + "_" +
                        std::to_string(RandomUpTo99());

    const bool spool = !NamePart(newPrnFile, "spool").empty();
    const bool size = !NamePart(newPrnFile, "size").empty();
    const bool notice = spool || size || !NamePart(newPrnFile, "error").empty() || !NamePart(newPrnFile, "debug").empty();
    bool placed = false;
    if (spool) {
        ProcessPrnSpoolFile(newPrnFile);
    } else if (size) {
        ProcessPrnSendFile(newPrnFile);
    } else if (!notice) {
        if (!mWatchFolder.Get()) {
            if (const auto inbox = Services().GetWatchFolder()) mWatchFolder = inbox->Path();
        }
        if (!mWatchFolder.Get()) return;
        // Met by every pass while it waits: each asks for the wake again, and nothing else.
        if (const auto left = PrintPauseLeft(newPrnFile); left > Clock::Duration::zero()) {
            WakeWorkingPassAfter(std::chrono::ceil<std::chrono::milliseconds>(left));
            return;
        }
        placed = ProcessPayloadFile(newPrnFile, true);
    }

    // Print data goes only once its image exists: a rendering that failed or never ran
    // leaves it for another try (or set aside, when the service rejected it).
    std::string failure;
    bool failed = false;
    if (!App::aAutoSave.load() && (notice || placed) && StillThere(newPrnFile)) {
        try {
            newPrnFile.DeleteAsync(StorageDeleteOption::PermanentDelete);
        } catch (const std::exception& e) {
            failed = true;
            failure = e.what();
        }
    }
    if (failed || App::aDebug.load())
        Utils::StartWriteErrorLog(ErrorCategory::FileSystem, failure,
                                  "ProcessNewPrnAsync: deleting PRN after handling " + newPrnFile.Name());
}

void CaptureMgr::ProcessPrnSpoolFile(StorageFile& sourcePrnFile) {
    RenameNotice(sourcePrnFile, "ProcessPrnSpoolFile", " Printing", ".spool", "spool", Services().UpdateLiveTower);
}

void CaptureMgr::ProcessPrnSendFile(StorageFile& sourcePrnFile) {
    RenameNotice(sourcePrnFile, "ProcessPrnSendFile", " Sending", ".size", "size", Services().UpdateLiveTower);
}

void CaptureMgr::ReadPrnBytes(const std::vector<uint8_t>&) {}

std::optional<std::vector<uint8_t>> CaptureMgr::GetBtyesFromFile(const StorageFile& storageFile) {
    return GetBtyesFromFile(storageFile, static_cast<uint64_t>(std::numeric_limits<int32_t>::max()));
}

std::optional<std::vector<uint8_t>> CaptureMgr::GetBtyesFromFile(const StorageFile& storageFile, uint64_t maxBytes) {
    std::optional<std::vector<uint8_t>> bytes;
    std::string failure;
    bool failed = false;
    try {
        auto stream = storageFile.OpenReadAsync();
        // The size of this opening bounds the read, so a file that grows meanwhile is not
        // read past the bound either.
        const uint64_t size = stream.Size();
        if (size > maxBytes) throw std::length_error("The file is larger than " + std::to_string(maxBytes) + " bytes.");
        bytes = stream.Read(static_cast<size_t>(size));
        if (bytes->size() != size) throw std::runtime_error("The file changed its size while it was read.");
    } catch (const std::exception& e) {
        failed = true;
        failure = e.what();
        bytes.reset();
    }
    if (failed || App::aDebug.load())
        Utils::StartWriteErrorLog(ErrorCategory::FileSystem, failure,
                                  "GetBytesFromFile: error pulling file into byte array, probably in preparation for "
                                  "calling cloud rendering service");
    return bytes;
}

bool CaptureMgr::ProcessPayloadFile(const StorageFile& sourceFile, bool /*isPRN*/) {
    const auto services = Services();
    const std::string device = NamePart(sourceFile, "device");

    // Refused before a byte of it is read: a print file past the bound is no analyser's report,
    // and read whole and encoded for the service it would take several times its size in
    // memory. It is kept aside like print data the service rejects.
    std::error_code sizeError;
    const uintmax_t size = std::filesystem::file_size(sourceFile.Path(), sizeError);
    if (!sizeError && size > DataExtraction::MaxPrintFileBytes) {
        SetPrintAside(sourceFile);
        ForgetPrintFailures(sourceFile);
        services.UpdateLiveTower(false, "Error: " + device, false);
        AppendCapturePipelineDiagnosticAsync(
            "print-file-too-large", "A print file larger than a print file may be was set aside unread. bytes=" +
                                        std::to_string(size) + " bound=" +
                                        std::to_string(DataExtraction::MaxPrintFileBytes) + " setAsideAs=*.err");
        Utils::StartWriteErrorLog(ErrorCategory::Render,
                                  "The print file holds " + std::to_string(size) + " bytes, more than the " +
                                      std::to_string(DataExtraction::MaxPrintFileBytes) + " a print file may hold.",
                                  kRenderLogDescription + sourceFile.Name());
        return false;
    }

    FileDTO request;
    request.FileName(sourceFile.Path().string());
    // Read once: the metadata below comes from these bytes, the ones rendered.
    auto source = GetBtyesFromFile(sourceFile, DataExtraction::MaxPrintFileBytes);
    if (!source) throw std::runtime_error("The print file " + sourceFile.Name() + " could not be read.");
    request.SourceFileSizeInBytes(static_cast<int64_t>(source->size()));
    request.SourceFileBytes(std::move(source));
    request.Engine(std::string("escapee"));
    request.OutputFileType(std::string("TIF"));
    request.RenderingTimeoutSec(25);
    request.EngineMaxMemoryMB(20);
    request.EngineArgs(FileDTO::Dictionary::value_type{
        {"DpiX", "150"}, {"DpiY", "150"}, {"RotateDegrees", "0"}, {"IsColor", "True"}});

    services.UpdateLiveTower(true, "Rendering...", false);

    bool placed = false;
    std::optional<std::string> failure;
    try {
        if (!App::IsConnectedToInternet()) {
            services.UpdateLiveTower(false, std::string(), false);
            // Not waited for: the pass that called us would hold every other import (and,
            // with "limitdicom", every association) until somebody clicks. Once per run
            // of failures: every pass meets the print file again.
            if (NotePrintFailure(sourceFile))
                services.ShowDialog("Internet connectivity appears to have been lost.  Please check your "
                                    "connection and try again",
                                    "Internet Connection Lost");
            return false;
        }

        // Made here rather than first, so that a service not set up yet keeps the print
        // file for another try like a service that cannot be reached.
        const auto client = MakeRenderingClient();
        const FileDTO answer = client->RenderFileAsync(request);

        if (answer.Errors() && !Text::IsBlank(*answer.Errors())) {
            SetPrintAside(sourceFile);
            ForgetPrintFailures(sourceFile);
            services.UpdateLiveTower(false, "Error: " + device, false);
            Utils::StartWriteErrorLog(ErrorCategory::Render, *answer.Errors(), kRenderLogDescription + sourceFile.Name());
            return false;
        }
        const size_t outputLength = answer.OutputFileBytes() ? answer.OutputFileBytes()->size() : 0;
        if (outputLength == 0 && answer.OutputFileSizeInBytes() == 0) {
            // An image of no bytes is no image: imported, it would stand for the print data
            // that is then deleted.
            SetPrintAside(sourceFile);
            ForgetPrintFailures(sourceFile);
            services.UpdateLiveTower(false, "Rendering Error", false);
            Utils::StartWriteErrorLog(ErrorCategory::Render, "The service answered with an empty rendering.",
                                      kRenderLogDescription + sourceFile.Name());
            return false;
        }
        if (static_cast<int64_t>(outputLength) != answer.OutputFileSizeInBytes()) {
            SetPrintAside(sourceFile);
            services.UpdateLiveTower(false, "Rendering Error", false);
            Utils::StartWriteErrorLog(ErrorCategory::Render,
                                      "The answer names " + Formats::Integer(answer.OutputFileSizeInBytes()) +
                                          " bytes but holds " + std::to_string(outputLength) + ".",
                                      kRenderLogDescription + sourceFile.Name());
            ForgetPrintFailures(sourceFile);
            return false;
        }
        static const std::vector<uint8_t> kNoBytes;
        const std::vector<uint8_t>& output = answer.OutputFileBytes() ? *answer.OutputFileBytes() : kNoBytes;
        const std::string fallbackName = sourceFile.DisplayName() + ".TIF";

        if (App::aAutoSave.load()) {
            services.UpdateLiveTower(true, "Extracting Data...", false);
            Metadata dictExtractedPrnData;
            try {
                static const std::vector<uint8_t> kNoPrint;
                const auto& sent = request.SourceFileBytes();
                dictExtractedPrnData = DataExtraction::ExtractPrnData(std::span<const uint8_t>(sent ? *sent : kNoPrint));
            } catch (...) {
                // Another layout, or a header that does not read: the image goes on without.
            }
            // The pass leaves the new image alone until the TIFF processing has it.
            WorkerMark mark;
            const auto working = WorkingFolder();
            if (!working) throw std::runtime_error("The working folder is not set.");
            const StorageFile outputFileWorking = PlaceImage(*working, answer.FileName(), fallbackName, output);
            placed = true;
            try {
                StorageFile(sourceFile).DeleteAsync(StorageDeleteOption::PermanentDelete);
            } catch (...) {
                // Tried once more below, after the image has been processed.
            }
            services.UpdateLiveTower(true, "Associating Data...", false);
            if (const auto tif = CurrentProcessors().Tif) tif(outputFileWorking, dictExtractedPrnData);
            services.UpdateLiveTower(false, std::string(), false);
            if (StillThere(sourceFile)) {
                try {
                    StorageFile(sourceFile).DeleteAsync(StorageDeleteOption::PermanentDelete);
                } catch (...) {
                }
            }
            ForgetPrintFailures(sourceFile);
            return true;
        }

        if (!mWatchFolder.Get()) {
            if (const auto inbox = services.GetWatchFolder()) mWatchFolder = inbox->Path();
        }
        const auto inbox = mWatchFolder.Get();
        if (!inbox) {
            services.UpdateLiveTower(false, "Inbox Error", false);
            return false;
        }
        PlaceImage(StorageFolder(*inbox), answer.FileName(), fallbackName, output);
        placed = true;
        services.UpdateLiveTower(false, std::string(), false);
    } catch (...) {
        failure = MessageOf(std::current_exception());
    }
    // A failure once the image is placed is not tried again, so it is always reported.
    bool report = App::aDebug.load() || (failure && placed);
    if (placed) ForgetPrintFailures(sourceFile);
    else if (failure && NotePrintFailure(sourceFile)) report = true;
    if (report)
        Utils::StartWriteErrorLog(ErrorCategory::Render, failure.value_or(std::string()),
                                  kRenderLogDescription + sourceFile.Name());
    return placed;
}

} // namespace TalWinRT
