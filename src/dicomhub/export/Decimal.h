#pragma once

#include <compare>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace Dicomhub::Export {

struct DecimalOverflow : std::overflow_error {
    using std::overflow_error::overflow_error;
};

// An exact decimal number: a signed 128-bit coefficient and a scale of 0 to 28 digits after
// the point. Money is priced with it so that 0.10 stays 0.10 and no binary rounding creeps in.
// The scale is part of the value as written (5.0 and 5 compare equal but print apart).
class Decimal {
public:
    static constexpr int MaxScale = 28;

    constexpr Decimal() = default;
    constexpr Decimal(int64_t value) : mCoefficient(value) {} // NOLINT: integers convert freely
    static Decimal FromUnsigned(uint64_t value);
    // Throws std::invalid_argument on text that is not a plain decimal number
    // (digits, an optional sign, point and exponent) and DecimalOverflow beyond the range;
    // more than 28 places are rounded to 28, half to even.
    static Decimal Parse(std::string_view text);
    // A scale past 28 places is rounded to 28, half to even.
    static Decimal FromParts(__int128 coefficient, int scale);

    // A 256-bit magnitude, least significant word first.
    struct Wide {
        uint64_t w[4];
    };

    __int128 Coefficient() const { return mCoefficient; }
    int Scale() const { return mScale; }
    bool IsZero() const { return mCoefficient == 0; }

    Decimal operator+(const Decimal& other) const;
    Decimal operator-(const Decimal& other) const;
    Decimal operator*(const Decimal& other) const;
    Decimal operator-() const;
    Decimal& operator+=(const Decimal& other) { return *this = *this + other; }

    // Exact division by 10^exponent, taking the smallest scale that holds the quotient
    // but no less than this value's own.
    Decimal DivideByPowerOfTen(int exponent) const;
    // Halves away from zero; a value with fewer places keeps its scale.
    Decimal Round(int places) const;

    std::strong_ordering operator<=>(const Decimal& other) const;
    bool operator==(const Decimal& other) const { return (*this <=> other) == 0; }

    // Every digit of the scale ("0.10", "5.0", "5").
    std::string ToString() const;
    // The JSON number text: like ToString, with ".0" added to an integer.
    std::string ToJsonText() const;
    // Exactly `places` decimals (the "0.0000" pattern for places 4).
    std::string ToFixed(int places) const;
    // Up to `places` decimals with trailing zeros dropped (the "0.####" pattern).
    std::string ToTrimmed(int places) const;

private:
    static Decimal FromWide(bool negative, Wide magnitude, int scale);

    __int128 mCoefficient = 0;
    int mScale = 0;
};

} // namespace Dicomhub::Export
