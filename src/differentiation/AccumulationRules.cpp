/*
 * Differentiates an accumulation along one dimension from the derivatives of its operand. For a
 * sum or a product, each variable's derivative is unfolded so that the accumulated dimension
 * stands alone, accumulated there, and folded back into a matrix. A minimum or maximum is first
 * rewritten over its extremal elements, and that expression is differentiated instead.
 */
#include "differentiation/ExtremumRewrites.hpp"
#include "differentiation/ProductRule.hpp"
#include "differentiation/Rules.hpp"

namespace kx::core {
namespace {

// In the two rules below, `size` is the operand's, and the derivative is laid out in it with the variable along one
// more dimension.

Expression differentiateSum(Accum const& node, ArraySize const& size, Variable const& v, Expression const& d)
{
    // With a 2 by 3 operand and a variable of 4 elements, the derivative becomes 2 by 3 by 4.
    // Summing along dimension 0 leaves 1 by 3 by 4, which `inMatrixForm` turns into 3 by 4.
    return Accum(accum::Id::Sum, node.dim(), Reshape(d, size.replace(size.size(), v.numElements)));
}

Expression differentiateProd(Accum const& node, ArraySize const& size, Variable const& v, Expression const& d)
{
    lang::core::Extents layout = size.extents();
    layout.push_back(v.numElements);
    // The operand is repeated along the variable's dimension so that it has the same layout as the
    // derivative it is multiplied with.
    return productRule(Repmat(node.operand(), ArraySize{1, 1}.replace(size.size(), v.numElements)),
                       Reshape(d, ArraySize(layout)), layout, node.dim(),
                       [](std::size_t position) { return toArray(unsignedInt(position)); });
}

[[gnu::noinline]] Derivatives inMatrixForm(auto rule, Accum const& node, ArraySize const& size, Derivatives operand)
{
    return std::move(operand).map([&](Variable const& v, Expression const& d) -> Expression {
        return Reshape(rule(node, size, v, d), {size.replace(node.dim(), 1).numElements(), v.numElements});
    });
}

} // namespace

Derivatives differentiateAccum(DifferentiationContext& ctx, Accum const& node)
{
    Expression const& x = node.operand();
    Type const type = ctx.types(x);
    ArraySize const& size = type.get<ArrayType>().size();
    // Past the last dimension each element is accumulated alone, so the operand's derivatives are
    // the node's. This must come before the extent of that dimension is read.
    if (node.dim() >= size.size())
        return differentiateNode(ctx, x);

    std::size_t const extent = size(node.dim());
    switch (node.id()) {
    case accum::Id::Sum: return inMatrixForm(differentiateSum, node, size, differentiateNode(ctx, x));
    case accum::Id::Product:
        // An empty product is constant.
        if (extent == 0)
            return {};
        return extent == 1 ? differentiateNode(ctx, x)
                           : inMatrixForm(differentiateProd, node, size, differentiateNode(ctx, x));
    case accum::Id::Min:
    case accum::Id::Max: return extent == 0 ? Derivatives() : differentiateNode(ctx, atExtremaOf(node, size, x));
    case accum::Id::Any:
    case accum::Id::All: return {};
    }
    vtf::badVisit();
}

} // namespace kx::core
