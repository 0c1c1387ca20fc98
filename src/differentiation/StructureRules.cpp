/*
 * Builds the derivatives of wrappers, joins and conditionals out of those of their parts. A
 * wrapper has its operand differentiated here, while the other rules are given the operands'
 * derivatives as `d` and assemble one expression for each variable that `combine` passes in. An
 * operand without an entry for that variable is filled in by `entryOrZero`, so no place in the
 * result stays empty.
 */
#include "differentiation/Rules.hpp"

namespace kx::core {

/// An `Extract`, an `Assertion` or a `Tag` stays around each derivative of its operand.
Derivatives differentiateWrapper(DifferentiationContext& ctx, Expression const& e)
{
    return differentiateFirst(ctx, operands(e).front()).map([&](Variable const&, Expression const& d) {
        return withFirstOperand(e, d);
    });
}

Derivatives differentiateJoin(DifferentiationContext& ctx, Expression const& e, OperandDerivatives d)
{
    return Derivatives::combine(d, [&](Variable const& v) -> Expression {
        Expressions entries;
        for (std::size_t i = 0; i < d.size(); ++i)
            entries.push_back(ctx.entryOrZero(d[i], operands(e)[i], v));
        return Join(std::move(entries));
    });
}

Derivatives differentiateConditional(DifferentiationContext& ctx, Expression const& e, OperandDerivatives d)
{
    auto const& node = e.get<Conditional>();
    return Derivatives::combine(d, [&](Variable const& v) {
        // `d` holds the branches only, so entry 0 belongs to `whenTrue`; the condition itself is
        // not differentiated.
        Expression const whenTrue = ctx.entryOrZero(d[0], node.whenTrue(), v);
        Expression const whenFalse = ctx.entryOrZero(d[1], node.whenFalse(), v);
        // Where both branches have the same derivative, the condition would decide nothing and is
        // dropped.
        return whenTrue == whenFalse ? whenTrue : Conditional(node.condition(), whenTrue, whenFalse);
    });
}

Derivatives differentiateArrayConditional(DifferentiationContext& ctx, Expression const& e, OperandDerivatives d)
{
    auto const& node = e.get<ArrayConditional>();
    // One row for each element of the condition: a 2×3 condition gives 6 rows, and for a variable
    // of 4 elements it is repeated to 6×4.
    std::size_t const rows = numElements(ctx.types(node.condition()));
    Expression const condition = ctx.toColumn(node.condition());

    // A scalar branch has one row, which holds for every element.
    auto const withAllRows = [&](Expression const& branch) -> Expression {
        if (ctx.types.isScalar(branch))
            return broadcast(branch, {rows, 1});
        return ctx.types.arraySize(branch).m() == rows ? branch : Repmat(branch, {rows, 1});
    };
    return Derivatives::combine(d, [&](Variable const& v) -> Expression {
        return ArrayConditional(Repmat(condition, {1, v.numElements}),
                                withAllRows(ctx.entryOrZero(d[0], node.whenTrue(), v)),
                                withAllRows(ctx.entryOrZero(d[1], node.whenFalse(), v)));
    });
}

} // namespace kx::core
