/*
 * Builds the derivatives of reductions over an array dimension, of conditionals and of function
 * calls. The operands are differentiated through the `DerVisitor`, and the results are put into a
 * node or a sum with the shape of the original value. Reductions and calls with nothing to compute
 * over are answered with zeros before a general rule could meet them.
 */
#include "common/Promotion.hpp"
#include "differentiation/ExtremumRewrites.hpp"
#include "differentiation/PartialCalls.hpp"
#include "differentiation/ProductRule.hpp"
#include "lowering/DerVisitor.hpp"

namespace kx::core {
namespace {

Expression derSum(Accum const& node, Expression dx)
{
    return Accum(accum::Id::Sum, node.dim(), std::move(dx));
}

// The caller has already dealt with an extent of zero. With an extent of one the product is its
// only factor, so `dx` is the whole answer.
Expression derProd(Accum const& node, ArraySize const& size, Expression const& dx, TypeMemo& types)
{
    if (size(node.dim()) == 1)
        return dx;
    return productRule(promote(node.operand(), type::Id::Real, types), dx, size.extents(), node.dim(),
                       [](std::size_t position) -> Expression { return Colon(position, position + 1); });
}

/// The derivative of argument `i`; `Expression()` if it is not real.
Expression derArgument(DerVisitor& d, Call const& call, std::size_t i)
{
    Expression const& argument = call.operands()[i];
    // Past the end of the listed partial derivatives an argument is accepted only if it does not
    // vary; otherwise its contribution would be lost silently, so this throws.
    if (i < call.callee().partialDerivatives().size())
        return isReal(d.types(argument)) ? d(argument) : Expression();
    if (d.varies(argument))
        throwInvalidOperand("a function that lists no partial derivative by ", call.callee().ids()[i].text());
    return {};
}

// `derivatives` has an entry for each argument, and `Expression()` holds the place of one without
// a contribution, so that index `i` fits both lists.
[[gnu::noinline]] Expression sumOverArguments(Call const& call, Type const& type, Expressions const& derivatives,
                                              TypeMemo& types)
{
    Expressions terms;
    for (std::size_t i = 0; i < derivatives.size(); ++i) {
        if (givesPartial(call.callee(), i) && derivatives[i] != Expression())
            terms.push_back(chainTerm(partialCall(call, i), derivatives[i], numElements(type),
                                      numElements(types(call.operands()[i])), 1, types));
    }
    if (terms.empty())
        return filledWith(0.0, type);
    Expression const sum = plus(std::move(terms));
    // The terms are built on element counts: a 2 by 3 result is summed as 6 elements and gets its
    // shape back here.
    return type.isScalar() ? elementOf(sum, 0) : Reshape(sum, type.get<ArrayType>().size());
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
    // A product over nothing is constant, whatever the operand does.
    case accum::Id::Product: return overNothing ? d.zerosOfExpressionType(e) : derProd(node, size, d(x), d.types);
    case accum::Id::Any:
    case accum::Id::All: return d.zerosOfExpressionType(e);
    case accum::Id::Min:
    case accum::Id::Max:
        if (overNothing)
            return d.zerosOfExpressionType(e);
        // Along a dimension that the array does not have, each element is its own extremum, so
        // there is nothing to select.
        return node.dim() >= size.size() ? d(x) : atExtremaOf(node, size, d(x));
    }
    vtf::badVisit();
}

/// Either kind of conditional.
Expression derConditional(DerVisitor& d, Expression const& e)
{
    // The condition at index 0 stays undifferentiated, so the derivative follows whichever branch
    // the value takes.
    Expressions choice = toList(operands(e));
    choice[2] = d(choice[2]);
    choice[1] = d(choice[1]);
    return operands(e, std::move(choice));
}

Expression derFunctionCall(DerVisitor& d, Expression const& e)
{
    auto const& call = e.get<Call>();
    Type const type = d.types(e);
    // A tuple result is first turned into joined calls for its elements, which come back through
    // the visitor.
    if (auto const* tuple = type.getIf<TupleType>())
        return d(joinElementCalls(call, *tuple));
    if (numElements(type) == 0)
        return d.zerosOfExpressionType(e);

    Expressions derivatives;
    // The size of the list doubles as the index of the next argument.
    while (derivatives.size() < call.operands().size())
        derivatives.push_back(derArgument(d, call, derivatives.size()));
    return sumOverArguments(call, type, derivatives, d.types);
}

} // namespace kx::core
