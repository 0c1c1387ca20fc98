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

/// Whether `e` has no derivatives, by its type or because no variable lies below it. Then it asks no hook.
inline bool hasNone(DifferentiationContext& ctx, Expression const& e)
{
    return !hasDerivative(ctx.types(e)) || !e.contains(variableKinds);
}

/// Whether the rule of `e` differentiates its first operand before it asks anything else, and builds on its
/// derivatives: a nest of such nodes through first operands, as deep as the model, is walked in a loop.
inline bool isFirstOperandLink(Expression const& e)
{
    constexpr KindSet others = {Kind::BlockIndex, Kind::ArrayIndex, Kind::ScalarIndex, Kind::Extract, Kind::Assertion,
                                Kind::Tag,        Kind::Reshape,    Kind::Conversion,  Kind::Repmat,  Kind::ToArray};
    constexpr std::uint64_t operators = [] {
        using enum op::Id;
        std::uint64_t bits = 0;
        for (op::Id const id : {Uplus, Uminus, Plus, Minus, Times, Divide, Mod,  Power, Atan2, Mtimes, Inv,  Sqrt, Exp,
                                Log,   Log10,  Sin,  Cos,   Tan,   Asin,   Acos, Atan,  Sinh,  Cosh,   Tanh, Abs})
            bits |= std::uint64_t{1} << static_cast<unsigned>(id);
        return bits;
    }();
    if (e.id() != Kind::Op)
        return others.has(e.id());
    op::Id const id = e.get<Op>().id();
    // A product of more operands is differentiated as its rewrite.
    return (operators >> static_cast<unsigned>(id) & 1) != 0 && (id != op::Id::Times || operands(e).size() <= 2);
}

// Differentiate.cpp
Derivatives differentiateNode(DifferentiationContext& ctx, Expression const& e);
/// What `differentiateNode` gives for `e`, a link of a chain through first operands, walked in a loop.
Derivatives differentiateChain(DifferentiationContext& ctx, Expression const& e);
/// Differentiates `operands` from first to last and hands them to `rule`, whose frame so stays out of the recursion.
Derivatives fromOperands(DifferentiationContext& ctx, Expression const& e, std::span<Expression const> operands,
                         CombiningRule& rule);

/// What `differentiateNode` gives for `x`, the first operand of a node whose rule runs, and which the rule must
/// differentiate before any other. For a link of a chain whose walk runs the rule, the walk has found it already; a
/// chain that starts at `x` is walked.
inline Derivatives differentiateFirst(DifferentiationContext& ctx, Expression const& x)
{
    if (&x == ctx.handedFor) {
        ctx.handedFor = nullptr;
        return std::move(ctx.handed);
    }
    if (isFirstOperandLink(x) && isFirstOperandLink(operands(x).front()))
        return differentiateChain(ctx, x);
    return differentiateNode(ctx, x);
}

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
inline bool endsChainToTheLeft(Expression const& e)
{
    return isSumLink(e) && isSumLink(operands(e).front());
}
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
