#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace Platform::Runtime {

// A 128-bit identifier with the text forms the cloud, the files and the logs use.
// Bytes are kept in the order of the "D" text form (the first hex pair is byte 0).
class Guid {
public:
    constexpr Guid() = default;
    explicit Guid(const std::array<uint8_t, 16>& bytes) : mBytes(bytes) {}

    static Guid Empty() { return Guid(); }
    // A random (version 4) GUID from the kernel's random source.
    static Guid NewGuid();
    // The binary layout the time-ordered ids of the cloud and the stored records are built
    // in: a little-endian 32-bit group, two little-endian 16-bit groups, then 8 bytes as
    // they are.
    static Guid FromByteArray(const std::array<uint8_t, 16>& bytes);
    std::array<uint8_t, 16> ToByteArray() const;

    // Accepts "D" (8-4-4-4-12), "N" (32 hex digits), "B" ({D}) and "P" ((D)) forms in
    // either case, with surrounding white space. Nothing for anything else.
    static std::optional<Guid> TryParse(std::string_view text);
    // Like TryParse but gives the empty GUID when the text does not parse.
    static Guid ParseOrEmpty(std::string_view text);

    // 36-character lower-case hyphenated form.
    std::string ToString() const;
    std::string ToStringD() const { return ToString(); }
    // 32 lower-case hex digits.
    std::string ToStringN() const;

    bool IsEmpty() const;
    const std::array<uint8_t, 16>& Bytes() const { return mBytes; }

    friend bool operator==(const Guid&, const Guid&) = default;
    friend auto operator<=>(const Guid&, const Guid&) = default;

private:
    std::array<uint8_t, 16> mBytes{};
};

} // namespace Platform::Runtime

template <>
struct std::hash<Platform::Runtime::Guid> {
    size_t operator()(const Platform::Runtime::Guid& g) const noexcept {
        size_t h = 1469598103934665603ull;
        for (uint8_t b : g.Bytes()) {
            h = (h ^ b) * 1099511628211ull;
        }
        return h;
    }
};
