#pragma once

#include "common/Promotion.hpp"

#include <lang/core/Arithmetic.hpp>
#include <vtf/Stack.hpp>

#include <stdexcept>

/// What the simplifier and the lowering share about the levels of time derivatives.
namespace kx::core {

/// Raises `std::overflow_error` rather than wrap round to the value itself.
inline std::size_t addLevels(std::size_t a, std::size_t b)
{
    if (a + b < a)
        throw std::overflow_error(vtf::mismatch("a derivative level that fits 64 bits", "a higher one"));
    return a + b;
}

/// `value` with every number in it real, through nested tuples.
inline Constant realValueOf(Constant const& value)
{
    if (value.id() != Constant::Id::Tuple)
        return convert(type::Id::Real, value);
    using lang::core::Tuple;
    return vtf::withStackRoom(
        [&] { return Constant(Tuple(mapEach<Constants>(value.get<Tuple>().constants(), realValueOf))); });
}

/// `Der(0, x)` is `x`, but like every derivative it is real: a tuple element by element, so that it keeps the type of
/// the node. A tuple that is real already comes back as it is.
template <class Oracle>
Expression levelZeroOf(Expression const& x, Oracle&& typeOf)
{
    Type const type = typeOf(x);
    auto const* tuple = type.getIf<TupleType>();
    if (!tuple)
        return promote(x, type::Id::Real, typeOf);
    if (auto const* constant = x.getIf<Constant>())
        return Expression(Constant(realValueOf(*constant)));
    return vtf::withStackRoom([&] {
        auto const* join = x.getIf<Join>();
        Expressions elements;
        bool changed = false;
        for (std::size_t j = 0; j < tuple->types().size(); ++j) {
            Expression const element = join ? operands(x)[j] : Expression(Extract(x, j));
            elements.push_back(levelZeroOf(element, typeOf));
            changed = changed || elements.back() != element;
        }
        return changed ? Expression(Join(std::move(elements))) : x;
    });
}

} // namespace kx::core
