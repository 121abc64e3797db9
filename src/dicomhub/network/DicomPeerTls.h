#pragma once

#include <optional>
#include <string>

class DcmTLSTransportLayer;

namespace TalWinRT {

namespace Entities {
struct DicomRemoteApplicationEntity;
}

// Whom a TLS association to a peer trusts: the system's authorities, else the peer's own
// authority (a hospital PKI) or its one pinned certificate, as its registry entry names.
struct DicomPeerTlsTrust {
    std::optional<std::string> CaFile;                // PEM: the authorities to trust instead
    std::optional<std::string> PinnedCertificateFile; // PEM: the one certificate accepted

    static DicomPeerTlsTrust Of(const Entities::DicomRemoteApplicationEntity* peer);
};

// Sets up the requestor's TLS layer for an association to host: the peer must present a
// certificate that chains to the trust and was issued for host (its DNS name, or its IP
// address when host is one). Throws std::runtime_error when a trust file cannot be read.
void ConfigurePeerTls(DcmTLSTransportLayer& tls, const std::string& host, const DicomPeerTlsTrust& trust);

} // namespace TalWinRT
