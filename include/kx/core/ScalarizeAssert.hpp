#pragma once

#include <kx/core/ExpressionType.hpp>

namespace kx::core {

/// For an array predicate, the scalar that is true when all its elements are, under the predicate's origins. Any other
/// predicate comes back as it is. Threads may call these at once if `et` allows it.
KX_ANALYZE_EXPORT Expression scalarize_assert(Expression const& predicate, ExpressionType const& et);
KX_ANALYZE_EXPORT Assert scalarize_assert(Assert const& original, ExpressionType const& et);
KX_ANALYZE_EXPORT Vector<Assert> scalarize_assert(Vector<Assert> const& originals, ExpressionType const& et);

} // namespace kx::core
