#pragma once

namespace Platform::Imaging {

// Registers with DCMTK, once per process, the decoders for every compressed transfer
// syntax the hub accepts: JPEG (baseline, extended, lossless), JPEG-LS, RLE and JPEG 2000.
class DicomCodecs {
public:
    static void RegisterOnce();
};

} // namespace Platform::Imaging
