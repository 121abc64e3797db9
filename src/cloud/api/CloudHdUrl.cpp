/*
 * Takes an image URL apart by hand and classifies it for the log and for deciding whether it can
 * be kept. Parsing yields scheme, host, path and query or nothing; the state check runs on that
 * result from the coarsest fault to the finest, and the origin text prints only its harmless
 * parts. All functions are stateless and work on their arguments alone.
 */
#include "cloud/api/CloudHdUrl.h"

#include "cloud/api/CloudApiKinds.h"
#include "platform/runtime/Text.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace TalWinRT {

namespace {

// A scheme starts with a letter; digits, "+", "-" and "." may follow. A relative path such as
// "a/b:c" therefore fails at its "/".
bool IsSchemeChar(char c, bool first) {
    const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    return first ? alpha : (alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.');
}

// Shared access signatures make a URL expire; such a URL is durable only through the
// identity left once the query is dropped.
bool HasDurabilityRejectingQuery(const CloudHdUrl::ParsedUri& u) {
    if (!u.Query) {
        return false;
    }
    // The query is lower-cased first, so "SIG=" is found as well as "sig=".
    const std::string query = Platform::Runtime::Text::ToLowerAscii(*u.Query);
    for (const char* p : {"sig=", "sv=", "se=", "sp=", "skoid=", "sktid="}) {
        if (query.find(p) != std::string::npos) {
            return true;
        }
    }
    return false;
}

} // namespace

std::optional<CloudHdUrl::ParsedUri> CloudHdUrl::ParseAbsoluteUri(const std::optional<std::string>& raw) {
    if (Platform::Runtime::Text::IsBlank(raw)) {
        return std::nullopt;
    }
    const std::string text = Platform::Runtime::Text::Trim(*raw);
    const auto colon = text.find(':');
    if (colon == std::string::npos || colon == 0) {
        return std::nullopt;
    }
    for (size_t i = 0; i < colon; ++i) {
        if (!IsSchemeChar(text[i], i == 0)) {
            return std::nullopt;
        }
    }
    ParsedUri u;
    // A single letter before the colon is a drive letter: a file path, read as an absolute
    // file URI (and so never an HTTP URL the cloud holds).
    u.Scheme = colon == 1 ? "file" : Platform::Runtime::Text::ToLowerAscii(text.substr(0, colon));
    std::string rest = text.substr(colon + 1);
    // The fragment is cut before the query is looked for, so a "?" after "#" is not taken for the
    // start of a query.
    const auto hash = rest.find('#');
    if (hash != std::string::npos) {
        rest.resize(hash);
    }
    const auto q = rest.find('?');
    if (q != std::string::npos) {
        u.Query = rest.substr(q + 1);
        rest.resize(q);
    }
    if (rest.rfind("//", 0) == 0) {
        // The search starts behind the two slashes, so it finds the end of the authority. Without
        // a further slash the path becomes "/".
        const auto slash = rest.find('/', 2);
        std::string authority = rest.substr(2, slash == std::string::npos ? std::string::npos : slash - 2);
        u.Path = slash == std::string::npos ? std::string("/") : rest.substr(slash);
        // User information up to the last "@" is dropped, which keeps a user name or password out
        // of Host and so out of the origin text.
        if (const auto at = authority.rfind('@'); at != std::string::npos) {
            authority = authority.substr(at + 1);
        }
        // A bracketed IPv6 host contains colons itself, so it is cut after its bracket; any other
        // host is cut at the first colon, so "Host:8443" ends up as "host".
        if (!authority.empty() && authority.front() == '[') {
            const auto close = authority.find(']');
            authority = close == std::string::npos ? authority : authority.substr(0, close + 1);
        } else if (const auto port = authority.find(':'); port != std::string::npos) {
            authority.resize(port);
        }
        u.Host = Platform::Runtime::Text::ToLowerAscii(authority);
    } else {
        u.Path = rest;
    }
    // "http:abc" has a scheme but no authority. Other schemes, such as file, may go without a
    // host.
    if ((u.Scheme == "http" || u.Scheme == "https") && u.Host.empty()) {
        return std::nullopt;
    }
    return u;
}

// A path of "/img/42.jpg" gives "42.jpg"; a path that ends in "/" gives an empty identity.
std::string CloudHdUrl::QuerylessIdentity(const ParsedUri& u) {
    const auto slash = u.Path.rfind('/');
    return Platform::Runtime::Text::Trim(slash == std::string::npos ? u.Path : u.Path.substr(slash + 1));
}

std::string CloudHdUrl::GetCloudHdUrlDiagnosticState(const std::optional<std::string>& url,
                                                     std::optional<ParsedUri>& hdUri) {
    // Clears what an earlier call left, so a blank URL never returns with an old parse result. On
    // the non-HTTP state hdUri is still filled.
    hdUri.reset();
    if (Platform::Runtime::Text::IsBlank(url)) {
        return CloudHdUrlStates::Missing;
    }
    hdUri = ParseAbsoluteUri(url);
    if (!hdUri) {
        return CloudHdUrlStates::InvalidOrRelative;
    }
    if (hdUri->Scheme != "http" && hdUri->Scheme != "https") {
        return CloudHdUrlStates::NonHttpScheme;
    }
    if (HasDurabilityRejectingQuery(*hdUri)) {
        // With a signature in the query, the URL is usable only if its path still names an image:
        // "/img/42.jpg" does, "/img/" does not.
        return QuerylessIdentity(*hdUri).empty() ? CloudHdUrlStates::QueryTokenIdentityMissing
                                                 : CloudHdUrlStates::QueryTokenCanonicalizable;
    }
    return CloudHdUrlStates::DurableHttp;
}

std::string CloudHdUrl::GetCloudHdUrlDiagnosticState(const std::optional<std::string>& url) {
    std::optional<ParsedUri> parsed;
    return GetCloudHdUrlDiagnosticState(url, parsed);
}

std::string CloudHdUrl::DescribeCloudHdUrlDiagnosticOrigin(const std::optional<std::string>& url) {
    const auto u = ParseAbsoluteUri(url);
    if (!u) {
        return "scheme=(none) host=(none) hasQuery=false";
    }
    const auto orNone = [](const std::string& s) { return Platform::Runtime::Text::IsBlank(s) ? std::string("(none)") : s; };
    // A "?" with nothing behind it counts as having no query.
    return "scheme=" + orNone(u->Scheme) + " host=" + orNone(u->Host) +
           " hasQuery=" + (u->Query && !Platform::Runtime::Text::IsBlank(u->Query) ? "True" : "False");
}

} // namespace TalWinRT
