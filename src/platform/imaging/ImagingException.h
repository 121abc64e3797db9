#pragma once

#include <stdexcept>
#include <string>

namespace Platform::Imaging {

// A file or buffer that the imaging layer cannot decode, encode or transform. Running out
// of memory is not one of these: it surfaces as std::bad_alloc so callers can tell it apart.
class ImagingException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace Platform::Imaging
