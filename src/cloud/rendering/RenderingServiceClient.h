#pragma once

#include "cloud/rendering/BasicHttpBinding.h"
#include "cloud/rendering/EndpointAddress.h"
#include "cloud/rendering/IRenderingSvc.h"

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace Platform::Net {
class HttpClient;
}

namespace TalWinRT {

// What the production and the development clients of the rendering service share: one
// SOAP 1.1 request-reply over HTTP per call. The request is built whole; the reply is
// streamed to a temporary file (at most MaxReceivedMessageSize bytes), read from there and
// removed, so a large rendered image is not held twice in memory. Nothing is retried.
class RenderingServiceClient : public RenderingSvc::IRenderingSvc {
public:
    // The one endpoint configuration of the service.
    enum class EndpointConfiguration { BasicHttpBinding_IRenderingSvc = 0 };
    static constexpr const char* DefaultEndpointName = "BasicHttpBinding_IRenderingSvc";

    ~RenderingServiceClient() override;
    RenderingServiceClient(const RenderingServiceClient&) = delete;
    RenderingServiceClient& operator=(const RenderingServiceClient&) = delete;

    // Opens the channel when it is not open yet. Raises HttpRequestException for a
    // transport failure or the binding's time-out, SoapFaultException for a fault and
    // CommunicationException for a reply that is not the operation's.
    RenderingSvc::FileDTO RenderFileAsync(const RenderingSvc::FileDTO& p_FileDTO) override;

    // The channel holds no connection between calls: opening only checks the client is
    // not closed; a closed client refuses further calls.
    void OpenAsync();
    void CloseAsync();

    const BasicHttpBinding& Binding() const { return mBinding; }
    const EndpointAddress& Endpoint() const { return mEndpoint; }
    const std::string& EndpointName() const { return mEndpointName; }

protected:
    // Throws std::invalid_argument for an address that is not absolute http(s), and for
    // plain http under a binding that asks for transport security.
    RenderingServiceClient(BasicHttpBinding binding, EndpointAddress endpoint, std::string endpointName);

    // Fail with "Could not find endpoint with name '<value>'." for any other
    // configuration than the one there is.
    static BasicHttpBinding BindingFor(EndpointConfiguration configuration);
    // The configured service address (the "printRenderingUrl" setting) with the path.
    static EndpointAddress AddressFor(EndpointConfiguration configuration, std::string_view path);
    static std::string NameOf(EndpointConfiguration configuration);

private:
    enum class State { Created, Opened, Closed };

    BasicHttpBinding mBinding;
    EndpointAddress mEndpoint;
    std::string mEndpointName;
    std::mutex mMutex;
    State mState = State::Created;
    std::unique_ptr<Platform::Net::HttpClient> mHttp;
};

// The client of one endpoint of the service; Endpoint names its path below the configured
// service address. The production and the development clients differ only in that.
template <class Endpoint>
class RenderingEndpointClient : public RenderingServiceClient {
public:
    static constexpr const char* EndpointPath = Endpoint::Path;

    RenderingEndpointClient() : RenderingEndpointClient(EndpointConfiguration::BasicHttpBinding_IRenderingSvc) {}
    explicit RenderingEndpointClient(EndpointConfiguration configuration)
        : RenderingServiceClient(BindingFor(configuration), AddressFor(configuration, EndpointPath),
                                 NameOf(configuration)) {}
    RenderingEndpointClient(EndpointConfiguration configuration, const std::string& remoteAddress)
        : RenderingEndpointClient(configuration, EndpointAddress(remoteAddress)) {}
    RenderingEndpointClient(EndpointConfiguration configuration, EndpointAddress remoteAddress)
        : RenderingServiceClient(BindingFor(configuration), std::move(remoteAddress), NameOf(configuration)) {}
    RenderingEndpointClient(BasicHttpBinding binding, EndpointAddress remoteAddress)
        : RenderingServiceClient(binding, std::move(remoteAddress), binding.Name + "_IRenderingSvc") {}

    static BasicHttpBinding GetDefaultBinding() {
        return BindingFor(EndpointConfiguration::BasicHttpBinding_IRenderingSvc);
    }
    static EndpointAddress GetDefaultEndpointAddress() {
        return AddressFor(EndpointConfiguration::BasicHttpBinding_IRenderingSvc, EndpointPath);
    }
    static BasicHttpBinding GetBindingForEndpoint(EndpointConfiguration configuration) {
        return BindingFor(configuration);
    }
    static EndpointAddress GetEndpointAddress(EndpointConfiguration configuration) {
        return AddressFor(configuration, EndpointPath);
    }
};

} // namespace TalWinRT
