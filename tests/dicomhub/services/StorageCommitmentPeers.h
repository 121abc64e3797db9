#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

struct T_ASC_Network;
class DcmTLSTransportLayer;

namespace HubTest {

// A storage-commitment requester on DCMTK's association and DIMSE calls, for what the
// modalities used as peers cannot send (other action types, other instances, blank or
// repeated transaction UIDs, blank items).
struct NActionArgs {
    std::string CallingAe = "MODALITY";
    std::string CalledAe = "STORESCP";
    uint16_t ActionTypeId = 1;
    std::string SopInstance = "1.2.840.10008.1.20.1.1";
    std::optional<std::string> TransactionUid;
    // Referenced SOP Class and Instance UID of each item; nothing leaves the element out.
    std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> Items;
    bool WithDataSet = true;
    // The data set read from this file instead of the one the fields above make.
    std::optional<std::filesystem::path> DataSetFile;
};
// The N-ACTION response status, or -1 when the association or the exchange failed.
int SendNAction(int port, const NActionArgs& args);
// Each request in turn on one association, whose AE titles are the first request's: their
// statuses as SendNAction gives them, none after the first -1.
std::vector<int> SendNActions(int port, const std::vector<NActionArgs>& requests);

// The requester's side of the report: an acceptor of the Storage Commitment Push Model
// on a port of its own that answers each N-EVENT-REPORT as told.
class EventReportReceiver {
public:
    enum class Mode {
        Answer, // answers with Status (and ErrorComment when not empty)
        Close,  // releases the association without an answer
        Silent, // keeps the association and never answers
        Refuse  // rejects every association
    };
    struct Report {
        std::string CallingAe;
        uint16_t EventTypeId = 0;
        std::string TransactionUid;
        std::vector<std::string> Succeeded;                  // Referenced SOP Instance UIDs
        std::vector<std::pair<std::string, int>> Failed;     // instance, Failure Reason (-1: none)
        int ContextRole = -1; // the role its presentation context proposed (T_ASC_SC_ROLE)
    };

    // The key and certificate (PEM files) it answers with over TLS, when it speaks TLS.
    struct TlsIdentity {
        std::string KeyFile, CertificateFile;
    };

    explicit EventReportReceiver(Mode mode = Mode::Answer, uint16_t status = 0, std::string errorComment = {},
                                 std::optional<TlsIdentity> tls = std::nullopt);
    ~EventReportReceiver();

    int Port() const { return mPort; }
    void SetMode(Mode mode, uint16_t status = 0, std::string errorComment = {});
    std::vector<Report> Reports();
    int Associations() const { return mAssociations; }
    // Waits (bounded generously) until n reports have arrived.
    bool WaitForReports(size_t n);

private:
    void Loop();

    T_ASC_Network* mNet = nullptr;
    std::unique_ptr<DcmTLSTransportLayer> mTls;
    int mPort = 0;
    std::atomic<bool> mStop{false};
    std::atomic<int> mAssociations{0};
    std::mutex mMutex;
    std::condition_variable mChanged;
    Mode mMode;
    uint16_t mStatus;
    std::string mComment;
    std::vector<Report> mReports;
    std::thread mThread;
};

} // namespace HubTest
