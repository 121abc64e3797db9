/*
 * Maps a registered remote entity to and from its stored JSON object. ToJson writes the fields in
 * a fixed order and FromJson reads them back by name through DicomJsonMembers, so the names in
 * both must agree. Unset texts are stored as null, except the two TLS file members, which are left
 * out altogether.
 */
#include "dicomhub/settings/DicomRemoteApplicationEntity.h"

#include "dicomhub/settings/DicomJsonMembers.h"

namespace TalWinRT::Entities {

nlohmann::ordered_json DicomRemoteApplicationEntity::ToJson() const {
    using M = DicomJsonMembers;
    // The assignments below fix the stored order, since this type keeps members as inserted;
    // moving a line changes the saved file.
    nlohmann::ordered_json o = nlohmann::ordered_json::object();
    o["FriendlyName"] = M::Text(FriendlyName);
    o["AETitle"] = M::Text(AETitle);
    o["Host"] = M::Text(Host);
    o["Port"] = Port;
    o["IsEnabled"] = IsEnabled;
    o["UseTls"] = UseTls;
    // An unset path adds no key, so an entry that never had these members is saved without them. A
    // path that is set but empty is still written.
    if (TlsCaFile) o["TlsCaFile"] = *TlsCaFile;
    if (TlsPinnedCertificateFile) o["TlsPinnedCertificateFile"] = *TlsPinnedCertificateFile;
    o["RequireAeAllowlist"] = RequireAeAllowlist;
    o["IsMarkedOffline"] = IsMarkedOffline;
    o["ProfileId"] = M::Text(ProfileId);
    o["SourceRole"] = M::Text(SourceRole);
    o["TrustLevel"] = M::Text(TrustLevel);
    o["Notes"] = M::Text(Notes);
    // Lists are written even when empty, as [], so they read back as empty lists.
    o["AllowedServices"] = M::Texts(AllowedServices);
    o["PreferredQueryModels"] = M::Texts(PreferredQueryModels);
    o["ObservedServices"] = M::Texts(ObservedServices);
    o["ObservedQueryModels"] = M::Texts(ObservedQueryModels);
    o["RetrieveAcceptPolicy"] = M::Text(RetrieveAcceptPolicy);
    o["StorageCommitmentDurabilityPolicy"] = M::Text(StorageCommitmentDurabilityPolicy);
    o["LastVerificationStatus"] = M::Text(LastVerificationStatus);
    o["LastVerificationDetail"] = M::Text(LastVerificationDetail);
    o["LastVerificationAt"] = M::Text(LastVerificationAt);
    o["ObservedCapabilitiesAt"] = M::Text(ObservedCapabilitiesAt);
    o["SetupStatus"] = M::Text(SetupStatus);
    o["LastValidationStatus"] = M::Text(LastValidationStatus);
    o["LastValidationDetail"] = M::Text(LastValidationDetail);
    o["LastValidationAt"] = M::Text(LastValidationAt);
    return o;
}

DicomRemoteApplicationEntity DicomRemoteApplicationEntity::FromJson(const nlohmann::json& object) {
    // The reader throws here if the value is not an object, and any Read below throws on a
    // mismatched member, so a caller gets a complete entity or none.
    DicomJsonMembers m(object);
    // The defaults matter for older or partial entries: one without IsEnabled or UseTls loads as
    // enabled and without TLS.
    DicomRemoteApplicationEntity e;
    m.Read("FriendlyName", e.FriendlyName);
    m.Read("AETitle", e.AETitle);
    m.Read("Host", e.Host);
    m.Read("Port", e.Port);
    m.Read("IsEnabled", e.IsEnabled);
    m.Read("UseTls", e.UseTls);
    m.Read("TlsCaFile", e.TlsCaFile);
    m.Read("TlsPinnedCertificateFile", e.TlsPinnedCertificateFile);
    m.Read("RequireAeAllowlist", e.RequireAeAllowlist);
    m.Read("IsMarkedOffline", e.IsMarkedOffline);
    m.Read("ProfileId", e.ProfileId);
    m.Read("SourceRole", e.SourceRole);
    m.Read("TrustLevel", e.TrustLevel);
    m.Read("Notes", e.Notes);
    m.Read("AllowedServices", e.AllowedServices);
    m.Read("PreferredQueryModels", e.PreferredQueryModels);
    m.Read("ObservedServices", e.ObservedServices);
    m.Read("ObservedQueryModels", e.ObservedQueryModels);
    // A missing member keeps the default "manual", but a stored null clears it. As ToJson writes a
    // cleared policy as null, that state survives a save and load; the next member behaves the
    // same with "local-retained".
    m.Read("RetrieveAcceptPolicy", e.RetrieveAcceptPolicy);
    m.Read("StorageCommitmentDurabilityPolicy", e.StorageCommitmentDurabilityPolicy);
    m.Read("LastVerificationStatus", e.LastVerificationStatus);
    m.Read("LastVerificationDetail", e.LastVerificationDetail);
    m.Read("LastVerificationAt", e.LastVerificationAt);
    m.Read("ObservedCapabilitiesAt", e.ObservedCapabilitiesAt);
    m.Read("SetupStatus", e.SetupStatus);
    m.Read("LastValidationStatus", e.LastValidationStatus);
    m.Read("LastValidationDetail", e.LastValidationDetail);
    m.Read("LastValidationAt", e.LastValidationAt);
    return e;
}

} // namespace TalWinRT::Entities
