#pragma once

#include "typing/TypeMemo.hpp"

/// Minima and maxima as selections, whose derivatives the two differentiators already know.
namespace kx::core {

/// A `max` or `min` node without the operator. One operand is itself; scalars become a `Conditional` between the first
/// and the rest; arrays are stacked along a new dimension and accumulated.
Expression extremumAsSelection(Expression const& e, TypeMemo& types);

/// For each slice of an array of `size`, the linear index of its extreme element. The extent along the node's
/// dimension must not be 0.
Expression extremumIndices(Extrema const& node, ArraySize const& size);

/// The elements of `array` at the places where the minimum or maximum `node` finds its own, whose operand has `size`.
Expression atExtremaOf(Accum const& node, ArraySize const& size, Expression const& array);

} // namespace kx::core
