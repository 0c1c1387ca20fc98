#pragma once

#include <kx/expr/Expression.hpp>

/// Whether an expression is a given scalar on its face. Tags are not looked through, and element types must agree.
namespace kx::core {

/// `e` is the scalar constant, or a `UniformArray` of it.
inline bool equalsScalarConstant(Expression const& e, ScalarConstant const& scalar)
{
    if (auto const* constant = e.getIf<Constant>())
        return *constant == to_constant(scalar);
    auto const* uniform = e.getIf<UniformArray>();
    return uniform && uniform->value() == scalar;
}

/// The same, or an array constant that holds nothing else.
inline bool isUniformExpression(Expression const& e, ScalarConstant const& scalar)
{
    auto const* constant = e.getIf<Constant>();
    return constant ? is_uniform(*constant, scalar) : equalsScalarConstant(e, scalar);
}

} // namespace kx::core
