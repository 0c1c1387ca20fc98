#include "common/Builders.hpp"
#include "common/Promotion.hpp"
#include "common/Shapes.hpp"
#include "differentiation/NeutralRemover.hpp"
#include "differentiation/UniformExpression.hpp"

#include <kx/core/RemoveNeutrals.hpp>
#include <lang/core/Arithmetic.hpp>

namespace kx::core {
namespace {

/// The accumulation whose identity is neutral for the operator, if any is.
std::optional<accum::Id> neutralAccumulation(op::Id id)
{
    switch (id) {
    case op::Id::Minus: return accum::Id::Sum;
    case op::Id::Divide: return accum::Id::Product;
    default: return accum::from_base(id);
    }
}

} // namespace

Expression NeutralRemover::rewriteNode(Expression const& e)
{
    auto const* node = e.getIf<Op>();
    return node && neutralAccumulation(node->id()) ? removeNeutralsOp(e) : mapOperands(e, *this);
}

[[gnu::noinline]] Expression NeutralRemover::removeNeutralsOp(Expression const& e)
{
    Type const type = types_(e);
    return dropNeutrals(e, type, mapEach(operands(e), *this));
}

[[gnu::noinline]] Expression NeutralRemover::dropNeutrals(Expression const& e, Type const& type,
                                                          Expressions&& rewritten)
{
    op::Id const id = e.get<Op>().id();
    ScalarConstant const neutral = lang::core::accumulation_ident(*neutralAccumulation(id), ground_type(type));
    auto const isNeutral = [&](Expression const& operand) { return equalsScalarConstant(operand, neutral); };
    bool const negates = id == op::Id::Minus && isNeutral(rewritten.front());

    // A dividend of one is not neutral.
    auto const first = rewritten.begin() + (id == op::Id::Divide ? 1 : 0);
    rewritten.erase(std::remove_if(first, rewritten.end(), isNeutral), rewritten.end());
    if (rewritten.size() == operands(e).size() && rewritten.size() > 1)
        return operands(e, std::move(rewritten));
    if (rewritten.empty())
        return filledWith(neutral, type);

    keepPromotion(rewritten, ground_type(type), types_);
    Expression rest = joinOperands(id, std::move(rewritten));
    if (negates)
        rest = uminus(rest);
    if (!type.isArray() || !types_.isScalar(rest))
        return rest;
    ArraySize const& size = type.get<ArrayType>().size();
    return isNeutral(rest) ? UniformArray(neutral, size) : broadcast(rest, size);
}

Expression RemoveNeutrals::operator()(Expression const& e) const
{
    if (!et_)
        throw ExpressionTypeNotSet();
    TypeMemo types(*et_);
    return NeutralRemover(types)(e);
}

} // namespace kx::core
