/*
 * Rewrites minima and maxima so that their derivative becomes that of a selected element.
 * Operators turn into a `Conditional` or an accumulation over stacked layers; for accumulations,
 * the position of each extreme element is turned into a linear index, which can then pick from
 * another array of the same size.
 */
#include "differentiation/ExtremumRewrites.hpp"

#include "common/Builders.hpp"
#include "common/Promotion.hpp"
#include "common/Shapes.hpp"

namespace kx::core {

Expression extremumAsSelection(Expression const& e, TypeMemo& types)
{
    if (operands(e).size() == 1)
        return operands(e).front();

    bool const isMax = e.get<Op>().id() == op::Id::Max;
    Type const type = types(e);
    if (type.isScalar()) {
        Expression const pair = nestToTheRight(e, types);
        Expression const& first = operands(pair)[0];
        Expression const& rest = operands(pair)[1];
        // On a tie the first operand is selected, and so is its derivative.
        return Conditional(isMax ? ge(first, rest) : le(first, rest), first, rest);
    }

    ArraySize const& size = type.get<ArrayType>().size();
    Expressions layers = promoteEach(operands(e), ground_type(type), types);
    for (Expression& layer : layers) {
        if (types.isScalar(layer))
            layer = broadcast(layer, size);
    }
    // The rank serves as the number of the new dimension: two 2-by-3 operands stack to 2 by 3 by 2
    // and are accumulated along dimension 2.
    return Accum(isMax ? accum::Id::Max : accum::Id::Min, size.size(), Concatenate(std::move(layers), size.size()));
}

Expression extremumIndices(Extrema const& node, ArraySize const& size)
{
    std::size_t const extent = size(node.dim());
    Expression const stride = unsignedInt(size.stride(node.dim()));
    ArraySize const slices = size.replace(node.dim(), 1);
    Expression const position = Reshape(node, {slices.numElements(), 1});
    Expression const slice = Colon(0, slices.numElements());

    // Of a slice's number, the part below the stride comes from the earlier dimensions and stays as it is. The rest
    // comes from the later ones, which lie `extent` times further apart in the array.
    Expression index = plus(times(stride, position), times(unsignedInt(extent), slice));
    // For size 2 by 3 by 2 along dimension 1, the stride is 2 and the extent 3. Slice 3 with
    // position p gives 2p + 9 - 2 * (3 mod 2) = 2p + 7, which is element (1, p, 1). Adding first
    // keeps the unsigned difference from going below 0.
    if (extent != 1)
        index = minus(index, times(unsignedInt(extent - 1), mod(slice, stride)));
    return Reshape(index, slices);
}

Expression atExtremaOf(Accum const& node, ArraySize const& size, Expression const& array)
{
    extrema::Id const id = node.id() == accum::Id::Max ? extrema::Id::Max : extrema::Id::Min;
    return BlockIndex(array, extremumIndices(Extrema(id, node.dim(), node.operand()), size));
}

} // namespace kx::core
