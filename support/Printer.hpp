#pragma once

#include <kx/expr/Expression.hpp>

#include <iosfwd>

namespace lang::core {

/// Writes `true`, `2`, `2u`, `2.0`, `[1.0, 2.0]:2x1` or `(1.0, true)`.
std::ostream& operator<<(std::ostream& os, Constant const& constant);

} // namespace lang::core

namespace kx::core {

/// Writes arithmetic infix and all else by name. Parentheses show the tree: `(a + b) + c` is not `a + b + c`.
std::ostream& operator<<(std::ostream& os, Expression const& e);
std::ostream& operator<<(std::ostream& os, Assert const& printed);

} // namespace kx::core
