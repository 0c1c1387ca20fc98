/*
 * Differentiates operator nodes: the rule is chosen by operator, and turns the derivatives of the
 * operands into those of the node. Rules over several operands receive these derivatives through
 * `fromOperands` and build one entry for each variable inside `Derivatives::combine`. Extrema,
 * transposes and products of more than two factors are first rewritten as other expressions, which
 * are then differentiated. Operators that are constant between jumps give an empty result, meaning
 * that no variable has an entry.
 */
#include "common/Promotion.hpp"
#include "differentiation/ExtremumRewrites.hpp"
#include "differentiation/Rules.hpp"

namespace kx::core {
namespace {

/// The partial derivatives of a two-operand node by its operands, element by element.
struct Partials {
    Expression byFirst;
    Expression bySecond;
};

Partials partialsOf(DifferentiationContext& ctx, Expression const& e)
{
    Expression const& a = operands(e)[0];
    Expression const& b = operands(e)[1];
    switch (e.get<Op>().id()) {
    case op::Id::Times: return {b, a};
    // The partial by the divisor is minus the whole quotient: for 7 mod 3 it is -(1 * floor(7 /
    // 3)) = -2, and for 7 mod 0 it is -(0 * floor(7 / 1)) = 0.
    case op::Id::Mod:
        // a mod 0 is a. There the divisor is moved off zero, or the factor of zero would meet an infinity.
        return {1.0, uminus(times(toReal(ne(b, 0.0)), floor(divide(a, plusOneWhereZero(b, b)))))};
    // The second partial uses the node itself as the power. For 2 to the power 3 the partials are
    // 3 * 2^2 = 12 and log(2) * 8.
    case op::Id::Power: return {times(b, power(a, minus(b, 1.0))), times(log(a), e)};
    case op::Id::Atan2: {
        // Promoted first, since unsigned operands would otherwise wrap when squared, added or
        // negated. For y = 3 and x = 4 the squared radius is 25 and the partials are 4/25 and
        // -3/25.
        Expression const y = promote(a, type::Id::Real, ctx.types);
        Expression const x = promote(b, type::Id::Real, ctx.types);
        Expression const squaredRadius = plus(square(y), square(x));
        return {divide(x, squaredRadius), divide(uminus(y), squaredRadius)};
    }
    default: vtf::badVisit();
    }
}

// The chain rule: each partial times the derivative of its operand, summed over both operands. The
// partials are made into columns once, outside the loop over variables, so that all entries share
// them.
Derivatives differentiateTwoOperandOp(DifferentiationContext& ctx, Expression const& e, OperandDerivatives d)
{
    Partials const partials = partialsOf(ctx, e);
    Expression const columns[] = {ctx.toColumn(partials.byFirst), ctx.toColumn(partials.bySecond)};
    std::size_t const rows = numElements(ctx.types(e));
    return Derivatives::combine(d, [&](Variable const& v) {
        auto const term = [&](std::size_t i) {
            // Both factors are expanded to the node's rows and the variable, because a scalar
            // operand may stand beside an array. An operand that does not depend on `v` takes part
            // as a zero.
            return ctx.typed(times(ctx.expandDerivative(columns[i], rows, v),
                                   ctx.expandDerivative(ctx.entryOrZero(d[i], operands(e)[i], v), rows, v)));
        };
        return ctx.typed(plus(term(0), term(1)));
    });
}

Derivatives differentiateMinus(DifferentiationContext& ctx, Expression const& e, OperandDerivatives d)
{
    std::size_t const rows = numElements(ctx.types(e));
    return Derivatives::combine(d, [&](Variable const& v) {
        auto const term = [&](std::size_t i) {
            // The zero for a missing entry matters here: if only the second operand depends on
            // `v`, the result must be zero minus its derivative, not the derivative itself.
            return ctx.expandDerivative(ctx.entryOrZero(d[i], operands(e)[i], v), rows, v);
        };
        return ctx.typed(minus(term(0), term(1)));
    });
}

Derivatives differentiateDivide(DifferentiationContext& ctx, Expression const& e, OperandDerivatives d)
{
    // The rule takes the operands out of the division and negates one and squares the other, which
    // would wrap in unsigned arithmetic. For 6 / 3 the factor of the second operand is -6 / 9.
    Expression const a = promote(operands(e)[0], type::Id::Real, ctx.types);
    Expression const b = promote(operands(e)[1], type::Id::Real, ctx.types);
    std::size_t const rows = numElements(ctx.types(e));
    return Derivatives::combine(d, [&, bySecond = std::optional<Expression>()](Variable const& v) mutable {
        auto const expanded = [&](Expression const& x) { return ctx.expandDerivative(x, rows, v); };
        Expressions terms;
        if (Expression const* da = d[0].find(v))
            terms.push_back(divide(expanded(*da), expanded(ctx.toColumn(b))));
        if (Expression const* db = d[1].find(v)) {
            // Built for the first variable that the divisor depends on, and reused for later ones.
            // With a constant divisor it is not built at all.
            if (!bySecond)
                bySecond = ctx.toColumn(divide(uminus(a), square(b)));
            terms.push_back(times(expanded(*bySecond), expanded(*db)));
        }
        // A variable found in only one operand gets that single term, with no sum around it.
        return sumOf(std::move(terms));
    });
}

/// Each operand is asked for each variable, except in a long sum, whose terms are sorted by variable instead, which
/// keeps it near linear.
Derivatives differentiatePlus(DifferentiationContext& ctx, Expression const& e, OperandDerivatives d)
{
    Type const type = ctx.types(e);
    auto const term = [&](Variable const& v, Expression const& derivative) {
        // In an array sum a scalar operand counts towards every element, so its derivative is
        // expanded to the row count of the node. A scalar sum has only scalar operands, whose
        // derivatives already fit.
        return type.isScalar() ? derivative : ctx.expandDerivative(ctx.types.asArray(derivative), numElements(type), v);
    };
    if (d.size() <= 4) {
        return Derivatives::combine(d, [&](Variable const& v) {
            Expressions sum;
            for (Derivatives const& operand : d) {
                if (Expression const* derivative = operand.find(v))
                    sum.push_back(term(v, *derivative));
            }
            return ctx.typed(plus(std::move(sum)));
        });
    }

    std::vector<Derivatives::Entry> terms;
    for (Derivatives const& operand : d)
        terms.insert(terms.end(), operand.begin(), operand.end());
    // Entries of one variable become neighbours, and the stable sort keeps them in operand order.
    // Five operands with the variables x; x, y; y; x; y give x, x, x, y, y, y.
    std::ranges::stable_sort(terms, std::less(), &Derivatives::Entry::variable);
    // The cursor lives across calls and only moves forward, so `combine` has to visit the
    // variables in the same ascending order as the sort. A variable visited out of order would
    // find no terms.
    return Derivatives::combine(d, [&, next = terms.cbegin()](Variable const& v) mutable {
        Expressions sum;
        for (; next != terms.cend() && next->variable == v; ++next)
            sum.push_back(term(v, next->derivative));
        return ctx.typed(plus(std::move(sum)));
    });
}

Derivatives differentiateTimes(DifferentiationContext& ctx, Expression const& e)
{
    if (operands(e).size() == 1)
        return differentiateFirst(ctx, operands(e).front());
    if (operands(e).size() == 2)
        return fromOperands(ctx, e, operands(e), differentiateTwoOperandOp);
    // A product x * y * z becomes x * (y * z), so the two-operand rule applies to the outer node,
    // and the inner product, one factor shorter, is treated the same way in turn. The factors are
    // promoted on the way, as regrouping could otherwise let unsigned ones wrap.
    return differentiateNode(ctx, nestToTheRight(e, ctx.types));
}

} // namespace

Derivatives differentiateOp(DifferentiationContext& ctx, Expression const& e)
{
    auto const& node = e.get<Op>();
    Expression const& first = node.operands().front();
    switch (node.id()) {
    case op::Id::Uplus: return differentiateFirst(ctx, first);
    case op::Id::Uminus:
        return differentiateFirst(ctx, first).map([&](Variable const&, Expression const& d) {
            return ctx.typed(uminus(d));
        });
    case op::Id::Plus: return fromOperands(ctx, e, operands(e), differentiatePlus);
    case op::Id::Minus: return fromOperands(ctx, e, operands(e), differentiateMinus);
    // Products do not go straight to `fromOperands`, because their rule depends on the number of
    // factors.
    case op::Id::Times: return differentiateTimes(ctx, e);
    case op::Id::Divide: return fromOperands(ctx, e, operands(e), differentiateDivide);
    case op::Id::Mod:
    case op::Id::Power:
    case op::Id::Atan2: return fromOperands(ctx, e, operands(e), differentiateTwoOperandOp);
    case op::Id::Inv:
    case op::Id::Sqrt:
    case op::Id::Exp:
    case op::Id::Log:
    case op::Id::Log10:
    case op::Id::Sin:
    case op::Id::Cos:
    case op::Id::Tan:
    case op::Id::Asin:
    case op::Id::Acos:
    case op::Id::Atan:
    case op::Id::Sinh:
    case op::Id::Cosh:
    case op::Id::Tanh:
    case op::Id::Abs: return differentiateUnaryOp(ctx, e);
    case op::Id::Max:
    // These have no derivative rule of their own: the rewritten expression selects elements of the
    // operands, and its derivative is the node's.
    case op::Id::Min: return differentiateNode(ctx, extremumAsSelection(e, ctx.types));
    case op::Id::Transpose: return differentiateNode(ctx, transposeAsSelection(first, ctx.types));
    case op::Id::Mtimes: return fromOperands(ctx, e, operands(e), differentiateMatrixProduct);
    // Constant between their jumps.
    case op::Id::Not:
    case op::Id::Less:
    case op::Id::LessEqual:
    case op::Id::Greater:
    case op::Id::GreaterEqual:
    case op::Id::Equal:
    case op::Id::NotEqual:
    case op::Id::And:
    case op::Id::Or:
    case op::Id::Floor:
    case op::Id::Ceil:
    case op::Id::Round:
    case op::Id::Trunc:
    case op::Id::Sign: return {};
    }
    vtf::badVisit();
}

} // namespace kx::core
