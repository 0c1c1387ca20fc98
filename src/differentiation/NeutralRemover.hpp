#pragma once

#include "common/Traversal.hpp"
#include "typing/TypeMemo.hpp"

namespace kx::core {

/// Whether a stage of the clean-up may give `e` back without entering it: `e` holds none of the `needs` without which
/// the stage changes nothing, and typing it again would ask no hook and raise nothing, as the oracle has typed it
/// before.
inline bool staysAsItIs(Expression const& e, KindSet needs, TypeMemo const& types)
{
    return !e.contains(needs) && types.isStamped(e);
}

/// One application of `RemoveNeutrals`.
class NeutralRemover : public Rewriter<NeutralRemover> {
public:
    static constexpr KindSet changes = {Kind::Op};
    static constexpr bool entersEachOperandOnce = true;

    explicit NeutralRemover(TypeMemo& types) : types_(types) {}

    Expression operator()(Expression const& e)
    {
        // Only a literal can be neutral, and only a lone operand stands for its operator without one.
        if (staysAsItIs(e, KindSet{Kind::Constant, Kind::UniformArray} | loneOperandOps, types_))
            return e;
        return Rewriter::operator()(e);
    }

    Expression rewriteNode(Expression const& e)
    {
        auto const* node = e.getIf<Op>();
        return node && neutralAccumulation(node->id()) ? removeNeutralsOp(e) : mapOperands(e, *this);
    }

private:
    /// The accumulation whose identity is neutral for the operator, if any is.
    static std::optional<accum::Id> neutralAccumulation(op::Id id)
    {
        switch (id) {
        case op::Id::Minus: return accum::Id::Sum;
        case op::Id::Divide: return accum::Id::Product;
        default: return accum::from_base(id);
        }
    }

    Expression removeNeutralsOp(Expression const& e);
    Expression dropNeutrals(Expression const& e, Type const& type, Expressions&& rewritten);

    TypeMemo& types_;
};

} // namespace kx::core
