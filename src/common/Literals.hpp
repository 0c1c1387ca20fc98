#pragma once

#include <kx/expr/Expression.hpp>

/// Literals are the four kinds of node that stand for a constant.
namespace kx::core {

inline bool isConstantLike(Expression const& e)
{
    return KindSet{Kind::Constant, Kind::Colon, Kind::Eye, Kind::UniformArray}.has(e.id());
}

/// The value of a literal, with every element spelled out.
inline Constant literalValue(Expression const& literal)
{
    switch (literal.id()) {
    case Kind::Colon: return to_constant(literal.get<Colon>());
    case Kind::Eye: return to_constant(literal.get<Eye>());
    case Kind::UniformArray: return to_constant(literal.get<UniformArray>());
    default: return literal.get<Constant>();
    }
}

} // namespace kx::core
