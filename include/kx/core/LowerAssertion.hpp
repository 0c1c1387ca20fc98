#pragma once

#include <kx/analyze_export.hpp>
#include <kx/expr/Expression.hpp>

namespace kx::core {

/// Removes every `Assertion` node from an expression, and appends its asserts to the caller's list: inner ones first,
/// operands from left to right, once for each occurrence.
///
/// An assert in a branch of a `Conditional` need only hold when that branch is taken, so it is lifted as
/// `or(not(condition), predicate)` or `or(condition, predicate)`. Those in an `ArrayConditional` get no guard. The
/// bodies of functions are not entered.
///
/// The time taken is linear in the distinct nodes of the input plus the size of the list, which is what bounds it: a
/// shared node with an `Assertion` below it is entered at each occurrence, since its asserts are listed at each.
///
/// The list must outlive the object, and serves one thread at a time. A call that raises leaves it as it was.
class KX_ANALYZE_EXPORT LowerAssertion {
public:
    explicit LowerAssertion(Vector<Assert>& out) : out_(&out) {}

    Expression operator()(Expression const& e) const;

private:
    Vector<Assert>* out_;
};

} // namespace kx::core
