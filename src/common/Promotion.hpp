#pragma once

#include "common/Builders.hpp"
#include "common/Traversal.hpp"

#include <algorithm>

/// An operand that is taken out of its operator node loses the node's promotion: in `x + u - v` the unsigned operands
/// wrap as soon as they meet each other first. So a rule that returns, negates, regroups or folds operands, or moves
/// them into a node that does not promote, passes them through here. `typeOf` is the pass's type oracle.
namespace kx::core {

/// `operand` converted to the element type `target`, or itself if it has that type.
template <class Oracle>
Expression promote(Expression const& operand, type::Id target, Oracle&& typeOf)
{
    if (ground_type(typeOf(operand)) == target)
        return operand;
    return Conversion(operand, target);
}

/// Each operand promoted singly.
template <class Oracle>
Expressions promoteEach(std::span<Expression const> operands, type::Id target, Oracle&& typeOf)
{
    return mapEach(operands, [&](Expression const& operand) { return promote(operand, target, typeOf); });
}

/// For some of a node's operands that stay together: promotes them only if none is left that has the node's type.
template <class Oracle>
void keepPromotion(Expressions& survivors, type::Id target, Oracle&& typeOf)
{
    if (std::ranges::none_of(survivors, [&](Expression const& x) { return ground_type(typeOf(x)) == target; }))
        survivors = promoteEach(survivors, target, typeOf);
}

/// An associative node of two or more operands, as the operator over its first operand and the rest.
template <class Oracle>
Expression nestToTheRight(Expression const& e, Oracle&& typeOf)
{
    op::Id const id = e.get<Op>().id();
    Expressions rest = promoteEach(operands(e), ground_type(typeOf(e)), typeOf);
    Expression const first = rest.front();
    rest.erase(rest.begin());
    return makeOp(id, {first, joinOperands(id, std::move(rest))});
}

} // namespace kx::core
