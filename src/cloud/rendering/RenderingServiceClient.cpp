#include "cloud/rendering/RenderingServiceClient.h"

#include "cloud/api/CommunicationException.h"
#include "cloud/rendering/RenderingSoapMessage.h"
#include "platform/net/HttpClient.h"
#include "platform/runtime/Hex.h"
#include "platform/runtime/RandomBytes.h"
#include "platform/storage/ApplicationData.h"
#include "appcore/DeploymentSettings.h"

#include <fmt/format.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace TalWinRT {

using RenderingSvc::FileDTO;
namespace Net = Platform::Net;

namespace {

std::string SchemeOf(const std::string& uri) {
    const auto colon = uri.find("://");
    std::string scheme = colon == std::string::npos ? std::string() : uri.substr(0, colon);
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
    return scheme;
}

// The rendered print is patient data: it waits in a folder of the application's own, which
// only this user can enter, rather than in the shared temporary folder.
std::filesystem::path ReplyFolder() {
    const auto folder = Platform::Storage::ApplicationData::LocalFolderPath() / "temp";
    std::filesystem::create_directories(folder.parent_path());
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        throw std::system_error(errno, std::generic_category(), "cannot create " + folder.string());
    }
    return folder;
}

// Removes the streamed reply whatever way the call ends.
class ReplyFile {
public:
    ReplyFile() {
        const auto bytes = Platform::Security::RandomBytes::Generate(8);
        const std::string suffix = Platform::Runtime::HexString(bytes.data(), bytes.size(), false);
        mPath = ReplyFolder() / ("talvane-rendering-reply-" + suffix + ".xml");
    }
    ~ReplyFile() {
        std::error_code ec;
        std::filesystem::remove(mPath, ec);
    }
    ReplyFile(const ReplyFile&) = delete;
    ReplyFile& operator=(const ReplyFile&) = delete;
    const std::filesystem::path& Path() const { return mPath; }

private:
    std::filesystem::path mPath;
};

} // namespace

RenderingServiceClient::RenderingServiceClient(BasicHttpBinding binding, EndpointAddress endpoint,
                                               std::string endpointName)
    : mBinding(std::move(binding)), mEndpoint(std::move(endpoint)), mEndpointName(std::move(endpointName)) {
    const std::string scheme = SchemeOf(mEndpoint.Uri);
    if (scheme != "http" && scheme != "https") {
        throw std::invalid_argument(
            fmt::format("The rendering service address '{}' is not an absolute http or https address.",
                        Net::HttpClient::RedactUri(mEndpoint.Uri)));
    }
    // The print file is patient data: the production binding never sends it in the clear.
    if (mBinding.Security == BasicHttpBinding::SecurityMode::Transport && scheme != "https") {
        throw std::invalid_argument(fmt::format("The provided URI scheme '{}' is invalid; expected 'https'.", scheme));
    }
}

RenderingServiceClient::~RenderingServiceClient() = default;

void RenderingServiceClient::OpenAsync() {
    std::lock_guard lock(mMutex);
    if (mState == State::Closed) {
        throw CommunicationException("The rendering service client is closed and cannot be opened again.");
    }
    mState = State::Opened;
}

void RenderingServiceClient::CloseAsync() {
    std::lock_guard lock(mMutex);
    mState = State::Closed;
}

FileDTO RenderingServiceClient::RenderFileAsync(const FileDTO& p_FileDTO) {
    Net::HttpClient* http = nullptr;
    {
        std::lock_guard lock(mMutex);
        if (mState == State::Closed) {
            throw CommunicationException("The rendering service client is closed.");
        }
        if (!mHttp) {
            Net::HttpClientOptions options;
            options.ConnectTimeout = mBinding.OpenTimeout;
            // The binding's send time-out bounds the whole call; the client's own limit on a
            // silent connection must not end it sooner.
            options.IdleTimeout =
                std::max(options.IdleTimeout, std::chrono::ceil<std::chrono::seconds>(mBinding.SendTimeout));
            mHttp = std::make_unique<Net::HttpClient>(std::nullopt, options);
        }
        mState = State::Opened;
        http = mHttp.get();
    }

    ReplyFile reply;
    Net::HttpRequestMessage request(Net::HttpMethod::Post, mEndpoint.Uri);
    request.Body = RenderingSoapMessage::WriteRequest(p_FileDTO);
    request.ContentType = RenderingSoapMessage::ContentType;
    request.Headers.emplace_back("SOAPAction", fmt::format("\"{}\"", RenderingSoapMessage::Action));
    request.ResponseFile = reply.Path();
    request.MaxResponseBytes = std::min(mBinding.MaxReceivedMessageSize, mBinding.MaxBufferSize);
    request.Timeout = mBinding.SendTimeout;

    const Net::HttpResponseMessage response = http->SendAsync(request);
    if (response.BodyFile) {
        return RenderingSoapMessage::ReadResponseFile(*response.BodyFile, response.StatusCode, response.ReasonPhrase);
    }
    return RenderingSoapMessage::ReadResponse(response.Body, response.StatusCode, response.ReasonPhrase);
}

std::string RenderingServiceClient::NameOf(EndpointConfiguration configuration) {
    if (configuration == EndpointConfiguration::BasicHttpBinding_IRenderingSvc) {
        return DefaultEndpointName;
    }
    return std::to_string(static_cast<int>(configuration));
}

BasicHttpBinding RenderingServiceClient::BindingFor(EndpointConfiguration configuration) {
    if (configuration != EndpointConfiguration::BasicHttpBinding_IRenderingSvc) {
        throw std::invalid_argument(fmt::format("Could not find endpoint with name '{}'.", NameOf(configuration)));
    }
    return BasicHttpBinding{};
}

EndpointAddress RenderingServiceClient::AddressFor(EndpointConfiguration configuration, std::string_view path) {
    if (configuration != EndpointConfiguration::BasicHttpBinding_IRenderingSvc) {
        throw std::invalid_argument(fmt::format("Could not find endpoint with name '{}'.", NameOf(configuration)));
    }
    const auto base = DeploymentSettings::Current().PrintRenderingUrl;
    if (!base || base->empty()) {
        DeploymentSettings::ReportMissing("printRenderingUrl", "Print rendering");
        throw std::runtime_error("The address of the print-rendering service is not set (printRenderingUrl).");
    }
    std::string uri = *base;
    while (!uri.empty() && uri.back() == '/') uri.pop_back();
    uri += path;
    return EndpointAddress(std::move(uri));
}

} // namespace TalWinRT
