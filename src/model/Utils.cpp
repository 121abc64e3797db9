#include "model/Utils.h"

#include "platform/runtime/Clock.h"
#include "platform/runtime/Text.h"
#include "platform/runtime/ThreadPool.h"
#include "platform/runtime/RandomBytes.h"
#include "platform/storage/StorageException.h"
#include "platform/storage/StorageFile.h"
#include "platform/xaml/IDialogService.h"
#include "appcore/App.h"

#include <QString>

#include <condition_variable>
#include <mutex>

namespace TalWinRT {

namespace {
std::mutex& SinkMutex() {
    static std::mutex m;
    return m;
}

std::shared_ptr<IErrorLogSink>& CurrentSink() {
    static std::shared_ptr<IErrorLogSink> sink = Utils::DefaultErrorLogSink();
    return sink;
}

// Reports started without waiting that have not been handed over yet.
std::mutex gStartedMutex;
std::condition_variable gStartedDone;
size_t gStartedPending = 0;

void StartedFinished() {
    {
        std::lock_guard lock(gStartedMutex);
        --gStartedPending;
    }
    gStartedDone.notify_all();
}

// Waits on the application's clock, so that a test's virtual clock moves the wait on
// instead of the test sleeping through it.
void PauseOnClock(Platform::Runtime::Clock::Duration span) {
    struct Waiter {
        std::mutex lock;
        std::condition_variable done;
        bool fired = false;
    };
    const auto waiter = std::make_shared<Waiter>();
    const auto clock = Platform::Runtime::Clock::Current(); // its timers live as long as it does
    clock->ScheduleAfter(span, [waiter] {
        {
            std::lock_guard lock(waiter->lock);
            waiter->fired = true;
        }
        waiter->done.notify_all();
    });
    std::unique_lock lock(waiter->lock);
    waiter->done.wait(lock, [&] { return waiter->fired; });
}

using Platform::Xaml::IDialogService;
using Platform::Xaml::MessageDialogRequest;
using Platform::Xaml::UICommand;

// The id of the chosen command; nothing when the dialog closed without one.
std::optional<std::string> ShowDialog(MessageDialogRequest request) {
    const auto chosen = IDialogService::Instance()->ShowMessageDialogAsync(request);
    if (!chosen || *chosen >= request.Commands.size()) return std::nullopt;
    return request.Commands[*chosen].Id;
}

// The shown text stays in the support log on this machine; the cloud's error log gets the
// title and the report.
void ReportPopup(const std::string& content, const std::string& title, const OutboundEvent& report) {
    App::AppendSupportDiagnosticAsync(std::string("Popup"), title + " | " + content);
    Utils::StartWriteErrorLog(ErrorCategory::Popup, report.Text(), title);
}

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string LowerAscii(std::string s) {
    for (char& c : s) c = LowerAscii(c);
    return s;
}

// The name without folder and without its last extension.
std::string NameWithoutExtension(const std::string& path) {
    if (path.find('\0') != std::string::npos) throw std::invalid_argument("Illegal characters in path.");
    // Names from devices and peers may carry Windows separators.
    const size_t slash = path.find_last_of("/\\");
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

} // namespace

std::shared_ptr<RecordingErrorLogSink> Utils::DefaultErrorLogSink() {
    static const auto sink = std::make_shared<RecordingErrorLogSink>();
    return sink;
}

void Utils::SetErrorLogSink(std::shared_ptr<IErrorLogSink> sink) {
    std::lock_guard lock(SinkMutex());
    CurrentSink() = sink ? std::move(sink) : DefaultErrorLogSink();
}

std::shared_ptr<IErrorLogSink> Utils::ErrorLogSink() {
    std::lock_guard lock(SinkMutex());
    return CurrentSink();
}

void Utils::WriteErrorLogAsync(ErrorCategory category, const std::string& exception, const std::string& desc) {
    WriteErrorLogAsync(ToString(category), exception, desc);
}

void Utils::WriteErrorLogAsync(const std::string& category, const std::string& exception, const std::string& desc) {
    // Taken once, so a sink swapped meanwhile still sees this whole report.
    const auto sink = ErrorLogSink();
    sink->WriteToErrorLogAsync(category, exception, desc);
}

void Utils::StartWriteErrorLog(ErrorCategory category, const std::string& exception, const std::string& desc) {
    StartWriteErrorLog(ToString(category), exception, desc);
}

void Utils::StartWriteErrorLog(const std::string& category, const std::string& exception, const std::string& desc) {
    // The report goes to the error log registered when it was started.
    auto sink = ErrorLogSink();
    {
        std::lock_guard lock(gStartedMutex);
        ++gStartedPending;
    }
    const bool posted = Platform::Runtime::ThreadPool::Default()->Post([sink = std::move(sink), category, exception, desc] {
        try {
            sink->WriteToErrorLogAsync(category, exception, desc);
        } catch (...) {
            // Nobody waits for this report, so nobody can be told it failed.
        }
        StartedFinished();
    });
    if (!posted) {
        // The pool has shut down, so the process is ending: the report is dropped rather
        // than failing the caller.
        StartedFinished();
    }
}

void Utils::WaitForStartedErrorLogs() {
    std::unique_lock lock(gStartedMutex);
    gStartedDone.wait(lock, [] { return gStartedPending == 0; });
}

// ---- Dialogs

void Utils::ShowInfoDialogAsync(const std::string& content, const std::string& title) {
    ShowDialog({content, title, {{"OK", "0"}}, std::nullopt, std::nullopt});
}

void Utils::ShowErrorDialogAsync(const std::string& content, const std::string& title, const OutboundEvent& report) {
    // The alert goes before the text that may say so.
    const bool alerted = App::LogSlack(report, "Error shown to the user");
    const std::string shown = alerted ? content + "\n\n" + AlertSentSentence : content;
    ShowDialog({shown, title, {{"OK", "0"}}, std::nullopt, std::nullopt});
    ReportPopup(shown, title, report);
}

bool Utils::ShowContinueDialogAsync(const std::string& content, const std::string& title, const OutboundEvent& report) {
    const auto id = ShowDialog({content, title, {{"Continue", "continue"}, {"Cancel", "cancel"}}, 0, 1});
    ReportPopup(content, title, report);
    return id == "continue";
}

std::string Utils::ShowContinueSaveDialogAsync(const std::string& content, const std::string& title,
                                               const OutboundEvent& report) {
    const auto id =
        ShowDialog({content, title, {{"Continue", "continue"}, {"Cancel", "cancel"}, {"Save All", "save"}}, 0, 1});
    ReportPopup(content, title, report);
    return id.value_or("cancel");
}

std::optional<std::string> Utils::ShowCustomChoiceDialogAsync(const std::string& content, const std::string& title,
                                                              const std::string& choiceOne,
                                                              const std::string& choiceTwo, bool cancel,
                                                              size_t defaultChoice) {
    MessageDialogRequest request{content, title, {{choiceOne, "1"}, {choiceTwo, "2"}}, defaultChoice == 1 ? 1 : 0, 1};
    if (cancel) request.Commands.push_back({"Cancel", "cancel"});
    // Escape (and closing the window) must never pick a destructive choice such as
    // "Delete All Images": a button labelled "Cancel" answers them whenever there is one.
    for (size_t i = 0; i < request.Commands.size(); ++i) {
        if (request.Commands[i].Label == "Cancel") {
            request.CancelCommandIndex = i;
            break;
        }
    }
    const auto id = ShowDialog(std::move(request));
    if (!id || *id == "cancel") return std::nullopt;
    return id;
}

// ---- File names and texts

std::string Utils::GetFileNamePart(const std::string& p_FileName, const std::string& p_Key) {
    std::string baseName;
    std::optional<std::string> error;
    try {
        baseName = NameWithoutExtension(p_FileName);
    } catch (const std::exception& e) {
        error = e.what();
    }
    if (error || App::aDebug.load()) {
        StartWriteErrorLog(ErrorCategory::FileSystem, error.value_or(""),
                           "GetFileNamePart: extracting parts out of filename received in inbox " + p_FileName);
    }
    if (Platform::Runtime::Text::IsBlank(baseName)) return "";
    const std::string key = LowerAscii(p_Key);
    std::string result;
    size_t start = 0;
    while (true) {
        const size_t end = baseName.find('_', start);
        const std::string part = baseName.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (end == std::string::npos) break;
        if (LowerAscii(part) == key) {
            const size_t nextEnd = baseName.find('_', end + 1);
            result = baseName.substr(end + 1, nextEnd == std::string::npos ? std::string::npos : nextEnd - end - 1);
        }
        start = end + 1;
    }
    return result;
}

std::string Utils::CleanFileName(const std::string& p_DirtyFileName) {
    const QString trimmed = QString::fromStdString(p_DirtyFileName).trimmed();
    std::string out;
    for (const QChar ch : trimmed) {
        const char16_t u = ch == QChar(' ') ? u'-' : ch.toLower().unicode();
        const bool allowed = (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '\\' || u == ':' || u == '-' ||
                             u == '_';
        if (allowed) out.push_back(static_cast<char>(u));
    }
    if (out.size() > 255) out.resize(254);
    const size_t first = out.find_first_not_of("-.");
    if (first == std::string::npos) return "";
    const size_t last = out.find_last_not_of("-.");
    return out.substr(first, last - first + 1);
}

std::string Utils::GetQuerylessBlobFilename(const std::string& blobUrl) {
    if (Platform::Runtime::Text::IsBlank(blobUrl)) return "";
    const size_t slash = blobUrl.find_last_of("/\\");
    std::string name = slash == std::string::npos ? blobUrl : blobUrl.substr(slash + 1);
    const size_t query = name.find('?');
    if (query != std::string::npos && query > 0) name.resize(query);
    return name;
}

std::optional<std::string> Utils::ValidateString(const std::optional<std::string>& value) {
    if (!value) return std::nullopt;
    QString kept;
    for (const QChar ch : QString::fromStdString(*value)) {
        switch (ch.category()) {
            case QChar::Letter_Uppercase:
            case QChar::Letter_Lowercase:
            case QChar::Letter_Titlecase:
            case QChar::Letter_Modifier:
            case QChar::Letter_Other:
            case QChar::Number_DecimalDigit:
                kept.append(ch);
                break;
            default:
                if (ch.isSpace() || ch == QChar('-')) kept.append(ch);
                break;
        }
    }
    return kept.toStdString();
}

// ---- Time-ordered ids

Platform::Runtime::Guid Utils::GenerateSequentialUuid(SequentialGuidType guidType) {
    return GenerateSequentialUuid(guidType, Platform::Runtime::DateTime::UtcNow());
}

Platform::Runtime::Guid Utils::GenerateSequentialUuid(SequentialGuidType guidType,
                                                      const Platform::Runtime::DateTime& utcNow) {
    std::array<uint8_t, 10> random{};
    Platform::Security::RandomBytes::Fill(random.data(), random.size());
    const uint64_t millis = static_cast<uint64_t>(utcNow.Ticks() / Platform::Runtime::DateTime::TicksPerMillisecond);
    std::array<uint8_t, 6> stamp{};
    for (int i = 0; i < 6; ++i) stamp[static_cast<size_t>(i)] = static_cast<uint8_t>(millis >> (8 * (5 - i)));

    std::array<uint8_t, 16> bytes{};
    switch (guidType) {
        case SequentialGuidType::SequentialAtEnd:
            std::copy(random.begin(), random.end(), bytes.begin());
            std::copy(stamp.begin(), stamp.end(), bytes.begin() + 10);
            break;
        case SequentialGuidType::SequentialAsBinary:
        case SequentialGuidType::SequentialAsString:
            std::copy(stamp.begin(), stamp.end(), bytes.begin());
            std::copy(random.begin(), random.end(), bytes.begin() + 6);
            if (guidType == SequentialGuidType::SequentialAsString) {
                std::reverse(bytes.begin(), bytes.begin() + 4);
                std::swap(bytes[4], bytes[5]);
            }
            break;
        default:
            return Platform::Runtime::Guid();
    }
    return Platform::Runtime::Guid::FromByteArray(bytes);
}

// ---- File probes

bool Utils::IsFileOpenAsync(const std::filesystem::path& file) {
    // Devices and Samba clients write without taking a lock, so a lock test would call a
    // half-written file free; the storage layer's open for writing refuses while any other
    // writer has the file open.
    try {
        Platform::Storage::StorageFile(file).OpenAsync(Platform::Storage::FileAccessMode::ReadWrite).Close();
        return false;
    } catch (const Platform::Storage::StorageException& e) {
        // A file that is gone will not become free; do not wait for it.
        return !e.IsNotFound();
    }
}

bool Utils::WaitForFileAsync(const std::filesystem::path& file, int p_TimeoutSec) {
    for (int probe = 0;; ++probe) {
        if (!IsFileOpenAsync(file)) return true;
        if (probe >= p_TimeoutSec) return false;
        // Back-to-back probes would turn a time-out in seconds into a handful of
        // microseconds, far too short for a device still writing.
        PauseOnClock(std::chrono::seconds(1));
    }
}

void Utils::TryDeleteAsync(const std::filesystem::path& file) {
    try {
        WaitForFileAsync(file, 5);
    } catch (...) {
    }
    try {
        Platform::Storage::StorageFile(file).DeleteAsync();
    } catch (...) {
    }
}

// ---- Image scaling

std::array<int32_t, 2> Utils::CalculateSampleSize(uint32_t imgWidth, uint32_t imgHeight, int32_t reqWidth,
                                                  int32_t reqHeight) {
    const int64_t w = imgWidth;
    const int64_t h = imgHeight;
    if (w <= reqWidth && h <= reqHeight) return {static_cast<int32_t>(w), static_cast<int32_t>(h)};
    const int64_t halfW = w / 2;
    const int64_t halfH = h / 2;
    int64_t s = 1;
    // The bound ends the doubling for a negative request, which every quotient exceeds.
    while (s < (int64_t{1} << 32) && halfW / s > reqWidth && halfH / s > reqHeight) s *= 2;
    return {static_cast<int32_t>(w / s), static_cast<int32_t>(h / s)};
}

} // namespace TalWinRT
