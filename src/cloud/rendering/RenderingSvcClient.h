#pragma once

#include "cloud/rendering/RenderingServiceClient.h"

namespace TalWinRT::RenderingSvc {

struct ProductionEndpoint {
    static constexpr const char* Path = "/RenderingSvc.svc";
};

// The client of the production rendering endpoint ("/RenderingSvc.svc" below the
// configured service address). The print processor makes one per print file.
using RenderingSvcClient = RenderingEndpointClient<ProductionEndpoint>;

} // namespace TalWinRT::RenderingSvc
