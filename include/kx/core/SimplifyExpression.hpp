#pragma once

#include <kx/core/ExpressionType.hpp>

namespace kx::core {

/// Rewrites an expression into a smaller one of the same type and value, in one pass from the leaves up.
///
/// - Operations on constants fold, a `Conditional` on a constant keeps one branch, and tags around constants go.
/// - Plus, times, and, or, max and min are flattened, with one folded constant in front and the other operands in a
///   canonical order. Identities, annihilators, double negations and repeated roundings go.
/// - Nested reshapes and repetitions merge.
/// - `Der` of a constant, of time or of a model value is reduced, and one of level 0 is its operand made real, a tuple
///   element by element; for all else there is `LowerTimeDerivative`.
///
/// What may surprise:
/// - **x * 0 is 0 whatever x is,** even an infinity, a NaN or an expression with a failing assert.
/// - Real sums and products are regrouped, which can change their rounding. The sign of a zero can change too.
/// - Flattening spells a shared operand out at each use: k rounds of `e = e * e` give 2^k operands, and the time it
///   takes is that of its result.
/// - A constant that has no value, such as an index out of range, raises even in a branch that might not be taken.
///   A negative integer among the constants of an unsigned sum, product, maximum or minimum is left unfolded instead.
/// - It is no type check: only the nodes whose rule needs a type are typed.
///
/// A shared node is simplified once. A chain of sums, differences or products, nested on either side and with
/// constants among its links, takes time near-linear in its length and no stack for it; the result is the tree that
/// simplifying it link by link gives.
///
/// Threads may share one object if its `ExpressionType` allows it.
class KX_ANALYZE_EXPORT SimplifyExpression {
public:
    void expressionType(ExpressionType const& et) { et_ = et; }

    Expression operator()(Expression const& e) const;

private:
    ExpressionType et_;
};

} // namespace kx::core
