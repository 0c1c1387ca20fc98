/*
 * Builds the derivative expression of an operator node out of the node itself and the derivatives
 * of its operands. `derOpUnlessLink` either answers at once or returns nothing, and nothing means
 * that the node waits for the derivative of its first operand. That derivative then goes to
 * `derLink`, which asks the `DerVisitor` for those of the other operands and hands them all to
 * `chainRule`, or to `derPower` for a power. Operators that can be undefined where nothing varies
 * are tested with `d.varies` before a formula is built for them.
 */
#include "common/Promotion.hpp"
#include "differentiation/ExtremumRewrites.hpp"
#include "lowering/DerVisitor.hpp"

#include <algorithm>
#include <optional>

namespace kx::core {
namespace {

// One term for each factor, with that factor replaced by its derivative: x * y * z gives dx * y *
// z + x * dy * z + x * y * dz. `derivatives[k]` must belong to operand `k`.
Expression derTimes(Expression const& e, Expressions const& derivatives)
{
    Expressions terms;
    for (std::size_t k = 0; k < derivatives.size(); ++k) {
        // Copied afresh for each term, because the previous list was changed in one place and then
        // moved away.
        Expressions factors = toList(operands(e));
        factors[k] = derivatives[k];
        terms.push_back(times(std::move(factors)));
    }
    return plus(std::move(terms));
}

/// a mod 0 is a.
Expression derMod(Expression const& a, Expression const& b, Expression const& da, Expression const& db, TypeMemo& types)
{
    // a mod b is a - floor(a / b) * b, and the floor counts as constant between its jumps. For a =
    // 7 and b = 3 the floor is 2, which gives da - 2 * db.
    Expression const general = minus(da, times(floor(divide(a, b)), db));
    if (types.isScalar(b))
        return Conditional(eq(b, 0.0), da, general);
    // An array divisor can be zero in some elements and not in others, so the choice cannot hang
    // on one scalar condition.
    return ArrayConditional(eq(b, 0.0), da, general);
}

} // namespace

// Tells the operators that `derOpUnlessLink` passes on without asking whether an operand varies.
// Roots, asin, acos, atan2 and powers are left out because they need that question first. A node
// without operands is no link either, as `derLink` starts from the derivative of a first operand.
bool isChainLink(Expression const& e)
{
    if (e.id() != Kind::Op || operands(e).empty())
        return false;
    switch (e.get<Op>().id()) {
    case op::Id::Uplus:
    case op::Id::Uminus:
    case op::Id::Plus:
    case op::Id::Minus:
    case op::Id::Times:
    case op::Id::Divide:
    case op::Id::Mod:
    case op::Id::Inv:
    case op::Id::Exp:
    case op::Id::Log:
    case op::Id::Log10:
    case op::Id::Sin:
    case op::Id::Cos:
    case op::Id::Tan:
    case op::Id::Atan:
    case op::Id::Sinh:
    case op::Id::Cosh:
    case op::Id::Tanh:
    case op::Id::Abs:
    case op::Id::Transpose:
    case op::Id::Mtimes: return true;
    default: return false;
    }
}

namespace {

/// The derivative of such an `e`, or of a root or an inverse trigonometric function, from the derivatives of its
/// operands.
[[gnu::noinline]] Expression chainRule(Expression const& e, Expressions const& derivatives, TypeMemo& types)
{
    // For a unary operator `a` and `b` are the same operand, as are `da` and `db`. Sums and
    // products may have more than two operands, so their cases take the whole list instead.
    Expression const& a = operands(e).front();
    Expression const& b = operands(e).back();
    Expression const& da = derivatives.front();
    Expression const& db = derivatives.back();
    // Convert first: the square of an integer operand would wrap.
    auto const squared = [&](Expression const& x) { return square(promote(x, type::Id::Real, types)); };

    switch (e.get<Op>().id()) {
    case op::Id::Uplus: return da;
    case op::Id::Uminus: return uminus(da);
    case op::Id::Plus: return plus(derivatives);
    case op::Id::Minus: return minus(da, db);
    case op::Id::Times: return derTimes(e, derivatives);
    // With a = 6, b = 2, da = 1 and db = 3 this is (1 * 2 - 6 * 3) / 4 = -4.
    case op::Id::Divide: return divide(minus(times(da, b), times(a, db)), squared(b));
    case op::Id::Mod: return derMod(a, b, da, db, types);
    case op::Id::Inv: return divide(uminus(da), squared(a));
    case op::Id::Sqrt: return divide(da, times(2.0, sqrt(a)));
    case op::Id::Exp: return times(da, exp(a));
    case op::Id::Log: return divide(da, a);
    case op::Id::Log10: return divide(da, times(a, log(10.0)));
    case op::Id::Sin: return times(da, cos(a));
    case op::Id::Cos: return uminus(times(da, sin(a)));
    case op::Id::Tan: return divide(da, square(cos(a)));
    case op::Id::Asin: return divide(da, sqrt(minus(1.0, squared(a))));
    case op::Id::Acos: return divide(uminus(da), sqrt(minus(1.0, squared(a))));
    case op::Id::Atan: return divide(da, plus(1.0, squared(a)));
    case op::Id::Sinh: return times(da, cosh(a));
    case op::Id::Cosh: return times(da, sinh(a));
    case op::Id::Tanh: return divide(da, square(cosh(a)));
    case op::Id::Atan2: return divide(minus(times(da, b), times(a, db)), plus(squared(a), squared(b)));
    case op::Id::Abs: return times(da, sign(a));
    case op::Id::Transpose: return transpose(da);
    // Matrix factors do not commute, so each derivative stays on the side of the factor that it
    // replaces.
    case op::Id::Mtimes: return plus(mtimes(da, b), mtimes(a, db));
    default: vtf::badVisit();
    }
}

Expression baseTerm(Expression const& a, Expression const& b, Expression const& da)
{
    return times(da, times(b, power(a, minus(b, 1.0))));
}

/// Where the base is zero the power is too, and its logarithm must stay finite.
Expression exponentTerm(Expression const& e, Expression const& a, Expression const& db)
{
    // A zero base gives log(0 + 1) = 0, so the term vanishes there; a negative one enters by its
    // absolute value. `e` is the power itself and is reused as a factor: 2 to the 3 gives db *
    // log(2) * 8.
    return times(db, log(plusOneWhereZero(abs(a), a)), e);
}

/// An operand that does not vary has no term: its factor of zero could meet an infinity or a NaN. `da` is given where
/// the base varies.
[[gnu::noinline]] Expression derPower(DerVisitor& d, Expression const& e, std::optional<Expression> da)
{
    Expression const& a = operands(e)[0];
    Expression const& b = operands(e)[1];
    Expressions terms;
    if (da)
        terms.push_back(baseTerm(a, b, *da));
    if (d.varies(b))
        terms.push_back(exponentTerm(e, a, d(b)));
    return terms.empty() ? d.zerosOfExpressionType(e) : sumOf(std::move(terms));
}

} // namespace

// An empty result asks the caller to differentiate the first operand and continue with `derLink`.
std::optional<Expression> derOpUnlessLink(DerVisitor& d, Expression const& e)
{
    if (isChainLink(e))
        return std::nullopt;
    switch (e.get<Op>().id()) {
    case op::Id::Power:
        // A varying base needs its derivative first, which is the part of `derLink`. With a
        // constant base only the exponent can contribute, and the power is finished here.
        if (d.varies(operands(e).front()))
            return std::nullopt;
        return derPower(d, e, std::nullopt);
    case op::Id::Max:
    // The extremum is rewritten as a selection, and the visitor differentiates that in its place.
    case op::Id::Min: return d(extremumAsSelection(e, d.types));
    // These have a value at points where they have no slope, and would give 0/0 for a constant there.
    case op::Id::Sqrt:
    case op::Id::Asin:
    case op::Id::Acos:
    case op::Id::Atan2:
        if (std::ranges::none_of(operands(e), [&](Expression const& x) { return d.varies(x); }))
            return d.zerosOfExpressionType(e);
        return std::nullopt;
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
    case op::Id::Sign: return d.zerosOfExpressionType(e);
    default: break; // the links of a chain, taken above
    }
    vtf::badVisit();
}

Expression derLink(DerVisitor& d, Expression const& e, Expression da)
{
    // Powers leave before the loop below, which would differentiate the exponent even where it
    // does not vary.
    if (e.get<Op>().id() == op::Id::Power)
        return derPower(d, e, std::move(da));
    Expressions derivatives;
    derivatives.push_back(std::move(da));
    // Kept in operand order, since `derTimes` pairs derivatives and factors by position.
    for (Expression const& other : operands(e).subspan(1))
        derivatives.push_back(d(other));
    return chainRule(e, derivatives, d.types);
}

} // namespace kx::core
