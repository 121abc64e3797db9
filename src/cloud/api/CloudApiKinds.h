#pragma once

// The words of the cloud client's support-log lines that the hub and the support staff
// compare as exact text.

namespace TalWinRT {

// What an image's HD URL is good for (CloudHdUrl::GetCloudHdUrlDiagnosticState).
struct CloudHdUrlStates {
    static constexpr const char* Missing = "missing";
    static constexpr const char* InvalidOrRelative = "invalid-or-relative";
    static constexpr const char* NonHttpScheme = "non-http-scheme";
    static constexpr const char* QueryTokenCanonicalizable = "query-token-canonicalizable";
    static constexpr const char* QueryTokenIdentityMissing = "query-token-identity-missing";
    static constexpr const char* DurableHttp = "durable-http";
};

// Why a reply of the cloud was not taken (the failure of an API response line).
struct CloudApiResponseFailures {
    static constexpr const char* HttpFailure = "http-failure";
    static constexpr const char* ResponseDeserializeFailed = "response-deserialize-failed";
    static constexpr const char* ResponseBodyMissingImageDto = "response-body-missing-image-dto";
    static constexpr const char* ResponseBodyInvalidPatientId = "response-body-invalid-patient-id";
};

} // namespace TalWinRT
