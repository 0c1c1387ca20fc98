/*
 * Differentiates a matrix product by the product rule, with matrices taken as columns of their
 * elements. Each operand's partial derivative is built as a block matrix, once for all variables,
 * and multiplied by that operand's derivative; the terms are then summed for each variable. A
 * transpose is handled apart from this, as a selection.
 */
#include "common/Promotion.hpp"
#include "differentiation/Rules.hpp"

#include <lang/core/IndexMaps.hpp>

namespace kx::core {
namespace {

/// The matrix of `rows` by `columns` blocks, built column by column.
template <class Block>
Expression blockMatrix(std::size_t rows, std::size_t columns, Block block)
{
    // Both counts must be positive, or `Concatenate` would get an empty list. The callers
    // therefore answer empty products with zeros beforehand.
    Expressions blockColumns;
    for (std::size_t column = 0; column < columns; ++column) {
        Expressions blocks;
        for (std::size_t row = 0; row < rows; ++row)
            blocks.push_back(block(row, column));
        blockColumns.emplace_back(Concatenate(std::move(blocks), 0));
    }
    return Concatenate(std::move(blockColumns), 1);
}

/// A product of an m-by-k and a k-by-n matrix.
struct ProductExtents {
    std::size_t m;
    std::size_t k;
    std::size_t n;

    bool empty() const { return m == 0 || k == 0 || n == 0; }
};

/// The derivative of AB by A: the Kronecker product of B's transpose and the identity.
Expression productByLeft(Expression const& b, ProductExtents const& extents)
{
    auto const [m, k, n] = extents;
    if (extents.empty())
        return zeros(ArraySize{m, m} * ArraySize{n, k});
    Expression const transposed = transpose(b);
    Expression const identity = Eye(type::Id::Real, {m, m});
    // With m = 2, k = 3 and n = 4, the transpose gives 4 by 3 blocks of 2 by 2, so the result is 8
    // by 6: the elements of AB by those of A.
    return blockMatrix(n, k, [&](std::size_t row, std::size_t column) {
        return times(ScalarIndex(transposed, {unsignedInt(row), unsignedInt(column)}), identity);
    });
}

/// The derivative of AB by B: the Kronecker product of the identity and A.
Expression productByRight(Expression const& a, ProductExtents const& extents)
{
    auto const [m, k, n] = extents;
    if (extents.empty())
        return zeros(ArraySize{m, k} * ArraySize{n, n});
    Expression const zero = zeros({m, k});
    // For the same extents, `a` stands four times on the diagonal, which gives 8 by 12.
    return blockMatrix(n, n, [&](std::size_t row, std::size_t column) { return row == column ? a : zero; });
}

} // namespace

Expression transposeAsSelection(Expression const& x, TypeMemo& types)
{
    ArraySize const size = types.arraySize(x);
    // The size is known here, so the indices are a constant. A 2-by-3 `x` is read in the order 0,
    // 2, 4, 1, 3, 5.
    Constant const indices = lang::core::Array<std::uint64_t>::generate(
        {1, size.numElements()}, [&](std::size_t k) { return lang::core::transposed_index(size, k); });
    return ArrayIndex(x, {indices});
}

Derivatives differentiateMatrixProduct(DifferentiationContext& ctx, Expression const& e, OperandDerivatives d)
{
    // An operand of another ground type is promoted, since the partials are multiplied with real
    // derivatives.
    Expression const a = promote(operands(e)[0], type::Id::Real, ctx.types);
    Expression const b = promote(operands(e)[1], type::Id::Real, ctx.types);
    ProductExtents const extents{ctx.types.arraySize(a).m(), ctx.types.arraySize(a).n(), ctx.types.arraySize(b).n()};
    // The empty placeholder is never multiplied: an operand without derivatives has no entry to be
    // found below.
    Expression const partials[] = {d[0].empty() ? Expression() : productByLeft(b, extents),
                                   d[1].empty() ? Expression() : productByRight(a, extents)};
    return Derivatives::combine(d, [&](Variable const& v) {
        Expressions terms;
        for (std::size_t i = 0; i < d.size(); ++i) {
            if (Expression const* operandDerivative = d[i].find(v))
                terms.push_back(mtimes(partials[i], *operandDerivative));
        }
        return sumOf(std::move(terms));
    });
}

} // namespace kx::core
