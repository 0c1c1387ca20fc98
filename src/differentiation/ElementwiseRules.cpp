/*
 * Applies the chain rule to functions of one operand, element by element. The operand is
 * differentiated first; only if it has derivatives is f'(x) built, once, and then multiplied into
 * the entry of each variable.
 */
#include "differentiation/Rules.hpp"

namespace kx::core {
namespace {

/// f'(x) for the node f(x) of a function of one operand.
Expression derivativeOf(Expression const& e, op::Id function, Expression const& x)
{
    switch (function) {
    case op::Id::Inv: return uminus(inv(square(x)));
    case op::Id::Sqrt: return inv(times(2.0, sqrt(x)));
    // Returning `e` itself is what the identity check in the caller looks for, so that the node's
    // type is not recorded a second time.
    case op::Id::Exp: return e; // The same tree, and already typed.
    case op::Id::Log: return inv(x);
    case op::Id::Log10: return inv(times(log(10.0), x));
    case op::Id::Sin: return cos(x);
    case op::Id::Cos: return uminus(sin(x));
    case op::Id::Tan: return inv(square(cos(x)));
    case op::Id::Asin: return inv(sqrt(minus(1.0, square(x))));
    case op::Id::Acos: return uminus(inv(sqrt(minus(1.0, square(x)))));
    case op::Id::Atan: return inv(plus(1.0, square(x)));
    case op::Id::Sinh: return cosh(x);
    case op::Id::Cosh: return sinh(x);
    case op::Id::Tanh: return inv(square(cosh(x)));
    case op::Id::Abs: return sign(x);
    default: vtf::badVisit();
    }
}

} // namespace

Derivatives differentiateUnaryOp(DifferentiationContext& ctx, Expression const& e)
{
    auto const& node = e.get<Op>();
    Expression const& x = node.operands().front();
    Derivatives dx = differentiateFirst(ctx, x);
    if (dx.empty())
        return dx;
    Type const type = ctx.types(x);
    Expression const derivative = derivativeOf(e, node.id(), x);
    // An operand with derivatives is real, and f'(x) takes its type.
    if (derivative.identity() != e.identity())
        ctx.types.know(derivative, type);
    std::size_t const rows = numElements(type);
    // Since f works on each element alone, its slope needs just one column. With 3 elements in `x`
    // and 2 in `v`, the 3-by-1 slope is repeated to 3 by 2 and multiplied elementwise with the
    // 3-by-2 derivative of `x`.
    Expression const slope = ctx.toColumn(derivative);
    return std::move(dx).map([&](Variable const& v, Expression const& d) {
        return ctx.typed(times(ctx.expandDerivative(slope, rows, v), ctx.expandDerivative(d, rows, v)));
    });
}

} // namespace kx::core
