#pragma once

#include <kx/platform_export.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

/// Every function here raises `std::logic_error` with "bad visit" for an id that is no enumerator.
namespace lang::core {

namespace op {

/// All but the last two act element by element, and repeat a scalar operand to the size of the others.
enum class Id : std::uint8_t {
    Uplus = 0,
    Uminus = 1,
    Not = 2,
    Plus = 3,
    Minus = 4,
    Times = 5,
    Divide = 6,
    Mod = 7, ///< The floored remainder; x mod 0 is x.
    Power = 8,
    Less = 9,
    LessEqual = 10,
    Greater = 11,
    GreaterEqual = 12,
    Equal = 13,
    NotEqual = 14,
    And = 15,
    Or = 16,
    Inv = 17,
    Sqrt = 18,
    Exp = 19,
    Log = 20,
    Log10 = 21,
    Sin = 22,
    Cos = 23,
    Tan = 24,
    Asin = 25,
    Acos = 26,
    Atan = 27,
    Sinh = 28,
    Cosh = 29,
    Tanh = 30,
    Floor = 31,
    Ceil = 32,
    Round = 33, ///< Halves go away from zero.
    Trunc = 34,
    Atan2 = 35,
    Sign = 36,
    Abs = 37,
    Max = 38,
    Min = 39,
    Transpose = 40,
    Mtimes = 41,
};

KX_PLATFORM_EXPORT std::string_view name(Id id);
/// The number of operands; for an operator that has an accumulation, the least number.
KX_PLATFORM_EXPORT std::size_t arity(Id id);
/// Raises `InvalidOpArity` unless the operator takes `count` operands.
KX_PLATFORM_EXPORT void check_arity(Id id, std::size_t count);

} // namespace op

namespace accum {

enum class Id : std::uint8_t { Sum = 0, Product = 1, Any = 2, All = 3, Min = 4, Max = 5 };

/// The operator that the accumulation repeats.
KX_PLATFORM_EXPORT op::Id base(Id id);
/// The accumulation that repeats the operator, if there is one.
KX_PLATFORM_EXPORT std::optional<Id> from_base(op::Id id);

} // namespace accum

namespace extrema {

enum class Id : std::uint8_t { Min = 0, Max = 1 };

/// The accumulation that gives the element whose position the extremum gives.
KX_PLATFORM_EXPORT accum::Id accumulation(Id id);

} // namespace extrema

} // namespace lang::core
