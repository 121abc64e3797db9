#pragma once

#include <string>
#include <string_view>

namespace Platform::Storage {

// Turns a name that comes from outside (a device, the cloud, a DICOM peer, a sidecar) into
// a base name that stays in the folder it is meant for. Every file name built from outside
// data goes through here before it reaches the storage layer.
class SafeFileName {
public:
    // The longest name returned, in bytes: below the file systems' 255 so that a " (n)"
    // collision suffix still fits.
    static constexpr size_t kMaxBytes = 240;

    // "/" and "\" (a separator for the Windows shares we export to) become "_"; NUL, other
    // control characters and broken UTF-8 become "_"; a name that is empty, "." or ".."
    // after that gives fallback. Overlong names are cut at a character boundary, keeping
    // the file type when it is short.
    static std::string FromOutsideName(std::string_view proposed, std::string_view fallback = "file");
};

} // namespace Platform::Storage
