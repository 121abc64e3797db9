#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Platform::Security {

// Cryptographic random bytes from the kernel (getrandom). Raises std::system_error when
// the kernel refuses, which only happens on a broken system.
class RandomBytes {
public:
    static void Fill(uint8_t* out, size_t count);
    static std::vector<uint8_t> Generate(size_t count);
};

} // namespace Platform::Security
