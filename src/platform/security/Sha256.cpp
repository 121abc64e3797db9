/*
 * Wraps an OpenSSL digest context for hashing in pieces and builds the one-call helpers on top of
 * it. HashHex and HashFileHex feed a local object and take its digest, while HmacHex calls
 * OpenSSL's HMAC directly. The hexadecimal results all go through ToHex.
 */
#include "platform/security/Sha256.h"

#include "platform/runtime/Hex.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace Platform::Security {

// Keeps the OpenSSL types out of the header. Once finished is set, Update and Final throw
// std::logic_error.
struct Sha256::Impl {
    EVP_MD_CTX* ctx = nullptr;
    bool finished = false;
};

Sha256::Sha256() : mImpl(std::make_unique<Impl>()) {
    mImpl->ctx = EVP_MD_CTX_new();
    if (!mImpl->ctx || EVP_DigestInit_ex(mImpl->ctx, EVP_sha256(), nullptr) != 1) {
        // The destructor does not run when a constructor throws, so the context is freed here; a
        // null one is allowed.
        EVP_MD_CTX_free(mImpl->ctx);
        throw std::runtime_error("SHA-256 is not available");
    }
}

Sha256::~Sha256() { EVP_MD_CTX_free(mImpl->ctx); }

void Sha256::Update(const void* data, size_t size) {
    if (mImpl->finished) {
        throw std::logic_error("SHA-256 digest already taken");
    }
    // Empty input is skipped, so a null pointer with size 0 is fine.
    if (size > 0 && EVP_DigestUpdate(mImpl->ctx, data, size) != 1) {
        throw std::runtime_error("SHA-256 update failed");
    }
}

std::array<uint8_t, 32> Sha256::Final() {
    if (mImpl->finished) {
        throw std::logic_error("SHA-256 digest already taken");
    }
    std::array<uint8_t, 32> out{};
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(mImpl->ctx, out.data(), &len) != 1 || len != out.size()) {
        throw std::runtime_error("SHA-256 final failed");
    }
    mImpl->finished = true;
    return out;
}

std::string Sha256::FinalHex() {
    const auto d = Final();
    return ToHex(d.data(), d.size());
}

std::string Sha256::ToHex(const uint8_t* bytes, size_t size) { return Platform::Runtime::HexString(bytes, size, true); }

std::string Sha256::HashHex(std::string_view data) {
    Sha256 h;
    h.Update(data);
    return h.FinalHex();
}

std::string Sha256::HmacHex(std::string_view key, std::string_view data) {
    // The buffer fits OpenSSL's largest digest; size comes back as 32 for SHA-256. The key's
    // length has to fit an int.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
              data.size(), digest, &size)) {
        throw std::runtime_error("HMAC-SHA256 failed");
    }
    return ToHex(digest, size);
}

std::string Sha256::HashFileHex(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        throw std::runtime_error("cannot open " + file.string() + ": " + std::strerror(errno));
    }
    Sha256 h;
    // Reads in blocks of 65536 bytes: a file of 150000 bytes may arrive as 65536, 65536 and 18928.
    std::vector<char> buf(1 << 16);
    for (;;) {
        const ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n < 0) {
            // A signal interrupted the read before any data came, so it is tried again.
            if (errno == EINTR) {
                continue;
            }
            // Saved first, because close may overwrite errno.
            const int err = errno;
            ::close(fd);
            throw std::runtime_error("cannot read " + file.string() + ": " + std::strerror(err));
        }
        if (n == 0) {
            break;
        }
        h.Update(buf.data(), static_cast<size_t>(n));
    }
    ::close(fd);
    return h.FinalHex();
}

} // namespace Platform::Security
