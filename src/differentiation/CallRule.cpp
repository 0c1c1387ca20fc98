/*
 * Differentiates a call as a sum over its arguments, each term joining a partial derivative to the
 * argument's own derivative. Arguments without a partial give way to a constant first and so add
 * no term, while a call with a non-empty tuple result is recast by element and goes back through
 * the recursion.
 */
#include "differentiation/PartialCalls.hpp"
#include "differentiation/Rules.hpp"

namespace kx::core {
namespace {

/// The arguments, with a constant in place of each whose partial derivative is not given.
Expressions argumentsWithPartials(DifferentiationContext const& ctx, Call const& call)
{
    Expressions arguments;
    // The size so far is the index of this argument, and keeping positions lets the derivatives
    // line up with the call's operands.
    for (Expression const& argument : call.operands())
        arguments.push_back(givesPartial(call.callee(), arguments.size()) ? argument : ctx.zero);
    return arguments;
}

Derivatives sumOverArguments(DifferentiationContext& ctx, Expression const& e, OperandDerivatives d)
{
    Type const type = ctx.types(e);
    Expressions partials;
    // Built once for all variables; an argument that reaches none keeps an empty placeholder,
    // which no term reads.
    for (std::size_t i = 0; i < d.size(); ++i)
        partials.push_back(d[i].empty() ? Expression() : partialCall(e.get<Call>(), i));

    return Derivatives::combine(d, [&](Variable const& v) {
        Expressions terms;
        for (std::size_t i = 0; i < d.size(); ++i) {
            if (Expression const* known = d[i].find(v))
                terms.push_back(chainTerm(partials[i], *known, numElements(type),
                                          numElements(ctx.types(operands(e)[i])), v.numElements, ctx.types));
        }
        // Matrix form wants a scalar when call and variable both are.
        Expression const sum = sumOf(std::move(terms));
        return type.isScalar() && v.isScalar ? elementOf(sum, 0) : sum;
    });
}

} // namespace

Derivatives differentiateCall(DifferentiationContext& ctx, Expression const& e)
{
    auto const& call = e.get<Call>();
    Type const type = ctx.types(e);
    if (auto const* tuple = type.getIf<TupleType>())
        return tuple->types().empty() ? Derivatives() : differentiateNode(ctx, joinElementCalls(call, *tuple));
    return fromOperands(ctx, e, argumentsWithPartials(ctx, call), sumOverArguments);
}

} // namespace kx::core
