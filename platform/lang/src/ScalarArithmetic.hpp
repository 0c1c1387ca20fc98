#pragma once

#include <lang/core/Constant.hpp>

#include <cmath>
#include <concepts>
#include <functional>
#include <type_traits>

// The operators on single elements, where C++ would overflow or mean something else.
namespace lang::core::scalar {

/// `Operation` modulo the width of an integer type.
template <class Operation>
struct Wrapping {
    template <Element T>
    T operator()(T a, T b) const
    {
        if constexpr (std::signed_integral<T>) {
            using Bits = std::make_unsigned_t<T>;
            return static_cast<T>(Operation()(static_cast<Bits>(a), static_cast<Bits>(b)));
        } else {
            return Operation()(a, b);
        }
    }
};

inline constexpr Wrapping<std::plus<>> add;
inline constexpr Wrapping<std::minus<>> subtract;
inline constexpr Wrapping<std::multiplies<>> multiply;

inline constexpr auto negate = []<Element T>(T a) -> T {
    if constexpr (std::floating_point<T>)
        return -a;
    else
        return subtract(T{0}, a);
};

inline constexpr auto abs = []<Element T>(T a) -> T { return std::signbit(a) ? negate(a) : a; };

inline constexpr auto sign = []<Element T>(T a) -> T {
    if (a == 0 || std::isnan(a))
        return a;
    return std::signbit(a) ? negate(T{1}) : T{1};
};

inline constexpr auto mod = []<Element T>(T a, T b) -> T {
    if (b == 0)
        return a;
    T remainder{};
    if constexpr (std::floating_point<T>)
        remainder = std::fmod(a, b);
    else if constexpr (std::signed_integral<T>)
        remainder = static_cast<T>(std::int64_t{a} % b); // In 32 bits the lowest integer divided by -1 overflows.
    else
        remainder = a % b;
    if (std::signbit(remainder) == std::signbit(b))
        return remainder;
    return remainder == 0 ? negate(remainder) : add(remainder, b);
};

/// An integer exponent is a count of factors.
inline constexpr auto power = []<Element T>(T base, T exponent) -> T {
    if constexpr (std::floating_point<T>) {
        return std::pow(base, exponent);
    } else {
        T result = 1;
        for (auto count = static_cast<std::make_unsigned_t<T>>(exponent); count != 0; count /= 2) {
            if (count % 2 == 1)
                result = multiply(result, base);
            base = multiply(base, base);
        }
        return result;
    }
};

/// Whether `candidate` takes the place of `best` as the extreme element. The first NaN wins over everything.
template <class Better, Element T>
bool displaces(T candidate, T best)
{
    return !std::isnan(best) && (std::isnan(candidate) || Better()(candidate, best));
}

inline constexpr auto min = []<Element T>(T a, T b) { return displaces<std::less<>>(b, a) ? b : a; };
inline constexpr auto max = []<Element T>(T a, T b) { return displaces<std::greater<>>(b, a) ? b : a; };

} // namespace lang::core::scalar
