#pragma once

#include "cloud/rendering/RenderingServiceClient.h"

namespace TalWinRT::DevRender {

// The wire contract of the development endpoint is the production one.
using FileDTO = RenderingSvc::FileDTO;
using IRenderingSvc = RenderingSvc::IRenderingSvc;

struct DevelopmentEndpoint {
    static constexpr const char* Path = "/DevRender/RenderingSvc.svc";
};

// The client of the development rendering endpoint ("/DevRender/RenderingSvc.svc" below
// the configured service address). Nothing in the application uses it.
using RenderingSvcClient = RenderingEndpointClient<DevelopmentEndpoint>;

} // namespace TalWinRT::DevRender
