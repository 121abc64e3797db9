/*
 * Fills buffers with random bytes from the kernel, calling again until the whole count has
 * arrived.
 */
#include "platform/runtime/RandomBytes.h"

#include <sys/random.h>

#include <cerrno>
#include <system_error>

namespace Platform::Security {

void RandomBytes::Fill(uint8_t* out, size_t count) {
    size_t done = 0;
    while (done < count) {
        const ssize_t got = getrandom(out + done, count - done, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "getrandom");
        }
        // A call may give fewer bytes than asked: with 300 wanted and 256 given, the next one asks
        // for 44 at offset 256.
        done += static_cast<size_t>(got);
    }
}

std::vector<uint8_t> RandomBytes::Generate(size_t count) {
    std::vector<uint8_t> out(count);
    Fill(out.data(), out.size());
    return out;
}

} // namespace Platform::Security
