#include "common/Promotion.hpp"
#include "differentiation/ExtremumRewrites.hpp"
#include "differentiation/PartialCalls.hpp"
#include "differentiation/ProductRule.hpp"
#include "lowering/DerVisitor.hpp"

#include <vtf/Text.hpp>

namespace kx::core {
namespace {

Expression derSum(Accum const& node, Expression dx)
{
    return Accum(accum::Id::Sum, node.dim(), std::move(dx));
}

Expression derProd(Accum const& node, ArraySize const& size, Expression const& dx, TypeMemo& types)
{
    if (size(node.dim()) == 1)
        return dx;
    return productRule(promote(node.operand(), type::Id::Real, types), dx, size.extents(), node.dim(),
                       [](std::size_t position) -> Expression { return Colon(position, position + 1); });
}

/// The terms of the chain rule for a call whose value has `rows` elements, each a column.
Expressions callTerms(DerVisitor& d, Call const& call, std::size_t rows)
{
    Expressions terms;
    for (std::size_t i = 0; i < call.operands().size(); ++i) {
        Expression const& argument = call.operands()[i];
        if (i >= call.callee().partialDerivatives().size()) {
            if (d.varies(argument))
                throw LowerTimeDerivative::InvalidOperand(
                    vtf::concat("a function that lists no partial derivative by ", call.callee().ids()[i].text()));
        } else if (Type const type = d.types(argument); isReal(type)) {
            Expression const derivative = d(argument);
            if (auto const partial = partialCall(call, i))
                terms.push_back(chainTerm(*partial, derivative, rows, numElements(type), 1, d.types));
        }
    }
    return terms;
}

} // namespace

Expression derAccum(DerVisitor& d, Expression const& e)
{
    auto const& node = e.get<Accum>();
    Expression const& x = node.operand();
    Type const type = d.types(x);
    ArraySize const& size = type.get<ArrayType>().size();
    bool const overNothing = size(node.dim()) == 0;
    switch (node.id()) {
    case accum::Id::Sum: return derSum(node, d(x));
    case accum::Id::Product: return overNothing ? d.zerosOfExpressionType(e) : derProd(node, size, d(x), d.types);
    case accum::Id::Any:
    case accum::Id::All: return d.zerosOfExpressionType(e);
    case accum::Id::Min:
    case accum::Id::Max:
        if (overNothing)
            return d.zerosOfExpressionType(e);
        return node.dim() >= size.size() ? d(x) : atExtremaOf(node, size, d(x));
    }
    vtf::badVisit();
}

/// Either kind of conditional.
Expression derConditional(DerVisitor& d, Expression const& e)
{
    Expressions choice = toList(operands(e));
    choice[2] = d(choice[2]);
    choice[1] = d(choice[1]);
    return operands(e, std::move(choice));
}

Expression derFunctionCall(DerVisitor& d, Expression const& e)
{
    Type const type = d.types(e);
    if (auto const* tuple = type.getIf<TupleType>())
        return Join(mapEach(elementCalls(e.get<Call>(), *tuple), d));

    std::size_t const rows = numElements(type);
    Expressions terms = rows == 0 ? Expressions() : callTerms(d, e.get<Call>(), rows);
    if (terms.empty())
        return filledWith(0.0, type);
    Expression const sum = plus(std::move(terms));
    return type.isScalar() ? elementOf(sum, 0) : Reshape(sum, type.get<ArrayType>().size());
}

} // namespace kx::core
