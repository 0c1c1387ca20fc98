#include "differentiation/PartialCalls.hpp"
#include "differentiation/Rules.hpp"

namespace kx::core {

Derivatives differentiateCall(DifferentiationContext& ctx, Expression const& e)
{
    auto const& call = e.get<Call>();
    Type const type = ctx.types(e);
    if (auto const* tuple = type.getIf<TupleType>())
        return differentiateTuple(ctx, elementCalls(call, *tuple));

    Expressions arguments;
    Expressions partials;
    for (std::size_t i = 0; i < call.operands().size(); ++i) {
        if (auto const partial = partialCall(call, i)) {
            arguments.push_back(call.operands()[i]);
            partials.push_back(*partial);
        }
    }

    std::vector<Derivatives> const d = differentiateEach(ctx, arguments);
    return Derivatives::combine(d, [&](Variable const& v) {
        Expressions terms;
        for (std::size_t i = 0; i < d.size(); ++i) {
            if (Expression const* known = d[i].find(v))
                terms.push_back(chainTerm(partials[i], *known, numElements(type), numElements(ctx.types(arguments[i])),
                                          v.numElements, ctx.types));
        }
        Expression const sum = sumOf(std::move(terms));
        return type.isScalar() && v.isScalar ? elementOf(sum, 0) : sum;
    });
}

} // namespace kx::core
