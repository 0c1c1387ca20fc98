#pragma once

#include <kx/analyze_export.hpp>
#include <kx/expr/Expression.hpp>

#include <cstdint>

namespace kx::core {

/// The number of nodes of `e` as a tree: a shared sub-expression counts at each occurrence, and the bodies of
/// functions and the predicates of asserts do not count. Takes constant time, and saturates at the largest count.
KX_ANALYZE_EXPORT std::uint64_t expression_size(Expression const& e);

} // namespace kx::core
