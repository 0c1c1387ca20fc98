#pragma once

#include <lang/core/Operators.hpp>
#include <lang/core/Type.hpp>

#include <span>

// What the type rules and the arithmetic both know of an operator, so that the two cannot disagree.
namespace lang::core {

/// The element types that an operator takes, and the one it gives.
enum class Family : std::uint8_t {
    Arithmetic,   ///< Numbers, to their common type.
    RealFunction, ///< Numbers, converted to real, to real.
    Ordering,     ///< Numbers to logical.
    Equality,     ///< Two numbers or two logicals to logical.
    Logic,        ///< Logicals to logical.
    Layout,       ///< Any type to the same.
};

struct OperatorTraits {
    std::string_view name;
    std::uint8_t arity;
    Family family;
    std::optional<accum::Id> accumulation = std::nullopt;

    bool takes(std::size_t count) const { return accumulation ? count >= arity : count == arity; }
    bool compares() const { return family == Family::Ordering || family == Family::Equality; }
};

/// In the order of `op::Id`.
inline constexpr OperatorTraits operators[] = {
    {"uplus", 1, Family::Arithmetic},
    {"uminus", 1, Family::Arithmetic},
    {"not", 1, Family::Logic},
    {"plus", 1, Family::Arithmetic, accum::Id::Sum},
    {"minus", 2, Family::Arithmetic},
    {"times", 1, Family::Arithmetic, accum::Id::Product},
    {"divide", 2, Family::RealFunction},
    {"mod", 2, Family::Arithmetic},
    {"power", 2, Family::RealFunction},
    {"lt", 2, Family::Ordering},
    {"le", 2, Family::Ordering},
    {"gt", 2, Family::Ordering},
    {"ge", 2, Family::Ordering},
    {"eq", 2, Family::Equality},
    {"ne", 2, Family::Equality},
    {"and", 1, Family::Logic, accum::Id::All},
    {"or", 1, Family::Logic, accum::Id::Any},
    {"inv", 1, Family::RealFunction},
    {"sqrt", 1, Family::RealFunction},
    {"exp", 1, Family::RealFunction},
    {"log", 1, Family::RealFunction},
    {"log10", 1, Family::RealFunction},
    {"sin", 1, Family::RealFunction},
    {"cos", 1, Family::RealFunction},
    {"tan", 1, Family::RealFunction},
    {"asin", 1, Family::RealFunction},
    {"acos", 1, Family::RealFunction},
    {"atan", 1, Family::RealFunction},
    {"sinh", 1, Family::RealFunction},
    {"cosh", 1, Family::RealFunction},
    {"tanh", 1, Family::RealFunction},
    {"floor", 1, Family::Arithmetic},
    {"ceil", 1, Family::Arithmetic},
    {"round", 1, Family::Arithmetic},
    {"trunc", 1, Family::Arithmetic},
    {"atan2", 2, Family::RealFunction},
    {"sign", 1, Family::Arithmetic},
    {"abs", 1, Family::Arithmetic},
    {"max", 1, Family::Arithmetic, accum::Id::Max},
    {"min", 1, Family::Arithmetic, accum::Id::Min},
    {"transpose", 1, Family::Layout},
    {"mtimes", 2, Family::Arithmetic},
};
static_assert(std::size(operators) == static_cast<std::size_t>(op::Id::Mtimes) + 1);

inline OperatorTraits const& traitsOf(op::Id id)
{
    if (id > op::Id::Mtimes)
        vtf::badVisit();
    return operators[static_cast<std::size_t>(id)];
}

/// What the operator gives for `count` real scalars; none if it does not take them. Models are mostly real scalars, and
/// those leave nothing else to check or convert.
inline std::optional<type::Id> resultForRealScalars(op::Id id, std::size_t count)
{
    OperatorTraits const& traits = traitsOf(id);
    if (!traits.takes(count) || traits.family == Family::Logic || id >= op::Id::Transpose)
        return std::nullopt;
    return traits.compares() ? type::Id::Logical : type::Id::Real;
}

/// Raises `TypeError` unless the operator takes elements of this type.
void requireAccepted(op::Id id, type::Id element);

/// The element type that the operands are converted to before the operator is applied.
type::Id computationType(op::Id id, std::span<Type const> operands, bool promote);

} // namespace lang::core
