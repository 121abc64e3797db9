#pragma once

#include "cloud/RenderingServiceClient.h"

#include <string>

namespace TalWinRT::RenderingSvc {

// The client of the production rendering endpoint ("/RenderingSvc.svc" below the
// configured service address). The print processor makes one per print file.
class RenderingSvcClient : public RenderingServiceClient {
public:
    static constexpr const char* EndpointPath = "/RenderingSvc.svc";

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

} // namespace TalWinRT::RenderingSvc
