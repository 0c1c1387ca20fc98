#pragma once

#include <kx/core/Error.hpp>
#include <kx/expr/Expression.hpp>

/// Literals are the four kinds of node that stand for a constant.
namespace kx::core {

inline bool isConstantLike(Expression const& e)
{
    return KindSet{Kind::Constant, Kind::Colon, Kind::Eye, Kind::UniformArray}.has(e.id());
}

/// `e`, unless it is the empty expression: that stands for a part that is not given, and has neither type nor value.
inline Expression const& given(Expression const& e)
{
    if (e.isEmpty()) [[unlikely]]
        throw UnsupportedConstruct("the empty expression, which stands for a part that is not given");
    return e;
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
