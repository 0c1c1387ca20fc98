/*
 * Cleans up a derivative expression in four passes, each taking the result of the one before:
 * nested reshapes collapse, repetitions are rebuilt, products with a zero factor fold to zeros,
 * and the neutral remover runs last. The passes that ask for types share one memo, which lives for
 * a single call. The first three are chained stages, so deep nesting through last operands is
 * walked in a loop.
 */
#include "common/Shapes.hpp"
#include "differentiation/NeutralRemover.hpp"
#include "differentiation/UniformExpression.hpp"

#include <kx/core/DerSimplify.hpp>

namespace kx::core {
namespace {

/// A stage that rewrites one kind of node only, and every other node over its rewritten operands.
template <class Derived, Kind rewritten>
class OneKindStage : public ChainedStage<Derived> {
public:
    static constexpr KindSet changes = {rewritten};

    // The rewritten kind is no link because the derived class handles it in its own rewriteNode,
    // never through this rule.
    static bool isLink(Expression const& e) { return e.contains(changes) && e.id() != rewritten; }
    static void beforeOperands(Expression const&) {}
    static bool stopsAfter(Expression const&, Expression const&) { return false; }

    template <class Visit>
    static Expression rule(Expression const& e, Visit&& visit)
    {
        return mapOperands(e, visit);
    }
};

class SimplifyReshape : public OneKindStage<SimplifyReshape, Kind::Reshape> {
public:
    explicit SimplifyReshape(TypeMemo& types) : types_(types) {}

    Expression rewriteNode(Expression const& e)
    {
        auto const* reshape = e.getIf<Reshape>();
        if (!reshape)
            return OneKindStage::rewriteNode(e);
        // Only the outermost size counts: Reshape(Reshape(x, {2, 3}), {6}) becomes x reshaped to
        // {6}, or plain x if it has that size already.
        Expression const* operand = &reshape->operand();
        while (auto const* inner = operand->getIf<Reshape>())
            operand = &inner->operand();
        return reshapeToTarget((*this)(*operand), reshape->size());
    }

private:
    [[gnu::noinline]] Expression reshapeToTarget(Expression const& x, ArraySize const& target)
    {
        // All elements are equal, so the array is made in the target size and needs no reshape.
        if (auto const* uniform = x.getIf<UniformArray>())
            return UniformArray(uniform->value(), target);
        return types_.arraySize(x) == target ? x : Reshape(x, target);
    }

    TypeMemo& types_;
};

class SimplifyRepmat : public OneKindStage<SimplifyRepmat, Kind::Repmat> {
public:
    Expression rewriteNode(Expression const& e)
    {
        // The operand is rewritten first, so repetitions nested inside it are already in their
        // final form here.
        if (auto const* repmat = e.getIf<Repmat>())
            return repmatWithFactors((*this)(repmat->operand()), repmat->factors());
        return OneKindStage::rewriteNode(e);
    }
};

class FoldZeroFactors : public ChainedStage<FoldZeroFactors> {
public:
    static constexpr KindSet changes = {Kind::Op};
    /// A zero factor is a literal, or the fold of a product over one.
    static constexpr KindSet needs = {Kind::Constant, Kind::UniformArray};
    static constexpr bool entersEachOperandOnce = true;

    explicit FoldZeroFactors(TypeMemo& types) : types_(types) {}

    Expression operator()(Expression const& e)
    {
        return staysAsItIs(e, zeroLiterals, types_) ? e : Rewriter::operator()(e);
    }

    // Must agree with the call operator, including its test on kinds: a walk applies the rule
    // directly to whatever passes here.
    bool isLink(Expression const& e) const
    {
        return !staysAsItIs(e, zeroLiterals, types_) && e.contains(changes) && e.contains(needs);
    }

    // The rule asks for the type of a product before it visits a factor, so a walk has to ask at
    // the same point to keep type questions and errors in order.
    void beforeOperands(Expression const& e)
    {
        if (folds(e) && !types_.isStamped(e))
            types_(e);
    }

    // Must use the same test as foldZeroOperand. After a stop the walk has no rewrite of the last
    // operand to hand over, so the rule has to return at this same factor.
    bool stopsAfter(Expression const& e, Expression const& rewritten)
    {
        return folds(e) && equalsScalarConstant(rewritten, annihilator(types_(e)));
    }

    template <class Visit>
    Expression rule(Expression const& e, Visit&& visit)
    {
        return folds(e) ? foldZeroOperand(e, visit) : mapOperands(e, visit);
    }

private:
    static bool folds(Expression const& e)
    {
        auto const* node = e.getIf<Op>();
        return node && (node->id() == op::Id::Times || node->id() == op::Id::And);
    }

    // Derived from the ground type of the node, so that the comparison and the fill use a constant
    // of the node's own element type.
    static ScalarConstant annihilator(Type const& type) { return lang::core::zero(ground_type(type)); }

    // Visits the factors from left to right and gives up at the first zero, leaving later ones
    // unvisited.
    template <class Visit>
    [[gnu::noinline]] Expression foldZeroOperand(Expression const& e, Visit& visit)
    {
        // The type of the whole product, not of the zero factor, shapes the result: a scalar 0
        // times an array of 3 elements gives 3 zeros.
        Type const type = types_(e);
        ScalarConstant const zero = annihilator(type);
        Expressions factors;
        for (Expression const& operand : operands(e)) {
            factors.push_back(visit(operand));
            if (equalsScalarConstant(factors.back(), zero))
                return filledWith(zero, type);
        }
        return operands(e, std::move(factors));
    }

    TypeMemo& types_;
};

} // namespace

class DerSimplify::Impl {
public:
    explicit Impl(ExpressionType const& et) : et_(et) {}

    Expression operator()(Expression const& e) const
    {
        TypeMemo types(et_);
        Expression result = SimplifyReshape(types)(e);
        result = SimplifyRepmat()(result);
        result = FoldZeroFactors(types)(result);
        return NeutralRemover(types)(result);
    }

private:
    // Held by reference, so the caller's object must outlive this one.
    ExpressionType const& et_;
};

DerSimplify::DerSimplify(ExpressionType const& et) : impl_(std::make_unique<Impl>(et)) {}

// Defined here, where Impl is complete, as the owning pointer needs that to delete it.
DerSimplify::~DerSimplify() = default;

Expression DerSimplify::operator()(Expression const& e) const
{
    return (*impl_)(e);
}

} // namespace kx::core
