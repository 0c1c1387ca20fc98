#include "common/Builders.hpp"
#include "common/Traversal.hpp"
#include "evaluation/Origins.hpp"

#include <kx/core/LowerAssertion.hpp>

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
        return mapOperands(e, *this);
    }

    Vector<Assert> const& lifted() const { return lifted_; }

private:
    [[gnu::noinline]] Expression liftAssertion(Assertion const& assertion)
    {
        Expression lowered = (*this)(assertion.expression());
        memo().sideEffect();
        lifted_.insert(lifted_.end(), assertion.asserts().begin(), assertion.asserts().end());
        return lowered;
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
