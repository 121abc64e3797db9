/*
 * Implements exact decimal arithmetic as a signed 128-bit coefficient with a count of decimal
 * places, so 1.25 is 125 with scale 2. FromParts brings results into the permitted scale range and
 * hands those with too many places to FromWide, which rounds them. Products pass through a 256-bit
 * intermediate, so they are rounded only after the full multiplication. Coefficient arithmetic
 * goes through the checked Mul and Add, which throw DecimalOverflow instead of wrapping.
 */
#include "dicomhub/export/Decimal.h"

#include <algorithm>

namespace Dicomhub::Export {

namespace {

using Int128 = __int128;
using UInt128 = unsigned __int128;
using Wide = Decimal::Wide;

// Long multiplication on 64-bit halves, with w[0] as the lowest word of the result. The sum in the
// inner loop cannot overflow: the largest product plus a full word and a full carry is exactly
// 2^128 - 1.
Wide MulWide(UInt128 a, UInt128 b) {
    const uint64_t a0 = static_cast<uint64_t>(a), a1 = static_cast<uint64_t>(a >> 64);
    const uint64_t b0 = static_cast<uint64_t>(b), b1 = static_cast<uint64_t>(b >> 64);
    Wide out{};
    const uint64_t parts[2][2] = {{a0, a1}, {b0, b1}};
    for (int i = 0; i < 2; ++i) {
        UInt128 carry = 0;
        for (int j = 0; j < 2; ++j) {
            const UInt128 cur = static_cast<UInt128>(parts[0][i]) * parts[1][j] + out.w[i + j] + carry;
            out.w[i + j] = static_cast<uint64_t>(cur);
            carry = cur >> 64;
        }
        for (int k = i + 2; k < 4 && carry != 0; ++k) {
            const UInt128 cur = static_cast<UInt128>(out.w[k]) + carry;
            out.w[k] = static_cast<uint64_t>(cur);
            carry = cur >> 64;
        }
    }
    return out;
}

// Long division from the top word down; v becomes the quotient and the dropped digit is returned.
// The remainder stays below 10, so each partial quotient fits in 64 bits.
uint64_t DivideBy10(Wide& v) {
    UInt128 remainder = 0;
    for (int i = 3; i >= 0; --i) {
        const UInt128 cur = (remainder << 64) | v.w[i];
        v.w[i] = static_cast<uint64_t>(cur / 10);
        remainder = cur % 10;
    }
    return static_cast<uint64_t>(remainder);
}

// A word that wraps to zero carries into the next one; the first that does not wrap ends the loop.
void Increment(Wide& v) {
    for (uint64_t& word : v.w) {
        if (++word != 0) return;
    }
}

// The top bit of w[1] must be clear as well, since it would become the sign bit of an Int128.
bool FitsInt128(const Wide& v) { return v.w[3] == 0 && v.w[2] == 0 && (v.w[1] >> 63) == 0; }

Int128 Mul(Int128 a, Int128 b) {
    Int128 out;
    if (__builtin_mul_overflow(a, b, &out)) throw DecimalOverflow("Decimal value is out of range.");
    return out;
}

Int128 Add(Int128 a, Int128 b) {
    Int128 out;
    if (__builtin_add_overflow(a, b, &out)) throw DecimalOverflow("Decimal value is out of range.");
    return out;
}

// Throws from n = 39 on, because 10^38 is the largest power of ten an Int128 can hold.
Int128 Pow10(int n) {
    Int128 p = 1;
    for (int i = 0; i < n; ++i) p = Mul(p, 10);
    return p;
}

// Brings both coefficients to the larger scale.
void Align(Int128& a, int& scaleA, Int128& b, int& scaleB) {
    if (scaleA < scaleB) {
        // To align 1.5 with 2.25, 15 at scale 1 becomes 150 at scale 2. The value is unchanged,
        // but the scaling throws if the larger coefficient does not fit.
        a = Mul(a, Pow10(scaleB - scaleA));
        scaleA = scaleB;
    } else if (scaleB < scaleA) {
        b = Mul(b, Pow10(scaleA - scaleB));
        scaleB = scaleA;
    }
}

std::string Digits(Int128 value) {
    // value is not negative here
    if (value == 0) return "0";
    std::string out;
    while (value > 0) {
        out.push_back(static_cast<char>('0' + static_cast<int>(value % 10)));
        value /= 10;
    }
    std::reverse(out.begin(), out.end());
    return out;
}

} // namespace

Decimal Decimal::FromUnsigned(uint64_t value) { return FromParts(static_cast<Int128>(value), 0); }

Decimal Decimal::FromParts(Int128 coefficient, int scale) {
    if (scale > MaxScale) {
        const bool negative = coefficient < 0;
        // Negating as unsigned also works for the smallest Int128, whose positive counterpart has
        // no signed form.
        const UInt128 magnitude = negative ? UInt128(0) - static_cast<UInt128>(coefficient) : static_cast<UInt128>(coefficient);
        return FromWide(negative, Wide{static_cast<uint64_t>(magnitude), static_cast<uint64_t>(magnitude >> 64), 0, 0},
                        scale);
    }
    if (scale < 0) {
        // A negative scale means trailing zeros: 12 at scale -2 is stored as 1200 at scale 0.
        coefficient = Mul(coefficient, Pow10(-scale));
        scale = 0;
    }
    Decimal d;
    d.mCoefficient = coefficient;
    d.mScale = scale;
    return d;
}

// Accepts an optional sign, digits with at most one point, and an optional exponent, with no
// blanks around them. "1.25e3" gives coefficient 125, scale 2 and exponent 3, hence scale -1 and
// the value 1250.
Decimal Decimal::Parse(std::string_view text) {
    auto invalid = [&]() -> Decimal { throw std::invalid_argument("Not a decimal number: " + std::string(text)); };
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    Int128 coefficient = 0;
    int scale = 0;
    int digits = 0;
    bool point = false;
    for (; i < text.size(); ++i) {
        char c = text[i];
        if (c >= '0' && c <= '9') {
            // Overflow is checked digit by digit, so text with more digits than the coefficient
            // can hold throws and is not rounded.
            coefficient = Add(Mul(coefficient, 10), c - '0');
            if (point) ++scale;
            ++digits;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    // ".5" and "5." are accepted, but a lone sign or point is not.
    if (digits == 0) return invalid();
    int exponent = 0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool negExp = false;
        if (i < text.size() && (text[i] == '-' || text[i] == '+')) negExp = text[i++] == '-';
        size_t start = i;
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
            exponent = exponent * 10 + (text[i] - '0');
            // Checked inside the loop, so the int cannot overflow however many digits follow.
            if (exponent > 1000) throw DecimalOverflow("Decimal exponent is out of range.");
        }
        if (i == start) return invalid();
        if (negExp) exponent = -exponent;
    }
    if (i != text.size()) return invalid();
    return FromParts(negative ? -coefficient : coefficient, scale - exponent);
}

Decimal Decimal::operator+(const Decimal& other) const {
    Int128 a = mCoefficient, b = other.mCoefficient;
    int sa = mScale, sb = other.mScale;
    Align(a, sa, b, sb);
    return FromParts(Add(a, b), sa);
}

Decimal Decimal::operator-(const Decimal& other) const { return *this + (-other); }

Decimal Decimal::operator-() const { return FromParts(Mul(mCoefficient, -1), mScale); }

Decimal Decimal::operator*(const Decimal& other) const {
    const bool negative = (mCoefficient < 0) != (other.mCoefficient < 0);
    const auto magnitude = [](Int128 v) { return v < 0 ? UInt128(0) - static_cast<UInt128>(v) : static_cast<UInt128>(v); };
    // The sign is kept apart and the magnitudes multiplied unsigned; the scales add up, so 1.5 *
    // 0.25 is 375 at scale 3.
    return FromWide(negative, MulWide(magnitude(mCoefficient), magnitude(other.mCoefficient)), mScale + other.mScale);
}

// Rounds half to even (as .NET's decimal does) to at most 28 places, and further while the
// coefficient does not fit; only a value whose integer part does not fit overflows.
Decimal Decimal::FromWide(bool negative, Wide magnitude, int scale) {
    int lastDigit = 0;
    bool sticky = false;
    bool dropped = false;
    const auto reduce = [&] {
        while (scale > MaxScale || (!FitsInt128(magnitude) && scale > 0)) {
            // Remembers whether any digit dropped before the latest one was nonzero, which
            // separates an exact half from slightly more than half.
            sticky = sticky || lastDigit != 0;
            lastDigit = static_cast<int>(DivideBy10(magnitude));
            --scale;
            dropped = true;
        }
    };
    reduce();
    // With one digit dropped, 25 becomes 2 and 35 becomes 4. With two dropped, 251 becomes 3,
    // because the 1 sets sticky and the value lies above the half.
    if (dropped && (lastDigit > 5 || (lastDigit == 5 && (sticky || (magnitude.w[0] & 1) != 0)))) {
        Increment(magnitude);
        // A carry out of the last place can need one more digit to go.
        lastDigit = 0;
        sticky = false;
        reduce();
    }
    if (!FitsInt128(magnitude)) throw DecimalOverflow("Decimal value is out of range.");
    const Int128 value = static_cast<Int128>((static_cast<UInt128>(magnitude.w[1]) << 64) | magnitude.w[0]);
    // The scale is no larger than MaxScale by now, so FromParts does not call back into this
    // method.
    return FromParts(negative ? -value : value, scale);
}

Decimal Decimal::DivideByPowerOfTen(int exponent) const {
    if (exponent < 0) throw std::invalid_argument("Negative power of ten.");
    Int128 c = mCoefficient;
    int scale = mScale + exponent;
    // Removes trailing zeros instead of adding places, but not below the original scale: 1500
    // divided by 10^2 becomes 15 at scale 0.
    while (scale > mScale && c % 10 == 0) {
        c /= 10;
        --scale;
    }
    return FromParts(c, scale);
}

// Rounds halves away from zero, unlike FromWide: -2.5 to 0 places has quotient -2 and remainder
// -5, and twice 5 reaches the divisor 10, so the result is -3. A value with fewer places is
// returned without padding.
Decimal Decimal::Round(int places) const {
    if (places < 0) places = 0;
    if (mScale <= places) return *this;
    Int128 divisor = Pow10(mScale - places);
    Int128 quotient = mCoefficient / divisor;
    Int128 remainder = mCoefficient % divisor;
    Int128 twice = Mul(remainder < 0 ? -remainder : remainder, 2);
    if (twice >= divisor) quotient = Add(quotient, mCoefficient < 0 ? -1 : 1);
    return FromParts(quotient, places);
}

// Compares values, not representations, so 1.0 and 1.00 are equal. The alignment can throw
// DecimalOverflow.
std::strong_ordering Decimal::operator<=>(const Decimal& other) const {
    Int128 a = mCoefficient, b = other.mCoefficient;
    int sa = mScale, sb = other.mScale;
    Align(a, sa, b, sb);
    return a < b ? std::strong_ordering::less : a > b ? std::strong_ordering::greater : std::strong_ordering::equal;
}

std::string Decimal::ToString() const {
    bool negative = mCoefficient < 0;
    std::string digits = Digits(negative ? -mCoefficient : mCoefficient);
    if (mScale > 0) {
        // Pads so that a digit remains before the point: 5 at scale 3 becomes "0005" and then
        // "0.005".
        if (digits.size() <= static_cast<size_t>(mScale)) digits.insert(0, static_cast<size_t>(mScale) + 1 - digits.size(), '0');
        digits.insert(digits.size() - static_cast<size_t>(mScale), ".");
    }
    return negative ? "-" + digits : digits;
}

// Adds ".0" to whole numbers, so the text has a decimal point at any scale.
std::string Decimal::ToJsonText() const { return mScale == 0 ? ToString() + ".0" : ToString(); }

std::string Decimal::ToFixed(int places) const {
    Decimal r = Round(places);
    // Round does not pad, so the missing zeros are added here: 1.5 to 3 places becomes 1500 and
    // prints as "1.500".
    Int128 c = Mul(r.mCoefficient, Pow10(places - r.mScale));
    return FromParts(c, places).ToString();
}

std::string Decimal::ToTrimmed(int places) const {
    Decimal r = Round(places);
    Int128 c = r.mCoefficient;
    int scale = r.mScale;
    // Only zeros after the point are removed: "2.500" becomes "2.5" and "3.00" becomes "3", while
    // 100 stays as it is.
    while (scale > 0 && c % 10 == 0) {
        c /= 10;
        --scale;
    }
    return FromParts(c, scale).ToString();
}

} // namespace Dicomhub::Export
