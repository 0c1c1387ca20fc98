#pragma once

#include "common/Builders.hpp"
#include "support/Printer.hpp"

#include <kx/core/Var.hpp>
#include <kx/expr/Utilities.hpp>

#include <initializer_list>

/// Short ways to write constants, types and nodes by hand, beyond the builders that the rules use.
///
/// Builders such as `sin` must hide their namesakes of the C library, so use them from inside `kx::core`.
namespace kx::core {

inline Expression integer(std::int32_t value)
{
    return Constant(value);
}

inline Expression logical(bool value)
{
    return Constant(value);
}

/// Elements in column-major order; their C++ type gives the element type.
template <lang::core::Element T>
Constant array(ArraySize size, std::initializer_list<T> elements)
{
    return lang::core::Array<T>(std::move(size), elements);
}

template <lang::core::Element T>
Constant column(std::initializer_list<T> elements)
{
    return array({elements.size(), 1}, elements);
}

inline Constant tuple(Constants elements)
{
    return lang::core::Tuple(std::move(elements));
}

inline Type scalarOf(type::Id element)
{
    return ScalarType(element);
}

inline Type arrayOf(type::Id element, ArraySize size)
{
    return ArrayType(element, std::move(size));
}

inline Origin line(unsigned number)
{
    return {.range = {number, 1, number, 1}};
}

inline Expression atLine(unsigned number, Expression e)
{
    return Tag(std::move(e), line(number));
}

inline Expression dot(Expression const& node, std::size_t level = 1)
{
    return Dot(to_path(node), level);
}

/// The variable that a path, `Dot` or `Time` node stands for.
inline Var varOf(Expression const& node)
{
    if (node.id() == Kind::Time)
        return Time();
    if (auto const* derivative = node.getIf<Dot>())
        return GeneralValuePathVar(derivative->id(), derivative->level());
    return GeneralValuePathVar(to_path(node), 0);
}

} // namespace kx::core
