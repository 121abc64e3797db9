/*
 * Decides for a proposed presentation context whether the listener takes it and in which transfer
 * syntax. The abstract syntax selects one of two fixed lists, a short one for services without
 * images and a long one for storage, or none at all. The requester's transfer syntaxes are then
 * walked in their own order against that list. The only state is the two lists, built on first use
 * and not changed afterwards.
 */
#include "dicomhub/network/DicomAssociationNegotiation.h"

#include "extraction/DicomReceiveAcceptanceCatalog.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <algorithm>
#include <array>
#include <string_view>

namespace TalWinRT {

namespace {

// Abstract syntaxes served with the plain list: verification, worklist, the three
// query/retrieve information models for FIND, GET and MOVE, and storage commitment.
constexpr std::array<std::string_view, 12> kNonStorageAbstractSyntaxes = {
    "1.2.840.10008.1.1",
    "1.2.840.10008.5.1.4.31",
    "1.2.840.10008.5.1.4.1.2.1.1", "1.2.840.10008.5.1.4.1.2.2.1", "1.2.840.10008.5.1.4.1.2.3.1",
    "1.2.840.10008.5.1.4.1.2.1.3", "1.2.840.10008.5.1.4.1.2.2.3", "1.2.840.10008.5.1.4.1.2.3.3",
    "1.2.840.10008.5.1.4.1.2.1.2", "1.2.840.10008.5.1.4.1.2.2.2", "1.2.840.10008.5.1.4.1.2.3.2",
    "1.2.840.10008.1.20.1",
};

} // namespace

const std::vector<std::string>& DicomAssociationNegotiation::AcceptedTransferSyntaxes() {
    static const std::vector<std::string> list = {
        "1.2.840.10008.1.2.1", // Explicit VR Little Endian
        "1.2.840.10008.1.2.2", // Explicit VR Big Endian (retired)
        "1.2.840.10008.1.2",   // Implicit VR Little Endian
    };
    return list;
}

// Answer recognises a storage context by the address of this list, so it must stay one static
// object returned by reference. The order of entries has no effect on the outcome, as the list is
// only searched for membership.
const std::vector<std::string>& DicomAssociationNegotiation::AcceptedImageTransferSyntaxes() {
    static const std::vector<std::string> list = {
        "1.2.840.10008.1.2.1",     "1.2.840.10008.1.2.2",     "1.2.840.10008.1.2",
        "1.2.840.10008.1.2.1.99",  "1.2.840.10008.1.2.4.80",  "1.2.840.10008.1.2.4.90",
        "1.2.840.10008.1.2.4.70",  "1.2.840.10008.1.2.4.57",  "1.2.840.10008.1.2.5",
        "1.2.840.10008.1.2.4.81",  "1.2.840.10008.1.2.4.91",  "1.2.840.10008.1.2.4.50",
        "1.2.840.10008.1.2.4.51",  "1.2.840.10008.1.2.4.52",  "1.2.840.10008.1.2.4.53",
        "1.2.840.10008.1.2.4.54",  "1.2.840.10008.1.2.4.55",  "1.2.840.10008.1.2.4.56",
        "1.2.840.10008.1.2.4.58",  "1.2.840.10008.1.2.4.59",  "1.2.840.10008.1.2.4.60",
        "1.2.840.10008.1.2.4.61",  "1.2.840.10008.1.2.4.62",  "1.2.840.10008.1.2.4.63",
        "1.2.840.10008.1.2.4.64",  "1.2.840.10008.1.2.4.65",  "1.2.840.10008.1.2.4.66",
        "1.2.840.10008.1.2.4.92",  "1.2.840.10008.1.2.4.93",  "1.2.840.10008.1.2.4.94",
        "1.2.840.10008.1.2.4.95",  "1.2.840.10008.1.2.4.100", "1.2.840.10008.1.2.4.101",
        "1.2.840.10008.1.2.4.102", "1.2.840.10008.1.2.4.103", "1.2.840.10008.1.2.4.104",
        "1.2.840.10008.1.2.4.105", "1.2.840.10008.1.2.4.106", "1.2.840.10008.1.2.4.107",
        "1.2.840.10008.1.2.4.108",
    };
    return list;
}

// A missing or empty UID skips the DCMTK lookup, which needs a C string, and is left to the
// catalog to decide.
bool DicomAssociationNegotiation::IsSupportedStorageSopClass(const std::optional<std::string>& abstractSyntax) {
    if (abstractSyntax && !abstractSyntax->empty() &&
        dcmIsaStorageSOPClassUID(abstractSyntax->c_str(), ESSC_All)) {
        return true;
    }
    return DicomReceiveAcceptanceCatalog::IsSupplementalStorageSopClass(abstractSyntax);
}

const std::vector<std::string>* DicomAssociationNegotiation::TransferSyntaxesFor(const std::string& abstractSyntax) {
    // Tested before storage, so a UID in this table gets the short list whatever the dictionary or
    // the catalog says about it.
    if (std::find(kNonStorageAbstractSyntaxes.begin(), kNonStorageAbstractSyntaxes.end(), abstractSyntax) !=
        kNonStorageAbstractSyntaxes.end()) {
        return &AcceptedTransferSyntaxes();
    }
    if (IsSupportedStorageSopClass(abstractSyntax)) {
        return &AcceptedImageTransferSyntaxes();
    }
    return nullptr;
}

DicomContextAnswer DicomAssociationNegotiation::Answer(const DicomProposedContext& proposed) {
    DicomContextAnswer answer;
    answer.Id = proposed.Id;
    const auto* accepted = TransferSyntaxesFor(proposed.AbstractSyntax);
    if (!accepted) {
        answer.Result = ResultNoReason;
        return answer;
    }
    // The outer loop runs over the proposal, which is what lets the requester's preference win.
    // Verification proposed with 1.2.840.10008.1.2 and then 1.2.840.10008.1.2.1 is accepted with
    // the former, although our list has it last.
    for (const auto& ts : proposed.TransferSyntaxes) {
        if (std::find(accepted->begin(), accepted->end(), ts) != accepted->end()) {
            answer.Result = ResultAcceptance;
            answer.TransferSyntax = ts;
            // Roles are granted only with the storage list; a proposed Scu role, like none, leaves
            // AcceptedRole at Default.
            if ((proposed.ProposedRole == DicomContextRole::Scp || proposed.ProposedRole == DicomContextRole::ScuScp) &&
                accepted == &AcceptedImageTransferSyntaxes()) {
                answer.AcceptedRole = proposed.ProposedRole;
            }
            return answer;
        }
    }
    // The service is known but no proposed syntax is on its list; an empty proposal ends here too.
    answer.Result = ResultTransferSyntaxesNotSupported;
    return answer;
}

std::vector<DicomContextAnswer> DicomAssociationNegotiation::AnswerAll(const std::vector<DicomProposedContext>& proposed) {
    std::vector<DicomContextAnswer> answers;
    answers.reserve(proposed.size());
    for (const auto& p : proposed) {
        // Answers keep the order of the proposal, one for each context, refused ones included.
        answers.push_back(Answer(p));
    }
    return answers;
}

} // namespace TalWinRT
