#pragma once

#include "model/INotifyPropertyChanged.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace TalWinRT::RenderingSvc {

// The record that carries a print file to the rendering service and the rendered file
// back. Texts and byte arrays may be absent (sent as nil); every member travels, set or
// not, so the service always sees the whole record.
class FileDTO : public INotifyPropertyChanged {
public:
    using Bytes = std::optional<std::vector<uint8_t>>;
    using Text = std::optional<std::string>;
    // Engine options in insertion order; a value may be absent.
    using Dictionary = std::optional<std::vector<std::pair<std::string, std::optional<std::string>>>>;

    // Setters notify only when the value differs, so a record bound to a view does not
    // repaint for a write that changed nothing.
    const Text& Caller() const { return mCaller; }
    void Caller(Text v) { SetAndNotify(mCaller, std::move(v), "Caller"); }
    const Bytes& ConfigFileBytes() const { return mConfigFileBytes; }
    void ConfigFileBytes(Bytes v) { SetAndNotify(mConfigFileBytes, std::move(v), "ConfigFileBytes"); }
    int64_t ConfigFileSizeInBytes() const { return mConfigFileSizeInBytes; }
    void ConfigFileSizeInBytes(int64_t v) { SetAndNotify(mConfigFileSizeInBytes, v, "ConfigFileSizeInBytes"); }
    bool Encrypt() const { return mEncrypt; }
    void Encrypt(bool v) { SetAndNotify(mEncrypt, v, "Encrypt"); }
    const Text& Engine() const { return mEngine; }
    void Engine(Text v) { SetAndNotify(mEngine, std::move(v), "Engine"); }
    const Dictionary& EngineArgs() const { return mEngineArgs; }
    void EngineArgs(Dictionary v) { SetAndNotify(mEngineArgs, std::move(v), "EngineArgs"); }
    int32_t EngineMaxMemoryMB() const { return mEngineMaxMemoryMB; }
    void EngineMaxMemoryMB(int32_t v) { SetAndNotify(mEngineMaxMemoryMB, v, "EngineMaxMemoryMB"); }
    const Text& Errors() const { return mErrors; }
    void Errors(Text v) { SetAndNotify(mErrors, std::move(v), "Errors"); }
    const Text& FileName() const { return mFileName; }
    void FileName(Text v) { SetAndNotify(mFileName, std::move(v), "FileName"); }
    const Bytes& OutputFileBytes() const { return mOutputFileBytes; }
    void OutputFileBytes(Bytes v) { SetAndNotify(mOutputFileBytes, std::move(v), "OutputFileBytes"); }
    int64_t OutputFileSizeInBytes() const { return mOutputFileSizeInBytes; }
    void OutputFileSizeInBytes(int64_t v) { SetAndNotify(mOutputFileSizeInBytes, v, "OutputFileSizeInBytes"); }
    const Text& OutputFileType() const { return mOutputFileType; }
    void OutputFileType(Text v) { SetAndNotify(mOutputFileType, std::move(v), "OutputFileType"); }
    int32_t RenderingTimeoutSec() const { return mRenderingTimeoutSec; }
    void RenderingTimeoutSec(int32_t v) { SetAndNotify(mRenderingTimeoutSec, v, "RenderingTimeoutSec"); }
    const Bytes& SourceFileBytes() const { return mSourceFileBytes; }
    void SourceFileBytes(Bytes v) { SetAndNotify(mSourceFileBytes, std::move(v), "SourceFileBytes"); }
    int64_t SourceFileSizeInBytes() const { return mSourceFileSizeInBytes; }
    void SourceFileSizeInBytes(int64_t v) { SetAndNotify(mSourceFileSizeInBytes, v, "SourceFileSizeInBytes"); }
    const Text& Status() const { return mStatus; }
    void Status(Text v) { SetAndNotify(mStatus, std::move(v), "Status"); }

private:
    Text mCaller;
    Bytes mConfigFileBytes;
    int64_t mConfigFileSizeInBytes = 0;
    bool mEncrypt = false;
    Text mEngine;
    Dictionary mEngineArgs;
    int32_t mEngineMaxMemoryMB = 0;
    Text mErrors;
    Text mFileName;
    Bytes mOutputFileBytes;
    int64_t mOutputFileSizeInBytes = 0;
    Text mOutputFileType;
    int32_t mRenderingTimeoutSec = 0;
    Bytes mSourceFileBytes;
    int64_t mSourceFileSizeInBytes = 0;
    Text mStatus;
};

} // namespace TalWinRT::RenderingSvc
