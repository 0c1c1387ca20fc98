#pragma once

#include <kx/expr/Expression.hpp>

namespace kx::core {

/// A real scalar or a real array.
inline bool isReal(Type const& type)
{
    return !type.isTuple() && ground_type(type) == type::Id::Real;
}

/// 1 for a scalar. A tuple raises `vtf::BadGet`.
inline std::size_t numElements(Type const& type)
{
    return type.isScalar() ? 1 : type.get<ArrayType>().size().numElements();
}

/// The size of the derivative of a value by a variable: the value's extents followed by those of an array variable,
/// where a scalar value has the one extent 1. A tuple value raises `vtf::BadGet`; a tuple variable adds nothing.
ArraySize derivativeSize(Type const& value, Type const& variable);

/// `value` in the shape of `type`: a scalar constant or a `UniformArray`. A tuple raises `vtf::BadGet`.
Expression filledWith(ScalarConstant const& value, Type const& type);

/// A scalar expression at every position of an array: `Repmat(ToArray(scalar), size)`.
Expression broadcast(Expression scalar, ArraySize const& size);

/// `Repmat(x, factors)` at its simplest: merged into a `Repmat` or a `UniformArray`, and left out if it repeats once.
Expression repmatWithFactors(Expression const& x, ArraySize const& factors);

} // namespace kx::core
