/*
 * Groups fixed lowercase, hyphenated words by the kind of field they belong to, as compile-time
 * constants that code can share instead of repeating literals. The structs hold no state and check
 * nothing; the profile record, for one, keeps such fields as optional text that can hold other
 * words too. Several groups reuse a text, so a word has meaning only together with its field.
 * Changing a text leaves records stored with the old word unmatched, while renaming the C++
 * identifier leaves the stored form alone.
 */
#pragma once

// The vocabularies of the hub's rule, profile and remote-entity fields: the records store
// these words, so stored files and the dashboards compare against exactly these texts.

namespace TalWinRT::Entities {

// Two of these texts recur in other groups: remote-query-retrieve is also an action kind, and
// storage-commitment is also a target kind. A search for the bare text finds both uses.
struct DicomAutomationSourceKinds {
    static constexpr const char* RemoteQueryRetrieve = "remote-query-retrieve";
    static constexpr const char* InboundStorageScp = "inbound-storage-scp";
    static constexpr const char* FilesystemDicom = "filesystem-dicom";
    static constexpr const char* ModalityWorklist = "modality-worklist";
    static constexpr const char* StorageCommitment = "storage-commitment";
};

struct DicomAutomationSourceRoleKinds {
    static constexpr const char* Pacs = "pacs";
    static constexpr const char* ModalityDevice = "modality-device";
    static constexpr const char* WorklistProvider = "worklist-provider";
    static constexpr const char* FilesystemMedia = "filesystem-media";
    static constexpr const char* CommitmentPeer = "commitment-peer";
};

struct DicomAutomationTriggerKinds {
    static constexpr const char* Manual = "manual";
    static constexpr const char* OnReceive = "on-receive";
    static constexpr const char* OnRetrieve = "on-retrieve";
    // The word carries no length; the rule record has a separate PollIntervalMinutes member.
    static constexpr const char* PollInterval = "poll-interval";
    static constexpr const char* OnFilesystemChange = "on-filesystem-change";
    static constexpr const char* OnWorklistChange = "on-worklist-change";
    static constexpr const char* OnCommitmentEvent = "on-commitment-event";
};

struct DicomAutomationActionKinds {
    // The same text is an acceptance policy, but a rule writes ActionKind and AcceptancePolicy
    // under separate keys, so a test on one says nothing about the other.
    static constexpr const char* RetainOnly = "retain-only";
    static constexpr const char* AcceptIntoTalvane = "accept-into-talvane";
    static constexpr const char* RemoteQueryRetrieve = "remote-query-retrieve";
    static constexpr const char* RequestStorageCommitment = "request-storage-commitment";
};

struct DicomAutomationTargetKinds {
    static constexpr const char* RetainedRepository = "retained-repository";
    static constexpr const char* Talvane = "talvane";
    static constexpr const char* StorageCommitment = "storage-commitment";
    static constexpr const char* AuditOnly = "audit-only";
};

struct DicomAutomationAcceptancePolicyKinds {
    static constexpr const char* UseSourcePolicy = "use-source-policy";
    static constexpr const char* RetainOnly = "retain-only";
    static constexpr const char* ManualReview = "manual-review";
    // Whole-text comparison keeps this apart from the action word accept-into-talvane, whereas a
    // substring search for the action word would match both.
    static constexpr const char* AutoAcceptIntoTalvane = "auto-accept-into-talvane";
};

struct DicomAutomationConflictPolicyKinds {
    static constexpr const char* SkipExisting = "skip-existing";
    static constexpr const char* ReplaceIfNewer = "replace-if-newer";
    static constexpr const char* KeepBoth = "keep-both";
    // The acceptance policies and the trust levels use this text too, so equal strings can come
    // from three different vocabularies.
    static constexpr const char* ManualReview = "manual-review";
};

struct DicomAutomationQueryModeKinds {
    static constexpr const char* StableFilter = "stable-filter";
    static constexpr const char* RecentSource = "recent-source";
};

struct DicomAutomationTrustLevelKinds {
    static constexpr const char* ManualReview = "manual-review";
    static constexpr const char* TrustedOfficeDevice = "trusted-office-device";
    static constexpr const char* KnownPacs = "known-pacs";
    static constexpr const char* Untrusted = "untrusted";
};

struct DicomAutomationProfileTemplateKinds {
    static constexpr const char* GenericRemotePacsPull = "generic-remote-pacs-pull";
    static constexpr const char* InboundDevicePush = "inbound-device-push";
    static constexpr const char* ModalityWorklistProvider = "modality-worklist-provider";
    static constexpr const char* StorageCommitmentCallbackPeer = "storage-commitment-callback-peer";
    static constexpr const char* MoveDestinationRetrieveTarget = "move-destination-retrieve-target";
    static constexpr const char* MwlDrivenPull = "mwl-driven-pull";
    static constexpr const char* FilesystemDicomdirImport = "filesystem-dicomdir-import";
    static constexpr const char* ZeissHfa3ForumReplacement = "zeiss-hfa3-forum-replacement";
};

// Profiles and rules both write a SetupStatus, with LastValidationStatus as a separate key beside
// it.
struct DicomAutomationSetupStatusKinds {
    static constexpr const char* NotStarted = "not-started";
    static constexpr const char* Draft = "draft";
    static constexpr const char* NeedsValidation = "needs-validation";
    static constexpr const char* Validated = "validated";
    static constexpr const char* Warning = "warning";
    static constexpr const char* Failed = "failed";
};

} // namespace TalWinRT::Entities
