#pragma once

#include <kx/core/Differentiate.hpp>

#include <boost/unordered_map.hpp>

namespace kx::core {

/// The derivatives df/dx, from `outer` (df/du by u) and `inner` (for each u, du/dx by x). All are in folded form.
///
/// A u that `inner` lacks raises `std::out_of_range`. A tuple `fType` raises `vtf::BadGet` unless `outer` is empty, and
/// a tuple variable may.
/// Threads may call it at once if `et` allows it.
KX_ANALYZE_EXPORT DerivativeMap chain_rule(DerivativeMap const& outer,
                                           boost::unordered_map<Var, DerivativeMap> const& inner,
                                           ExpressionType const& et, Type const& fType);

} // namespace kx::core
