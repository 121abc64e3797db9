/*
 * Opens DICOM associations over TLS to a local peer and checks which certificates let them
 * through, then checks that the trust settings survive a trip through JSON. Each case issues or
 * reuses a certificate from a private authority, serves it, and passes the trust settings from a
 * registry entry on to the association.
 */
#include "dicomhub/DicomHubFixture.h"
#include "dicomhub/TlsPeers.h"

#include "dicomhub/remote/RemoteDicomAssociation.h"
#include "dicomhub/settings/DicomRemoteApplicationEntity.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using TalWinRT::DicomPeerTlsTrust;
using TalWinRT::RemoteDicomAssociation;
using TalWinRT::Entities::DicomRemoteApplicationEntity;

using HubTest::PrivatePki;
using HubTest::TlsStorescp;

// The peer's certificate must chain to its trust and be issued for the host we called:
// a certificate of the same authority for another name does not pass for the PACS.
TEST(RemoteDicomTls, APeerIsCheckedByItsNameOrAddressAndItsOwnTrust) {
    // The authority is made for this test, so the system's own list does not know it; the case
    // that relies on that list must be refused.
    PrivatePki pki;
    const std::string right = pki.Issue("pacs", "DNS:localhost,IP:127.0.0.1");
    // Signed by the same authority as the first, so a refusal can only come from the name.
    const std::string other = pki.Issue("other", "DNS:pacs.elsewhere.example");
    struct Case {
        const char* what;
        std::string served, host;
        std::optional<std::string> ca, pinned;
        bool accepted;
    };
    const Case cases[] = {
        {"its address, its authority", right, "127.0.0.1", pki.P("ca.pem"), {}, true},
        {"its name, its authority", right, "localhost", pki.P("ca.pem"), {}, true},
        {"another name, the same authority", other, "127.0.0.1", pki.P("ca.pem"), {}, false},
        {"another name by name", other, "localhost", pki.P("ca.pem"), {}, false},
        {"the system's authorities only", right, "127.0.0.1", {}, {}, false},
        {"its pinned certificate", right, "127.0.0.1", {}, pki.P(right + ".pem"), true},
        {"another pinned certificate", right, "127.0.0.1", {}, pki.P(other + ".pem"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TlsStorescp peer(pki, c.served);
        ASSERT_TRUE(peer.running);
        DicomRemoteApplicationEntity entity;
        // The entry supplies only the trust settings; the address actually called is the one set
        // on the target.
        entity.Host = c.host;
        entity.UseTls = true;
        entity.TlsCaFile = c.ca;
        entity.TlsPinnedCertificateFile = c.pinned;
        RemoteDicomAssociation::Target target;
        target.Host = c.host;
        target.Port = peer.port;
        target.UseTls = true;
        target.Trust = DicomPeerTlsTrust::Of(&entity);
        target.CallingAETitle = "TALVANE";
        target.CalledAETitle = "STORESCP";
        // An attempt can end in an exception or in no association; both count as refused, and
        // their texts are kept for the failure message.
        std::optional<std::string> rejection;
        std::unique_ptr<RemoteDicomAssociation> association;
        std::string failure;
        try {
            association = RemoteDicomAssociation::Open(
                target, {{"1.2.840.10008.1.1", {"1.2.840.10008.1.2"}, false}}, rejection);
        } catch (const std::exception& e) {
            failure = e.what();
        }
        EXPECT_EQ(association != nullptr, c.accepted) << failure << rejection.value_or("");
    }
}

TEST(RemoteDicomTls, AnEntryWithoutTrustFilesReadsAndWritesAsBefore) {
    const auto old = nlohmann::json::parse(R"({"AETitle":"PACS","Host":"pacs.example","Port":2762,"UseTls":true})");
    const auto entity = DicomRemoteApplicationEntity::FromJson(old);
    EXPECT_FALSE(entity.TlsCaFile);
    EXPECT_FALSE(entity.TlsPinnedCertificateFile);
    // An unset path leaves no key at all, rather than a null.
    EXPECT_FALSE(entity.ToJson().contains("TlsCaFile"));
    auto withCa = entity;
    withCa.TlsCaFile = "/etc/hospital/ca.pem";
    EXPECT_EQ(DicomRemoteApplicationEntity::FromJson(withCa.ToJson()), withCa);
}
