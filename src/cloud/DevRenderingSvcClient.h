#pragma once

#include "cloud/RenderingServiceClient.h"

#include <string>

namespace TalWinRT::DevRender {

// The wire contract of the development endpoint is the production one.
using FileDTO = RenderingSvc::FileDTO;
using IRenderingSvc = RenderingSvc::IRenderingSvc;

// The client of the development rendering endpoint ("/DevRender/RenderingSvc.svc" below
// the configured service address). Nothing in the application uses it.
class RenderingSvcClient : public RenderingServiceClient {
public:
    static constexpr const char* EndpointPath = "/DevRender/RenderingSvc.svc";

    RenderingSvcClient();
    explicit RenderingSvcClient(EndpointConfiguration configuration);
    RenderingSvcClient(EndpointConfiguration configuration, const std::string& remoteAddress);
    RenderingSvcClient(EndpointConfiguration configuration, EndpointAddress remoteAddress);
    RenderingSvcClient(BasicHttpBinding binding, EndpointAddress remoteAddress);

    static BasicHttpBinding GetDefaultBinding();
    static EndpointAddress GetDefaultEndpointAddress();
    static BasicHttpBinding GetBindingForEndpoint(EndpointConfiguration configuration);
    static EndpointAddress GetEndpointAddress(EndpointConfiguration configuration);
};

} // namespace TalWinRT::DevRender
