#pragma once

#include <kx/analyze_export.hpp>
#include <kx/expr/Expression.hpp>

#include <cstdint>

namespace kx::core {

/// The number of nodes of `e` as a tree: a shared sub-expression counts at each occurrence, and the bodies of
/// functions and the predicates of asserts do not count. Saturates at the largest count. Takes constant time below
/// 65,535 nodes as a tree, which a node knows of itself, and beyond that time linear in the distinct nodes.
KX_ANALYZE_EXPORT std::uint64_t expression_size(Expression const& e);

} // namespace kx::core
