#pragma once

#include "cloud/rendering/FileDTO.h"

namespace TalWinRT::RenderingSvc {

// The print-rendering service: one print file in, the rendered file out.
class IRenderingSvc {
public:
    virtual ~IRenderingSvc() = default;
    // Blocks until the reply has arrived. The reply's Errors and sizes are the caller's to
    // judge; transport failures, time-outs and SOAP faults raise.
    virtual FileDTO RenderFileAsync(const FileDTO& p_FileDTO) = 0;
};

} // namespace TalWinRT::RenderingSvc
