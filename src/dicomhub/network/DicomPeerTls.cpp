/*
 * Turns a peer's registry entry into a choice of trust, then writes that choice and the host to
 * check into DCMTK's TLS layer and the OpenSSL context under it. A pinned certificate goes before
 * an authority file, and that before the system's directory. A named trust file that cannot be
 * read, or a host that cannot be checked, throws instead of leaving a weaker check in place.
 */
#include "dicomhub/network/DicomPeerTls.h"

#include "dicomhub/settings/DicomRemoteApplicationEntity.h"
#include "platform/runtime/Text.h"

#include <dcmtk/dcmtls/tlslayer.h>

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace TalWinRT {

namespace {

// Blank text counts as unset: "  " falls through to the next kind of trust instead of being opened
// as a file, and " ca.pem " gives "ca.pem".
std::optional<std::string> NonBlank(const std::optional<std::string>& s) {
    if (!s) return std::nullopt;
    std::string t = Platform::Runtime::Text::Trim(*s);
    return t.empty() ? std::nullopt : std::optional(t);
}

void AddTrustFile(DcmTLSTransportLayer& tls, const std::string& file, const char* what) {
    const OFCondition c = tls.addTrustedCertificateFile(file.c_str(), DCF_Filetype_PEM);
    if (c.bad()) {
        throw std::runtime_error(std::string("The peer's ") + what + " " + file + " could not be read: " + c.text());
    }
}

} // namespace

// A null peer leaves both files unset, which selects the system's authorities.
DicomPeerTlsTrust DicomPeerTlsTrust::Of(const Entities::DicomRemoteApplicationEntity* peer) {
    DicomPeerTlsTrust trust;
    if (peer) {
        trust.CaFile = NonBlank(peer->TlsCaFile);
        trust.PinnedCertificateFile = NonBlank(peer->TlsPinnedCertificateFile);
    }
    return trust;
}

void ConfigurePeerTls(DcmTLSTransportLayer& tls, const std::string& host, const DicomPeerTlsTrust& trust) {
    tls.setCertificateVerification(DCV_requireCertificate);
    if (trust.PinnedCertificateFile) {
        // The pinned certificate is the only anchor, and a chain may end at it: nothing but
        // that certificate is accepted.
        AddTrustFile(tls, *trust.PinnedCertificateFile, "pinned certificate");
        // Without this flag OpenSSL wants the chain to end at a self-signed root, so a pinned
        // certificate that some authority issued would fail.
        tls.addVerificationFlags(X509_V_FLAG_PARTIAL_CHAIN);
    } else if (trust.CaFile) {
        AddTrustFile(tls, *trust.CaFile, "certificate authority file");
    } else {
        tls.addTrustedCertificateDir("/etc/ssl/certs", DCF_Filetype_PEM);
    }
    // A chain to a trusted authority is not enough: any certificate it issued, for any
    // name, would pass as the peer.
    X509_VERIFY_PARAM* param = SSL_CTX_get0_param(tls.getNativeHandle());
    std::string name = Platform::Runtime::Text::Trim(host);
    // OpenSSL's address parser takes an IPv6 literal only without its brackets.
    if (name.size() > 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
    if (name.empty()) throw std::runtime_error("The peer has no host to check its certificate against.");
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    // The address form is tried first: it fails for text that is no IP address, and only then is
    // the name set for matching as a DNS name.
    if (X509_VERIFY_PARAM_set1_ip_asc(param, name.c_str()) != 1 &&
        X509_VERIFY_PARAM_set1_host(param, name.c_str(), name.size()) != 1) {
        throw std::runtime_error("The peer's host " + name + " cannot be checked against its certificate.");
    }
}

} // namespace TalWinRT
