#pragma once

#include <kx/core/Var.hpp>

#include <boost/unordered_map.hpp>

namespace kx::core {

/// The derivatives of one expression, by variable. A variable without an entry has the derivative zero.
///
/// Entries are real and in *folded form*: a scalar when expression and variable are both scalars, else an array with
/// the extents of the expression (a single 1 for a scalar) followed by those of the variable. A tuple has the `Join` of
/// its elements' derivatives.
///
/// It is Boost's unordered map, keyed through `hash_value(Var const&)` and `operator==`, with all of that map's
/// guarantees.
using DerivativeMap = boost::unordered_map<Var, Expression>;

} // namespace kx::core
