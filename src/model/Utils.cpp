#include "model/Utils.h"

#include <mutex>
#include <system_error>
#include <thread>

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
    try {
        std::thread([sink = std::move(sink), category, exception, desc] {
            try {
                sink->WriteToErrorLogAsync(category, exception, desc);
            } catch (...) {
                // Nobody waits for this report, so nobody can be told it failed.
            }
        }).detach();
    } catch (const std::system_error&) {
        // No thread to spare: the report is dropped rather than failing the caller.
    }
}

} // namespace TalWinRT
