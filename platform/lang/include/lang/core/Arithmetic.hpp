#pragma once

#include <lang/core/Constant.hpp>
#include <lang/core/Operators.hpp>

#include <span>

/// Operations on constants. Each result has exactly the type that the operation's type rule gives, and operands that
/// the rule rejects raise the rule's error. Reals follow IEEE 754 and integers wrap, so arithmetic itself never raises.
namespace lang::core {

/// `promote` is as for `op_type`. Promoting a negative integer to unsigned raises `ConversionError`.
KX_PLATFORM_EXPORT Constant apply(op::Id id, std::span<Constant const> operands, bool promote);
KX_PLATFORM_EXPORT Constant apply(op::Id id, Constant const& operand);
/// Promotes.
KX_PLATFORM_EXPORT Constant apply(op::Id id, Constant const& left, Constant const& right);

/// Along an extent of 0 the result is the accumulation's identity.
KX_PLATFORM_EXPORT Constant apply(accum::Id id, std::size_t dim, Constant const& operand);
/// The position along `dim` of the first NaN if there is one, else of the first extreme element.
KX_PLATFORM_EXPORT Constant apply(extrema::Id id, std::size_t dim, Constant const& operand);
/// The value that leaves the accumulation unchanged; for a minimum or maximum, an infinity or the type's limit.
KX_PLATFORM_EXPORT ScalarConstant accumulation_ident(accum::Id id, type::Id element);

/// To logical is "not zero". To integer or unsigned truncates, and raises `ConversionError` for NaN or for a value
/// that the target cannot hold.
KX_PLATFORM_EXPORT Constant convert(type::Id target, Constant const& operand);

KX_PLATFORM_EXPORT Constant array_conditional(Constant const& condition, Constant const& whenTrue,
                                              Constant const& whenFalse);
KX_PLATFORM_EXPORT Constant extract(Constant const& tuple, std::size_t index);
/// A scalar as a 1x1 array; an array unchanged.
KX_PLATFORM_EXPORT Constant to_array(Constant const& operand);

} // namespace lang::core
