#pragma once

#include "common/Literals.hpp"
#include "differentiation/ChainedStage.hpp"
#include "typing/TypeMemo.hpp"

#include <algorithm>

namespace kx::core {

/// Whether a stage of the clean-up may give `e` back without entering it: `e` holds none of the `needs` without which
/// the stage changes nothing, and typing it again would ask no hook and raise nothing, as the oracle has typed it
/// before.
inline bool staysAsItIs(Expression const& e, KindSet needs, TypeMemo const& types)
{
    return !e.contains(needs) && types.isStamped(e);
}

/// One application of `RemoveNeutrals`.
class NeutralRemover : public ChainedStage<NeutralRemover> {
public:
    static constexpr KindSet changes = {Kind::Op};
    static constexpr bool entersEachOperandOnce = true;

    explicit NeutralRemover(TypeMemo& types) : types_(types) {}

    Expression operator()(Expression const& e) { return staysAsItIs(e) ? e : Rewriter::operator()(e); }

    bool isLink(Expression const& e) const { return !staysAsItIs(e) && e.contains(changes); }

    void beforeOperands(Expression const& e)
    {
        if (removesFrom(e) && !types_.isStamped(e))
            types_(e);
    }

    static bool stopsAfter(Expression const&, Expression const&) { return false; }

    template <class Visit>
    Expression rule(Expression const& e, Visit&& visit)
    {
        return removesFrom(e) ? removeNeutralsOp(e, visit) : mapOperands(e, visit);
    }

private:
    bool staysAsItIs(Expression const& e) const
    {
        // Only a literal can be neutral, and only a lone operand stands for its operator without one.
        return kx::core::staysAsItIs(e, KindSet{Kind::Constant, Kind::UniformArray} | loneOperandOps, types_);
    }

    static bool removesFrom(Expression const& e)
    {
        auto const* node = e.getIf<Op>();
        if (!node)
            return false;
        // The common ones, spared the look-up of their accumulation.
        switch (node->id()) {
        case op::Id::Plus:
        case op::Id::Minus:
        case op::Id::Times:
        case op::Id::Divide: return true;
        default: return neutralAccumulation(node->id()).has_value();
        }
    }

    /// The accumulation whose identity is neutral for the operator, if any is.
    static std::optional<accum::Id> neutralAccumulation(op::Id id)
    {
        switch (id) {
        case op::Id::Minus: return accum::Id::Sum;
        case op::Id::Divide: return accum::Id::Product;
        default: return accum::from_base(id);
        }
    }

    template <class Visit>
    [[gnu::noinline]] Expression removeNeutralsOp(Expression const& e, Visit& visit)
    {
        Type const type = types_(e);
        Expressions rewritten = mapEach(operands(e), visit);
        Expression result = rewritten.size() > 1 && std::ranges::none_of(rewritten, isConstantLike)
                                ? operands(e, std::move(rewritten))
                                : dropNeutrals(e, type, std::move(rewritten));
        // The result has the node's type, so that the node above, which keeps the promotion of its survivors, need not
        // type it again.
        if (type.isScalar() && result.identity() != e.identity())
            types_.knowScalar(result, ground_type(type));
        return result;
    }

    Expression dropNeutrals(Expression const& e, Type const& type, Expressions&& rewritten);

    TypeMemo& types_;
};

} // namespace kx::core
