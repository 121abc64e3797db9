#pragma once

#include "dicomhub/network/DicomAssociationServer.h"
#include "dicomhub/network/DicomReceiverEnvironment.h"
#include "dicomhub/network/DicomServiceHandler.h"
#include "dicomhub/repository/LocalDicomRepositoryService.h"
#include "platform/storage/StorageFile.h"
#include "platform/storage/StorageFolder.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace TalWinRT {

// The application's own DICOM listener: owns the association server, starts, stops and
// restarts it on the hub settings' address, port and AE title, and keeps the last status
// for the configuration page and the dashboard.
class DicomReceiver {
public:
    enum class ListenerState : int32_t { Stopped = 0, Starting = 1, Running = 2, Failed = 3 };

    struct ListenerStatus {
        ListenerState State = ListenerState::Stopped;
        std::string Message;
        std::optional<std::string> Details;
        std::optional<std::string> IPAddress;
        int32_t Port = 0;
        std::optional<std::string> AETitle;
        bool IsListening() const { return State == ListenerState::Running; }
    };

    // Serves one association (negotiation, then the DIMSE requests); DicomReceiverCStoreSCP.h.
    class CStoreSCP;

    static constexpr int StorageCommitmentPushModelActionTypeId = 1;

    static DicomReceiver& Instance();
    // Stops the current instance's server and installs a fresh one with the initial
    // status (tests).
    static void ResetInstance();

    ~DicomReceiver();

    ListenerStatus Start();
    ListenerStatus StopAsync(const std::optional<std::string>& details = std::nullopt);
    ListenerStatus Restart();

    static std::shared_ptr<const ListenerStatus> LastStatus();
    static bool IsRunning() { return isRunning.load(); }
    static bool IsTemporarilyCongested();

    static std::string StateName(ListenerState state);

    // The helper scripts that keep the loopback exemption of the application's package
    // running on a Windows workstation ("check-net-isolation.bat", the scheduling script
    // "start-schedule-allow-dicom.bat" and "auto-allow-dicom.vbs"), each replaced whole in
    // outputDir; gives the scheduling script, which the user runs as administrator. Write
    // failures reach the caller.
    static Platform::Storage::StorageFile GenerateCheckNetIsolationScript(const Platform::Storage::StorageFolder& outputDir);
    // "LoopbackExempt -is -n=" and the package name.
    static std::string BuildCheckNetIsolationArgs();

    // The neighbours the listener reads. The settings default to the hub settings and the
    // application settings; the capture pipeline registers itself. Null restores a default.
    static void SetSettingsSource(std::shared_ptr<IDicomListenerSettingsSource> source);
    static void SetAppSettings(std::shared_ptr<IDicomReceiverAppSettings> settings);
    static void SetCapturePipeline(std::shared_ptr<IDicomReceiveCapturePipeline> pipeline);
    static std::shared_ptr<IDicomListenerSettingsSource> SettingsSource();
    static std::shared_ptr<IDicomReceiverAppSettings> AppSettings();
    static std::shared_ptr<IDicomReceiveCapturePipeline> CapturePipeline();
    // Hands in again the received instances whose hand-in a crash may have lost (found by
    // the repository's start-up repair), then settles their staged records. Without a
    // capture pipeline they wait for a later call. The start calls it.
    static void HandInRecoveredIntakes();
    // Queues sealed intakes to be settled: on the pool, for every one queued by then at
    // once, after the capture pipeline has made its hand-ins durable. Settled when enough
    // have gathered, or at once when `now` (an association's end); nobody waits for it.
    static void SettleIntakesLater(std::vector<LocalDicomRepositoryService::StagedIntake> intakes, bool now);
    // The hub service that answers one kind of request; nullptr removes it.
    static void SetServiceHandler(DicomServiceKind kind, std::shared_ptr<IDicomServiceHandler> handler);
    static std::shared_ptr<IDicomServiceHandler> ServiceHandler(DicomServiceKind kind);

    // The listener's bounds (associations, pending connections, time-outs, sizes); the
    // address and port are the settings'. Read at each start.
    static void SetListenerLimits(const DicomAssociationServer::Options& limits);
    static DicomAssociationServer::Options ListenerLimits();

    // The pause of Restart between the old server and the new one; tests replace it.
    using DelayFunction = std::function<void(std::chrono::milliseconds)>;
    static void SetRestartDelayForTesting(DelayFunction delay);

    // Called just before each C-STORE answer is sent, with the instance and the status: a
    // test marks there what must hold once the sender has its answer. Installed while no
    // association runs.
    using AnswerHook = std::function<void(const std::string& sopInstanceUid, uint16_t status)>;
    static void SetAnswerHookForTesting(AnswerHook hook);
    static void BeforeAnswer(const std::string& sopInstanceUid, uint16_t status);

    // The port the running server is bound to (0 when none); useful when tests bind port 0.
    int BoundPort() const;
    int ActiveAssociationCount() const;
    int PendingConnectionCount() const;

private:
    DicomReceiver();

    static ListenerStatus SetStatusAsync(ListenerState state, const std::string& message,
                                         const std::optional<std::string>& ipAddress = std::nullopt, int32_t port = 0,
                                         const std::optional<std::string>& aeTitle = std::nullopt,
                                         const std::optional<std::string>& details = std::nullopt,
                                         const std::exception* ex = nullptr, bool logToSupport = false);
    void DisposeCurrentServer();
    ListenerStatus StartCoreAsync();

    std::unique_ptr<DicomAssociationServer> server;

    static std::mutex mServerLock;
    static std::atomic<std::shared_ptr<const ListenerStatus>> mLastStatus;
    static std::atomic<bool> isRunning;
};

} // namespace TalWinRT
