#pragma once

#include <kx/expr/Expression.hpp>

namespace kx::core {

/// The derivative of the product of `x` along `dim`: the sum, over the slices of `x`, of the product with that slice
/// taken from `dx`. Both arrays have the given extents, of which the one at `dim` is at least 1. `selectSlice` builds
/// the index that takes one slice from `dx`.
Expression productRule(Expression const& x, Expression const& dx, lang::core::Extents const& extents, std::size_t dim,
                       Expression (*selectSlice)(std::size_t position));

} // namespace kx::core
