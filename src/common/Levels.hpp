#pragma once

#include "common/Promotion.hpp"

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

/// `Der(0, x)` is `x`, but like every derivative it is real.
template <class Oracle>
Expression levelZeroOf(Expression const& x, Oracle&& typeOf)
{
    return typeOf(x).isTuple() ? x : promote(x, type::Id::Real, typeOf);
}

} // namespace kx::core
