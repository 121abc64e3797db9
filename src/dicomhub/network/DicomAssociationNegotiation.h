#pragma once

#include <optional>
#include <string>
#include <vector>

namespace TalWinRT {

// SCP/SCU role selection of a presentation context (none proposed: Default).
enum class DicomContextRole { Default, Scu, Scp, ScuScp };

// One presentation context as the requester proposed it.
struct DicomProposedContext {
    int Id = 0;
    std::string AbstractSyntax;
    std::vector<std::string> TransferSyntaxes; // in the requester's order of preference
    DicomContextRole ProposedRole = DicomContextRole::Default;
};

// The answer to one proposed context. Result follows the A-ASSOCIATE-AC codes:
// 0 acceptance, 2 no-reason (provider rejection), 4 transfer-syntaxes-not-supported.
struct DicomContextAnswer {
    int Id = 0;
    int Result = 0;
    std::optional<std::string> TransferSyntax; // set when accepted
    // A requester that offers to be the storage SCP (a C-GET's sub-operations come back
    // to it) gets that role on storage contexts; everything else keeps the default roles.
    DicomContextRole AcceptedRole = DicomContextRole::Default;
};

// Which presentation contexts the listener accepts and in which transfer syntax. The
// listener never transcodes, so a context is only ever accepted in a syntax the requester
// proposed, and the requester's preference wins over the order of our lists.
class DicomAssociationNegotiation {
public:
    DicomAssociationNegotiation() = delete;

    static constexpr int ResultAcceptance = 0;
    static constexpr int ResultNoReason = 2;
    static constexpr int ResultTransferSyntaxesNotSupported = 4;

    // For verification, worklist, query/retrieve and storage commitment.
    static const std::vector<std::string>& AcceptedTransferSyntaxes();
    // For storage SOP classes.
    static const std::vector<std::string>& AcceptedImageTransferSyntaxes();

    // The list a context with this abstract syntax is accepted with, or null when the
    // listener does not serve it.
    static const std::vector<std::string>* TransferSyntaxesFor(const std::string& abstractSyntax);

    // DCMTK's dictionary counts it as storage, or the acceptance catalog lists it.
    static bool IsSupportedStorageSopClass(const std::optional<std::string>& abstractSyntax);

    static DicomContextAnswer Answer(const DicomProposedContext& proposed);
    static std::vector<DicomContextAnswer> AnswerAll(const std::vector<DicomProposedContext>& proposed);
};

} // namespace TalWinRT
