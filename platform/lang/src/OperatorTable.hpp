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

OperatorTraits const& traitsOf(op::Id id);

/// What the operator gives for `count` real scalars; none if it does not take them. Models are mostly real scalars, and
/// those leave nothing else to check or convert.
std::optional<type::Id> resultForRealScalars(op::Id id, std::size_t count);

/// Raises `TypeError` unless the operator takes elements of this type.
void requireAccepted(op::Id id, type::Id element);

/// The element type that the operands are converted to before the operator is applied.
type::Id computationType(op::Id id, std::span<Type const> operands, bool promote);

} // namespace lang::core
