/*
 * Differentiates the three kinds of indexing by turning the selected elements into row numbers of
 * the array's derivative. Those rows follow the linear order of the elements, so a linear index
 * serves as a row number unchanged, while indices by dimension are first combined through the
 * strides. The array is differentiated before any index is built, and without derivatives the work
 * ends there.
 */
#include "differentiation/Rules.hpp"

// The derivative of a selection is the selection of the same rows of the array's derivative.
namespace kx::core {
namespace {

/// The linear index of each selected element, in the size of the selection.
Expression selectedLinearIndices(ArrayIndex const& node, TypeMemo& types)
{
    auto const strides = types.arraySize(node.array()).multipliers();
    ArraySize const selection(mapEach<lang::core::Extents>(
        node.indices(), [&](Expression const& index) { return numElements(types(index)); }));

    // An index beyond the rank is 0 throughout and adds nothing.
    Expressions terms;
    // From a 3-by-4 array with strides 1 and 3, rows {0, 2} and columns {1, 3} give the offsets
    // {0, 2} down and {3, 9} across. Each is repeated to 2 by 2, and the sums in column order are
    // 3, 5, 9, 11.
    for (std::size_t dim = 0; dim < std::min(node.indices().size(), strides.size()); ++dim) {
        Expression const offsets = times(unsignedInt(strides[dim]), node.indices()[dim]);
        terms.emplace_back(
            Repmat(Reshape(offsets, ArraySize{1, 1}.replace(dim, selection(dim))), selection.replace(dim, 1)));
    }
    return plus(std::move(terms));
}

Expression linearIndexExpression(ScalarIndex const& node, ArraySize const& size)
{
    auto const strides = size.multipliers();
    Expressions terms;
    // Element (2, 3) of a 3-by-4 array has the index 2 * 1 + 3 * 3 = 11.
    for (std::size_t dim = 0; dim < std::min(node.indices().size(), strides.size()); ++dim)
        terms.push_back(times(node.indices()[dim], unsignedInt(strides[dim])));
    return sumOf(std::move(terms));
}

Expression rowsOf(Expression const& d, Expression const& rows, Variable const& v)
{
    return ArrayIndex(d, {rows, Colon(0, v.numElements)});
}

Derivatives selectRows(DifferentiationContext& ctx, Derivatives array, Expression const& rows)
{
    return std::move(array).map([&](Variable const& v, Expression const& d) {
        // By a scalar variable the derivative has one column, so its linear index is the row
        // number. The index is made a column to give the result that shape.
        return v.isScalar ? BlockIndex(d, ctx.toColumn(rows)) : rowsOf(d, rows, v);
    });
}

} // namespace

Derivatives differentiateBlockIndex(DifferentiationContext& ctx, BlockIndex const& node)
{
    return selectRows(ctx, differentiateFirst(ctx, node.array()), node.index());
}

Derivatives differentiateArrayIndex(DifferentiationContext& ctx, ArrayIndex const& node)
{
    Derivatives array = differentiateFirst(ctx, node.array());
    if (array.empty())
        return array;
    return selectRows(ctx, std::move(array), selectedLinearIndices(node, ctx.types));
}

Derivatives differentiateScalarIndex(DifferentiationContext& ctx, ScalarIndex const& node)
{
    Derivatives array = differentiateFirst(ctx, node.array());
    if (array.empty())
        return array;
    Expression const row = linearIndexExpression(node, ctx.types.arraySize(node.array()));
    return std::move(array).map([&](Variable const& v, Expression const& d) {
        // One element by a scalar variable is a scalar; otherwise the row stays a matrix of 1 by
        // `v.numElements`, for which the index must be an array.
        return v.isScalar ? ScalarIndex(d, {row}) : rowsOf(d, toArray(row), v);
    });
}

} // namespace kx::core
