/*
 * Drops operands that do not change an operator's result, while the result keeps the type and size
 * of the node. The remover handles nodes whose rewritten operands include a constant, or which
 * have just one operand.
 */
#include "common/Builders.hpp"
#include "common/Literals.hpp"
#include "common/Promotion.hpp"
#include "common/Shapes.hpp"
#include "differentiation/NeutralRemover.hpp"
#include "differentiation/UniformExpression.hpp"

#include <kx/core/RemoveNeutrals.hpp>
#include <lang/core/Arithmetic.hpp>

namespace kx::core {

[[gnu::noinline]] Expression NeutralRemover::dropNeutrals(Expression const& e, Type const& type,
                                                          Expressions&& rewritten)
{
    op::Id const id = e.get<Op>().id();
    ScalarConstant const neutral = lang::core::accumulation_ident(*neutralAccumulation(id), ground_type(type));
    auto const isNeutral = [&](Expression const& operand) { return equalsScalarConstant(operand, neutral); };
    // Must be read before the erasure, which takes the leading zero away: 0 - x is left as x and
    // negated below.
    bool const negates = id == op::Id::Minus && isNeutral(rewritten.front());

    // A dividend of one is not neutral.
    auto const first = rewritten.begin() + (id == op::Id::Divide ? 1 : 0);
    rewritten.erase(std::remove_if(first, rewritten.end(), isNeutral), rewritten.end());
    if (rewritten.size() == operands(e).size() && rewritten.size() > 1)
        return operands(e, std::move(rewritten));
    if (rewritten.empty())
        return filledWith(neutral, type);

    // A dropped operand may have set the type: an integer plus 0.0 must stay real.
    keepPromotion(rewritten, ground_type(type), types_);
    Expression rest = joinOperands(id, std::move(rewritten));
    if (negates)
        rest = uminus(rest);
    if (!type.isArray() || !types_.isScalar(rest))
        return rest;
    ArraySize const& size = type.get<ArrayType>().size();
    // A scalar plus a 2-by-3 array of zeros leaves just the scalar, which is spread to 2 by 3
    // again.
    return isNeutral(rest) ? UniformArray(neutral, size) : broadcast(rest, size);
}

Expression RemoveNeutrals::operator()(Expression const& e) const
{
    if (!et_)
        throw ExpressionTypeNotSet();
    // The memo lives for this one application and outlasts the remover, which holds a reference to
    // it.
    TypeMemo types(*et_);
    return NeutralRemover(types)(e);
}

} // namespace kx::core
