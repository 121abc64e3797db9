/*
 * Inflates raw deflate data in chunks into one output buffer that is overwritten each time, and
 * counts the bytes until the bound is passed or the input ends. The span overload feeds the same
 * loop from memory.
 */
#include "platform/imaging/DicomInflatedSize.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace Platform::Imaging {

bool InflatesBeyond(const std::function<size_t(unsigned char* buffer, size_t size)>& read, uint64_t bound) {
    z_stream z{};
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) {
        throw std::bad_alloc();
    }
    std::vector<unsigned char> input(1 << 16);
    std::vector<unsigned char> output(1 << 18);
    uint64_t inflated = 0;
    int rc = Z_OK;
    bool beyond = false;
    // Stops at the end of the deflate stream, so bytes after it, such as padding, are not counted.
    while (rc != Z_STREAM_END && !beyond) {
        z.avail_in = static_cast<uInt>(read(input.data(), input.size()));
        z.next_in = input.data();
        if (z.avail_in == 0) {
            break;
        }
        while (z.avail_in > 0 && rc != Z_STREAM_END) {
            z.next_out = output.data();
            z.avail_out = static_cast<uInt>(output.size());
            rc = inflate(&z, Z_NO_FLUSH);
            // What inflated before the damage was within the bound, so the answer is no.
            if (rc != Z_OK && rc != Z_STREAM_END) {
                inflateEnd(&z);
                return false;
            }
            inflated += output.size() - z.avail_out;
            // Exactly bound bytes still pass: with a bound of 100, 100 gives false and 101 gives
            // true.
            if (inflated > bound) {
                beyond = true;
                break;
            }
        }
    }
    inflateEnd(&z);
    return beyond;
}

bool InflatesBeyond(std::span<const uint8_t> deflated, uint64_t bound) {
    size_t at = 0;
    return InflatesBeyond(
        [&](unsigned char* buffer, size_t size) {
            // Becomes 0 once everything is handed over, which ends the loop.
            const size_t n = std::min(size, deflated.size() - at);
            std::memcpy(buffer, deflated.data() + at, n);
            at += n;
            return n;
        },
        bound);
}

} // namespace Platform::Imaging
