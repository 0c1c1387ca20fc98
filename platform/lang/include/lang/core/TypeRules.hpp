#pragma once

#include <lang/core/Operators.hpp>
#include <lang/core/Type.hpp>

#include <span>

/// The type of each operation, from the types of its operands.
///
/// A rule that needs an array or a tuple raises `vtf::BadGet` for anything else, and one that needs a scalar raises
/// `UnexpectedNonScalarType`. Wrong element types raise `TypeError`, sizes that do not fit `SizeError`.
namespace lang::core {

/// The scalar type inside `type`.
KX_PLATFORM_EXPORT ScalarType scalar_type(Type const& type);

/// With `promote`, operands of different numeric types meet in the widest. Without it they must share one element
/// type, and a power keeps that type.
KX_PLATFORM_EXPORT Type op_type(op::Id id, std::span<Type const> operands, bool promote);
KX_PLATFORM_EXPORT Type accum_type(accum::Id id, std::size_t dim, Type const& operand);
/// Unlike an accumulation, an extremum keeps an extent of 0: there is no position to give.
KX_PLATFORM_EXPORT Type extrema_type(extrema::Id id, std::size_t dim, Type const& operand);
KX_PLATFORM_EXPORT Type conditional_type(Type const& condition, Type const& whenTrue, Type const& whenFalse);
KX_PLATFORM_EXPORT Type array_conditional_type(Type const& condition, Type const& whenTrue, Type const& whenFalse);
KX_PLATFORM_EXPORT Type block_index_type(Type const& array, Type const& index);
KX_PLATFORM_EXPORT Type array_index_type(Type const& array, std::span<Type const> indices);
KX_PLATFORM_EXPORT Type scalar_index_type(Type const& array, std::span<Type const> indices);
/// Raises `IndexError` for an element that the tuple lacks.
KX_PLATFORM_EXPORT Type extract_type(std::size_t index, Type const& tuple);
KX_PLATFORM_EXPORT Type concatenate_type(std::size_t dim, std::span<Type const> operands);
KX_PLATFORM_EXPORT Type reshape_type(ArraySize const& target, Type const& operand);
KX_PLATFORM_EXPORT Type repmat_type(ArraySize const& factors, Type const& operand);
KX_PLATFORM_EXPORT Type conversion_type(type::Id target, Type const& operand);
KX_PLATFORM_EXPORT Type to_array_type(Type const& operand);

} // namespace lang::core
