#pragma once

#include "common/Builders.hpp"
#include "common/Literals.hpp"
#include "common/Shapes.hpp"
#include "common/Traversal.hpp"
#include "evaluation/ConstantRoutines.hpp"
#include "typing/TypeMemo.hpp"
#include "typing/TypeRules.hpp"

#include <lang/core/Arithmetic.hpp>

#include <algorithm>

namespace kx::core {

/// One application of a `SimplifyExpression`.
class Simplifier : public Rewriter<Simplifier> {
public:
    static constexpr KindSet changes = structuralKinds | KindSet{Kind::Tag, Kind::Der};

    explicit Simplifier(ExpressionType const& et) : types(et) {}

    Expression rewriteNode(Expression const& e);

    TypeMemo types;
};

// Every rule takes a node `e` whose operands are simplified, and returns `e` itself if it finds nothing to do. A
// simplified operand never has a tag around a constant, so no rule has to look through one to find it.

inline bool allConstantLike(std::span<Expression const> operands)
{
    return std::ranges::all_of(operands, isConstantLike);
}

inline Constants gatherConstants(std::span<Expression const> literals)
{
    return mapEach<Constants>(literals, literalValue);
}

/// `byScalars()`, which folds uniform arrays through their scalars. The scalar of an empty array is no element of it,
/// so where a scalar cannot be converted the elements decide, through `byElements()`.
template <class ByScalars, class ByElements>
Expression foldUniform(ByScalars byScalars, ByElements byElements)
{
    try {
        return byScalars();
    } catch (lang::core::ConversionError const&) {
        return byElements();
    }
}

// OperatorRules.cpp
Expression applyOpRules(Simplifier& simplifier, Expression const& e);
/// The element-wise operator over literals. Scalars and uniform arrays give a uniform array, without expanding it.
Expression foldElementwise(op::Id id, std::span<Expression const> literals);
/// `survivor` repeated to the size of `type`, if it is a scalar that stands for an array. Unlike `broadcast`, it
/// leaves out a `Repmat` that would repeat once.
Expression keepShape(Expression const& survivor, Type const& type, TypeMemo& types);

// AssociativeRules.cpp
Expression simplifyAssociative(Expression const& e, TypeMemo& types);

// Chains.cpp
/// Whether `e` is the last link of a chain such as `(a + b) + c`, whose operands are not simplified yet.
bool endsChain(Expression const& e);
/// The same as simplifying link by link, without building and sorting a longer list at each.
Expression simplifyChain(Simplifier& simplify, Expression const& e);

// UnaryRules.cpp
Expression foldUnaryOp(Expression const& e);

// ReductionRules.cpp
Expression foldAccum(Expression const& e);
Expression foldExtrema(Expression const& e);
/// The sum or product of `count` copies of `value`.
ScalarConstant accumulateCopies(accum::Id id, ScalarConstant const& value, std::size_t count);

// ShapeRules.cpp
Expression foldReshape(Expression const& e, TypeMemo& types);
Expression foldRepmat(Expression const& e);
Expression foldConversion(Expression const& e);

// DerivativeRules.cpp
Expression simplifyDer(Expression const& e, TypeMemo& types);

} // namespace kx::core
