#pragma once

#include "common/Builders.hpp"
#include "common/Shapes.hpp"
#include "common/Traversal.hpp"
#include "differentiation/DifferentiationContext.hpp"

/// The derivative rules. Each takes a well-typed node that is real or a tuple, and answers in matrix form.
namespace kx::core {

using OperandDerivatives = std::span<Derivatives const>;

/// Builds the derivatives of `e` from those of some of its operands, of which at least one has an entry.
using CombiningRule = Derivatives(DifferentiationContext& ctx, Expression const& e, OperandDerivatives d);

/// A sub-tree without these has no derivative, and asks no hook.
inline constexpr KindSet variableKinds = {Kind::ValuePath, Kind::SubsystemValuePath, Kind::Time, Kind::Dot};

/// Whether an expression of `type` has derivatives: a tuple may hold real elements.
inline bool hasDerivative(Type const& type)
{
    return type.isTuple() || isReal(type);
}

/// Whether the recursion may come to `e` again, so that its derivatives are worth remembering. Each rule
/// differentiates an operand once, or else a rewrite of its node that holds the operand, so a node that nothing else
/// holds is met again only if its holder is. Below calls and assertions, rules may go more than once.
inline bool mayMeetAgain(Expression const& e)
{
    return e.isShared() || e.contains({Kind::Call, Kind::Assertion});
}

// Differentiate.cpp
Derivatives differentiateNode(DifferentiationContext& ctx, Expression const& e);
/// Differentiates `operands` from first to last and hands them to `rule`, whose frame so stays out of the recursion.
Derivatives fromOperands(DifferentiationContext& ctx, Expression const& e, std::span<Expression const> operands,
                         CombiningRule& rule);

// VariableRules.cpp
Derivatives differentiateTime(DifferentiationContext& ctx);
Derivatives differentiateVariable(DifferentiationContext& ctx, Expression const& e);

// SumChains.cpp
/// Whether `e` is a sum of two or more operands, or a difference.
inline bool isSumLink(Expression const& e)
{
    auto const* node = e.getIf<Op>();
    return node && ((node->id() == op::Id::Plus && node->operands().size() > 1) || node->id() == op::Id::Minus);
}
/// Whether `e` is the top link of a chain of sums and differences such as ((a + b) - c) + d.
bool endsChainToTheLeft(Expression const& e);
/// Whether `e` is the top link of a chain of sums such as a + (b + (c + d)), and not of one to the left.
bool endsChainToTheRight(Expression const& e);
Derivatives differentiateSumChainToTheLeft(DifferentiationContext& ctx, Expression const& e);
Derivatives differentiateSumChainToTheRight(DifferentiationContext& ctx, Expression const& e);

// ArithmeticRules.cpp
Derivatives differentiateOp(DifferentiationContext& ctx, Expression const& e);

// ElementwiseRules.cpp
Derivatives differentiateUnaryOp(DifferentiationContext& ctx, Expression const& e);

// MatrixRules.cpp
/// The elements of the transpose of `x`, as a selection from it.
Expression transposeAsSelection(Expression const& x, TypeMemo& types);
CombiningRule differentiateMatrixProduct;

// ArrayRules.cpp
CombiningRule differentiateConcatenate;
Derivatives differentiateRepmat(DifferentiationContext& ctx, Repmat const& node);
Derivatives differentiateToArray(DifferentiationContext& ctx, ToArray const& node);

// AccumulationRules.cpp
Derivatives differentiateAccum(DifferentiationContext& ctx, Accum const& node);

// IndexingRules.cpp
Derivatives differentiateBlockIndex(DifferentiationContext& ctx, BlockIndex const& node);
Derivatives differentiateArrayIndex(DifferentiationContext& ctx, ArrayIndex const& node);
Derivatives differentiateScalarIndex(DifferentiationContext& ctx, ScalarIndex const& node);

// StructureRules.cpp
Derivatives differentiateWrapper(DifferentiationContext& ctx, Expression const& e);
CombiningRule differentiateJoin;
CombiningRule differentiateConditional;
CombiningRule differentiateArrayConditional;

// CallRule.cpp
Derivatives differentiateCall(DifferentiationContext& ctx, Expression const& e);

} // namespace kx::core
