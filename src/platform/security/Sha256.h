#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace Platform::Security {

// Streaming SHA-256. Feed bytes with Update, then take the digest once with Final or
// FinalHex; the object cannot be reused after that.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void Update(const void* data, size_t size);
    void Update(std::string_view data) { Update(data.data(), data.size()); }

    std::array<uint8_t, 32> Final();
    // 64 upper-case hexadecimal digits without separators.
    std::string FinalHex();

    static std::string HashHex(std::string_view data);
    // Hashes the whole file; throws std::runtime_error when it cannot be read.
    static std::string HashFileHex(const std::filesystem::path& file);

    static std::string ToHex(const uint8_t* bytes, size_t size);

    // HMAC-SHA256 of data under key, as 64 upper-case hexadecimal digits.
    static std::string HmacHex(std::string_view key, std::string_view data);

private:
    struct Impl;
    std::unique_ptr<Impl> mImpl;
};

} // namespace Platform::Security
