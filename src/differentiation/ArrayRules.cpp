#include "differentiation/Rules.hpp"

// Concatenation and repetition interleave elements, and the rows of the derivative must follow. So each derivative is
// laid out in its operand's extents, with the variable along one more dimension that the node does not touch, and goes
// through the same node.
namespace kx::core {

Derivatives differentiateConcatenate(DifferentiationContext& ctx, Expression const& e, OperandDerivatives d)
{
    std::size_t const dim = e.get<Concatenate>().dim();
    ArraySize const size = ctx.types.arraySize(e);
    std::size_t const variableDim = std::max(size.size(), dim + 1);
    return Derivatives::combine(d, [&](Variable const& v) -> Expression {
        Expressions pieces;
        for (std::size_t i = 0; i < d.size(); ++i) {
            ArraySize const layout = ctx.types.arraySize(operands(e)[i]).replace(variableDim, v.numElements);
            Expression const* known = d[i].find(v);
            pieces.push_back(known ? Reshape(*known, layout) : zeros(layout));
        }
        return Reshape(Concatenate(std::move(pieces), dim), {size.numElements(), v.numElements});
    });
}

Derivatives differentiateRepmat(DifferentiationContext& ctx, Repmat const& node)
{
    return differentiateFirst(ctx, node.operand()).map([&](Variable const& v, Expression const& d) -> Expression {
        ArraySize const size = ctx.types.arraySize(node.operand());
        ArraySize const layout = size.replace(std::max(size.size(), node.factors().size()), v.numElements);
        return Reshape(Repmat(Reshape(d, layout), node.factors()),
                       {(size * node.factors()).numElements(), v.numElements});
    });
}

Derivatives differentiateToArray(DifferentiationContext& ctx, ToArray const& node)
{
    return differentiateFirst(ctx, node.operand()).map([&](Variable const&, Expression const& d) {
        return ctx.types.asArray(d);
    });
}

} // namespace kx::core
