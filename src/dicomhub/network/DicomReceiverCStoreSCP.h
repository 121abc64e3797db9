#pragma once

#include "dicomhub/network/DicomAssociationServer.h"
#include "dicomhub/network/DicomReceiver.h"
#include "dicomhub/repository/LocalDicomRepositoryReceivePreflightResult.h"
#include "dicomhub/repository/LocalDicomRepositoryRegistrationResult.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

struct T_ASC_Association;
struct T_DIMSE_Message;

namespace TalWinRT {

// One association of the listener: the A-ASSOCIATE-RQ checks and context negotiation,
// then the DIMSE requests until release, abort, time-out or stop. Keeps no state of its
// own between requests.
class DicomReceiver::CStoreSCP {
public:
    CStoreSCP(T_ASC_Association* association, const DicomAssociationServer::Options& options);

    // Answers the association request and, when accepted, serves the association.
    void Run();

    // ---- C-STORE intake (the DIMSE handler calls it once the data set is in tempFile)
    struct StoreRequest {
        std::filesystem::path TempFile;
        std::optional<std::string> AffectedSopInstanceUid;
        std::optional<std::string> RequestorAETitle;
    };
    // Returns the C-STORE-RSP status.
    static uint16_t OnCStoreRequestAsync(const StoreRequest& request);
    static uint16_t OnCEchoRequestAsync() { return 0x0000; }

    static void TryDeleteWorkingFileAsync(const std::filesystem::path& workingFile, const std::string& reason,
                                          const std::optional<std::string>& outcome,
                                          const std::optional<std::string>& sopInstanceUid);

    static std::string BuildCStoreReceiveDiagnosticMessage(
        const std::string& stage, const std::optional<std::string>& requestorAETitle,
        const std::optional<std::string>& sopInstanceUid, const std::optional<std::string>& studyInstanceUid,
        const std::optional<std::string>& workingFileName, const std::string& cStoreStatus,
        const std::optional<std::string>& detail);
    static std::string BuildCStoreRetainedPreflightDiagnosticMessage(
        const std::optional<std::string>& requestorAETitle, const std::optional<std::string>& sopInstanceUid,
        const std::optional<std::string>& studyInstanceUid, const std::optional<std::string>& workingFileName,
        const LocalDicomRepositoryReceivePreflightResult& preflightResult);
    static std::string BuildCStoreRetainedRegistrationDiagnosticMessage(
        const std::optional<std::string>& requestorAETitle, const std::optional<std::string>& sopInstanceUid,
        const std::optional<std::string>& studyInstanceUid, const std::optional<std::string>& workingFileName,
        const std::optional<LocalDicomRepositoryRegistrationResult>& registrationResult);

    // Where the toolkit side receives data sets before the intake copies them.
    static std::filesystem::path ReceiveTempFolder();

private:
    bool OnReceiveAssociationRequestAsync();
    void ServeDimse();
    void OnCStoreDimse(unsigned char presId, T_DIMSE_Message& msg);
    void AnswerUnsupported(unsigned char presId, T_DIMSE_Message& msg);
    void AnswerNotYetSupported(unsigned char presId, T_DIMSE_Message& msg);
    bool DiscardDataSet(unsigned char presId);

    T_ASC_Association* mAssociation;
    DicomAssociationServer::Options mOptions;
};

} // namespace TalWinRT
