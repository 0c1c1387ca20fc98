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
#include <array>
#include <optional>
#include <vector>

namespace kx::core {

/// One application of a `SimplifyExpression`.
class Simplifier : public Rewriter<Simplifier> {
public:
    static constexpr KindSet changes = structuralKinds | KindSet{Kind::Tag, Kind::Der};

    explicit Simplifier(ExpressionType const& et) : types(et) {}

    Expression rewriteNode(Expression const& e);

    TypeMemo types;

private:
    /// A node on the way down a chain, with its operands ahead of the heaviest one simplified.
    struct Link {
        Expression const* node;
        std::size_t heaviest;
        Expressions before;
    };

    Expression simplifyChain(Expression const& e);

    /// The links of the chains being walked, innermost last; a walk within a walk stacks its own above.
    std::vector<Link> links_;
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

/// The normal form of a node of plus, times, and, or, max or min, kept open for the next link of a chain.
///
/// Each link is normalised as a node of its own, over the form so far and its other operands, so a chain gives the
/// tree of its links one by one. But a link costs its new operands alone: the form keeps the operands in the order in
/// which flattening lists them, with its constant apart, and sorts them only when it is read.
class AssociativeForm {
public:
    AssociativeForm(op::Id id, TypeMemo& types) : id_(id), types_(types) {}

    op::Id id() const { return id_; }
    /// Begins with a simplified expression, as the operand that the first link wraps.
    void start(Expression first);
    /// The normal form of the operator over `before`, this form and `after`, all simplified.
    void link(std::span<Expression const> before, std::span<Expression const> after);
    /// The form as an expression. A node of as many operands comes back as `original` itself if they are the same.
    Expression result(Expression const* original = nullptr) const;

private:
    Type linkType(std::span<Expression const> before, std::span<Expression const> after);
    std::optional<Expression> annihilated(std::span<Expression const> before, std::span<Expression const> after,
                                          Type const& type) const;
    void openFor(type::Id element);
    std::span<Expression const> pieces(Expression const& operand, type::Id element);
    void add(Expression const& operand, bool atFront);
    /// The other operands, sorted.
    Expressions sortedOthers() const;
    std::size_t size() const { return constants_.size() + front_.size() + back_.size(); }
    void dropIdentity(type::Id element);
    void promoteAll(type::Id element);
    void clear();

    op::Id id_;
    TypeMemo& types_;
    /// The form when it is not a node of this operator: a single operand, a constant, a broadcast.
    std::optional<Expression> whole_;
    /// Otherwise the node's type, its constants in order, and its other operands, unsorted.
    Type type_ = ScalarType(type::Id::Real);
    Expressions constants_;
    /// The other operands: those added at the front, from the last added, then those added at the back.
    Expressions front_;
    Expressions back_;
    /// How many of those have each element type, and how many are arrays.
    std::array<std::size_t, 4> byElement_{};
    std::size_t arrays_ = 0;
};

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
