// Turning computed or hand-edited numbers into the program's integer fields without overflow: a
// fraction is rounded half to even, and a value beyond the field's range saturates at its bound.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

// The nearest integer (halves to even), saturated to int64; NaN gives 0. Rounded by hand so that
// the result never depends on the floating-point rounding mode in force.
inline int64_t RoundToInt64(double value)
{
    if (std::isnan(value)) {
        return 0;
    }
    double rounded = std::floor(value);
    const double fraction = value - rounded;
    if (fraction > 0.5 || (fraction == 0.5 && std::fmod(rounded, 2.0) != 0.0)) {
        rounded += 1.0;
    }
    // 2^63 is exact as a double; every double below it converts without overflow.
    constexpr double limit = 9223372036854775808.0;
    if (rounded >= limit) {
        return std::numeric_limits<int64_t>::max();
    }
    if (rounded < -limit) {
        return std::numeric_limits<int64_t>::min();
    }
    return static_cast<int64_t>(rounded);
}

inline int64_t SaturateToInt64(uint64_t value)
{
    constexpr auto max = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    return value > max ? std::numeric_limits<int64_t>::max() : static_cast<int64_t>(value);
}

inline int32_t SaturateToInt32(int64_t value)
{
    if (value > std::numeric_limits<int32_t>::max()) {
        return std::numeric_limits<int32_t>::max();
    }
    if (value < std::numeric_limits<int32_t>::min()) {
        return std::numeric_limits<int32_t>::min();
    }
    return static_cast<int32_t>(value);
}

// The nearest integer (halves to even), saturated to int32; NaN gives 0.
inline int32_t RoundToInt32(double value)
{
    return SaturateToInt32(RoundToInt64(value));
}

// The whole numbers an integer setting or option may hold, bounds included.
struct TIntRange
{
    int32_t lo = 0;
    int32_t hi = 0;

    constexpr bool Contains(int64_t value) const { return value >= lo && value <= hi; }
    // value moved to the nearer bound when it lies outside.
    constexpr int32_t Clamp(int64_t value) const
    {
        return static_cast<int32_t>(value < lo ? lo : value > hi ? hi : value);
    }
};
