#pragma once

#include <optional>
#include <string>

namespace TalWinRT {

// What the cloud's HD image URL of a DICOM image is good for. The cloud client writes the
// state into its cloud-mapping lines and the retained repository decides from it whether
// the URL can stand for the cloud's original; both must agree, so the rules live here once.
class CloudHdUrl {
public:
    struct ParsedUri {
        std::string Scheme; // lower case
        std::string Host;   // lower case
        std::string Path;
        std::optional<std::string> Query; // without "?"
    };

    // An absolute URI, or none for a blank text or a relative reference.
    static std::optional<ParsedUri> ParseAbsoluteUri(const std::optional<std::string>& raw);

    // "missing", "invalid-or-relative", "non-http-scheme", "query-token-canonicalizable",
    // "query-token-identity-missing" or "durable-http"; hdUri gets the parsed URL when
    // there is one. Never throws.
    static std::string GetCloudHdUrlDiagnosticState(const std::optional<std::string>& cloudHdImgUrl,
                                                    std::optional<ParsedUri>& hdUri);
    static std::string GetCloudHdUrlDiagnosticState(const std::optional<std::string>& cloudHdImgUrl);

    // "scheme={0} host={1} hasQuery={2}"; never the path or the query itself, which may
    // hold an access token.
    static std::string DescribeCloudHdUrlDiagnosticOrigin(const std::optional<std::string>& cloudHdImgUrl);

    // The cloud image's identity: the last segment of the URL's path, trimmed. Taken from
    // the parsed path so that a "/" inside an access token cannot become the identity.
    static std::string QuerylessIdentity(const ParsedUri& uri);
};

} // namespace TalWinRT
