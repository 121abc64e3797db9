#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace TalWinRT {

// What the listener reads of the hub settings record: its own AE title, port and the
// IPv6 switch.
struct DicomListenerSettings {
    std::optional<std::string> AETitle = std::string("STORESCP");
    int32_t Port = 11112;
    bool UseIpv6 = false;
    // Listens on this computer's loopback only (a try of the program, away from a practice's
    // network), not on every address.
    bool LoopbackOnly = false;
};

// Whether a calling AE title may associate, with the allow-list's detail token.
struct DicomInboundAssociationDecision {
    bool Allowed = true;
    std::string Detail;
};

// The hub settings service as the listener uses it; DicomConfigListenerSettingsSource is
// the listener's default, DicomReceiver::SetSettingsSource replaces it.
class IDicomListenerSettingsSource {
public:
    virtual ~IDicomListenerSettingsSource() = default;
    // The record held in memory now, not reloaded; nothing before the first load.
    virtual std::optional<DicomListenerSettings> CurrentSettings() = 0;
    // Loads the record from storage and keeps it in memory; always yields a record.
    virtual DicomListenerSettings LoadDicomSettings() = 0;
    virtual DicomInboundAssociationDecision IsInboundDicomAssociationAllowed(
        const std::optional<std::string>& callingAETitle) = 0;
    // Why every caller will be refused although the listener runs (a registry that cannot
    // be read, naming its file); nothing while callers are checked as configured.
    virtual std::optional<std::string> RegistryProblem() { return std::nullopt; }
};

// What the capture side needs of the application settings: the capture watch folder (whose
// lookup may throw when the stored folder cannot be reached; the listener never asks for it)
// and the "limitdicom" switch.
// DicomReceiverAppSettings is the listener's default.
class IDicomReceiverAppSettings {
public:
    virtual ~IDicomReceiverAppSettings() = default;
    virtual std::optional<std::filesystem::path> GetWatchFolder() = 0;
    virtual bool LimitDicomTraffic() = 0;
};

// The capture pipeline's side of a C-STORE: its busy flag and the hand-in of a working
// file. The capture pipeline registers it with DicomReceiver::SetCapturePipeline.
class IDicomReceiveCapturePipeline {
public:
    virtual ~IDicomReceiveCapturePipeline() = default;
    virtual bool IsWorkerWorking() = 0;
    // Records the working file as received by C-STORE and starts the working-folder pass
    // without waiting for it. False with a reason when it could not. The record need not
    // be durable until FlushHandIns.
    virtual bool TryQueueWorkingFolderProcessFromDicomReceive(const std::string& workingFileName,
                                                              const std::string& sopInstanceUid,
                                                              const std::string& studyInstanceUid,
                                                              const std::optional<std::string>& requestorAETitle,
                                                              std::string& failureDetail) = 0;
    // Makes every hand-in recorded so far durable; the listener calls it before it drops
    // the staged records of those instances, and at once for a hand-in that has none.
    // A stand-in that keeps nothing has nothing to do.
    virtual void FlushHandIns() {}
};

} // namespace TalWinRT
