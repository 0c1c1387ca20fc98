#include "common/Builders.hpp"
#include "common/Chains.hpp"
#include "common/Traversal.hpp"
#include "evaluation/Origins.hpp"

#include <kx/core/LowerAssertion.hpp>

#include <optional>

namespace kx::core {
namespace {

class AssertLifter : public Rewriter<AssertLifter> {
public:
    static constexpr KindSet changes = {Kind::Assertion};

    Expression rewriteNode(Expression const& e)
    {
        if (auto const* assertion = e.getIf<Assertion>())
            return liftAssertion(*assertion);
        if (auto const* conditional = e.getIf<Conditional>())
            return lowerConditionalAsserts(*conditional);
        if (!operands(e).empty() && continuesChain(operands(e).front()))
            return alongChain(e);
        return mapOperands(e, *this);
    }

    Vector<Assert> const& lifted() const { return lifted_; }

private:
    [[gnu::noinline]] Expression liftAssertion(Assertion const& assertion)
    {
        return afterLowering(assertion, (*this)(assertion.expression()));
    }

    /// The lift rule, once the expression under the asserts is `lowered`.
    Expression afterLowering(Assertion const& assertion, Expression lowered)
    {
        memo().sideEffect();
        lifted_.insert(lifted_.end(), assertion.asserts().begin(), assertion.asserts().end());
        return lowered;
    }

    /// Whether the rule of `e` lowers its first operand before anything else, and that has something to do: then `e`
    /// is a link of a chain through first operands, such as a balance summed in a loop or a nest of functions.
    bool continuesChain(Expression const& e)
    {
        if (!e.contains(changes) || operands(e).empty() || e.id() == Kind::Conditional)
            return false;
        return !memo().isWorthRemembering(e) || !memo().find(e);
    }

    /// The rewrite of `e`, whose first operand is a link too, walked down the chain in a loop and rebuilt back up, in
    /// the order of the recursion that it stands for.
    [[gnu::noinline]] Expression alongChain(Expression const& e)
    {
        std::size_t const first = lifted_.size();
        return walkChain(
            e,
            [&](Expression const& node, bool isTop) -> std::optional<Expression> {
                if (!isTop && !continuesChain(node))
                    return (*this)(node);
                return std::nullopt;
            },
            [&](Expression const& node, Expression below) {
                Expression lowered = node.id() == Kind::Assertion
                                         ? afterLowering(node.get<Assertion>(), std::move(below))
                                         : mapOperands(node, std::move(below), *this);
                // A sub-tree that lifted no assert comes out the same when it is met again.
                if (&node != &e && lifted_.size() == first && memo().isWorthRemembering(node))
                    memo().remember(node, lowered);
                return lowered;
            });
    }

    [[gnu::noinline]] Expression lowerConditionalAsserts(Conditional const& conditional)
    {
        Expression const condition = (*this)(conditional.condition());
        Expression const whenTrue = lowerBranch(conditional.whenTrue(), logicalNot(condition));
        Expression const whenFalse = lowerBranch(conditional.whenFalse(), condition);
        return Conditional(condition, whenTrue, whenFalse);
    }

    Expression lowerBranch(Expression const& branch, Expression const& notTaken)
    {
        std::size_t const first = lifted_.size();
        Expression lowered = (*this)(branch);
        for (Assert& inner : std::span(lifted_).subspan(first))
            inner = inner.withPred(withOriginsOf(inner.pred(), logicalOr(notTaken, inner.pred())));
        return lowered;
    }

    Vector<Assert> lifted_;
};

} // namespace

Expression LowerAssertion::operator()(Expression const& e) const
{
    AssertLifter lifter;
    Expression lowered = lifter(e);
    out_->insert(out_->end(), lifter.lifted().begin(), lifter.lifted().end());
    return lowered;
}

} // namespace kx::core
