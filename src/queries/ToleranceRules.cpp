/*
 * Works out the pairs for operators and accumulations by first-order error propagation: n bounds
 * the size of a value and t is how far it may move. `opPair` settles the cases that need no
 * operand pairs or a special order, then visits the operands and hands their pairs to
 * `combineOperands`. The chain walk behind `tol` skips `opPair` for the nodes that `isChainLink`
 * accepts and calls `inTwoFactors` and `combineOperands` itself, so both routes have to agree on
 * which operators reach the table of rules.
 */
#include "queries/ToleranceVisitor.hpp"

namespace kx::core {
namespace {

// The product rule, without the small term of both tolerances multiplied: (2, 0.1) and (3, 0.2)
// give (6, 0.1 * 3 + 0.2 * 2) = (6, 0.7).
nvTolerancePair productOfTwo(nvTolerancePair const& a, nvTolerancePair const& b)
{
    return {times(a.first, b.first), plus(times(a.second, b.first), times(b.second, a.first))};
}

nvTolerancePair accumulate(Accum const& node, Expression const& n, Expression const& t)
{
    auto const along = [&](accum::Id id, Expression const& x) -> Expression { return Accum(id, node.dim(), x); };
    Expression const bound = along(node.id(), n);
    switch (node.id()) {
    case accum::Id::Sum: return {bound, along(accum::Id::Sum, t)};
    // The tolerance is the growth of the product when every element rises by its own: n = {2, 3}
    // and t = {0.1, 0.2} give 2.1 * 3.2 - 6 = 0.72.
    case accum::Id::Product: return {bound, abs(minus(along(accum::Id::Product, plus(n, t)), bound))};
    case accum::Id::Min:
    // A minimum, like a maximum, moves no further than the element that moves most, so both take
    // the largest tolerance.
    case accum::Id::Max: return {bound, along(accum::Id::Max, t)};
    case accum::Id::Any:
    case accum::Id::All: unsupportedTolerance();
    }
    vtf::badVisit();
}

} // namespace

/// Keeps a divisor away from zero.
Expression ExpressionVisitor::guardTiny(Expression const& x)
{
    return max(x, fillLike(1e-100, x));
}

Expression ExpressionVisitor::logAtLeastOne(Expression const& x)
{
    // The floor keeps a logarithm near or below zero from cancelling a tolerance or giving a
    // negative size: log(0.5) is about -0.69 and becomes 1, while log(100), about 4.6, stays.
    return max(log(x), fillLike(1.0, x));
}

Expression inTwoFactors(Expression const& x)
{
    return x.get<Op>().id() == op::Id::Divide ? times(operands(x)[0], inv(operands(x)[1])) : x;
}

bool ExpressionVisitor::isChainLink(Expression const& x)
{
    if (x.id() != Kind::Op)
        return false;
    if (types_.element(x) == type::Id::Logical)
        unsupportedTolerance();
    op::Id const id = x.get<Op>().id();
    // The nodes turned down here are those `opPair` answers before its general case, and those
    // with no first operand to walk down to. A new early exit in `opPair` needs its counterpart
    // here.
    return !operands(x).empty() && id != op::Id::Sign && !(id == op::Id::Times && operands(x).size() > 2);
}

nvTolerancePair ExpressionVisitor::opPair(Expression const& x)
{
    if (types_.element(x) == type::Id::Logical)
        unsupportedTolerance();
    // The operand is not visited, so one whose tolerance is unsupported does not raise here.
    if (x.get<Op>().id() == op::Id::Sign)
        return {fillLike(1.0, x), fillLike(0.0, x)};
    if (x.get<Op>().id() == op::Id::Times && operands(x).size() > 2)
        return longProductPair(x);
    Expression const node = inTwoFactors(x);
    return combineEach(
        operands(node), [&](Expression const& operand) { return tol(operand); },
        [&](Pairs pairs) { return combineOperands(node, pairs); });
}

[[gnu::noinline]] nvTolerancePair ExpressionVisitor::combineOperands(Expression const& x, Pairs pairs)
{
    op::Id const id = x.get<Op>().id();
    // `pairs` must not be empty. With a single operand, front and back are the same pair.
    auto const& [na, ta] = pairs.front();
    auto const& [nb, tb] = pairs.back();
    auto const bounds = [&] { return mapEach(pairs, std::mem_fn(&nvTolerancePair::first)); };
    auto const tolerances = [&] { return mapEach(pairs, std::mem_fn(&nvTolerancePair::second)); };
    auto const ones = [&] { return fillLike(1.0, x); };
    auto const pi = [&] { return acos(fillLike(-1.0, x)); };

    switch (id) {
    case op::Id::Uplus:
    case op::Id::Uminus:
    case op::Id::Abs: return {na, ta};
    case op::Id::Plus:
    // The bounds add up for a difference too, since the operands may differ in sign: (5, 0.1) and
    // (3, 0.2) give (8, 0.3).
    case op::Id::Minus: return {plus(bounds()), plus(tolerances())};
    case op::Id::Times: return pairs.size() == 1 ? nvTolerancePair(na, ta) : productOfTwo(pairs.front(), pairs.back());
    case op::Id::Mod:
        // The result is bounded by the divisor, which is spread to the shape of `x` if it is
        // scalar. A shift of the divisor counts once for each time it fits: 10 mod 3 with ta = 0.2
        // and tb = 0.1 gives 0.2 + 0.1 * 10 / 3, about 0.53.
        return {types_(x).isArray() && types_.isScalar(nb) ? broadcast(nb, types_.arraySize(x)) : nb,
                plus(ta, times(tb, divide(na, guardTiny(nb))))};
    case op::Id::Power: {
        Expression const n = power(na, nb);
        return {n, times(n, plus(times(ta, divide(nb, guardTiny(na))), times(tb, logAtLeastOne(guardTiny(na)))))};
    }
    case op::Id::Inv: return {inv(guardTiny(na)), divide(ta, guardTiny(square(na)))};
    case op::Id::Sqrt: return {sqrt(na), divide(ta, guardTiny(times(2.0, sqrt(na))))};
    case op::Id::Exp:
    case op::Id::Sinh:
    case op::Id::Cosh: {
        // exp(na) is at least as large as all three functions and their slopes wherever the
        // argument is within na.
        Expression const n = exp(na);
        return {n, times(ta, n)};
    }
    case op::Id::Log: return {logAtLeastOne(guardTiny(na)), divide(ta, guardTiny(na))};
    case op::Id::Log10: return {logAtLeastOne(guardTiny(na)), divide(ta, guardTiny(times(log(10.0), na)))};
    case op::Id::Sin:
    case op::Id::Cos: return {ones(), ta};
    case op::Id::Tan: return {ones(), times(2.0, ta)};
    case op::Id::Asin: return {asin(ones()), ta};
    case op::Id::Acos: return {pi(), ta};
    case op::Id::Atan: return {asin(ones()), divide(ta, guardTiny(plus(1.0, square(na))))};
    case op::Id::Tanh: return {tanh(na), divide(ta, guardTiny(square(cosh(na))))};
    case op::Id::Floor:
    case op::Id::Ceil:
    case op::Id::Round:
    case op::Id::Trunc: {
        // The operand's tolerance is not passed on; the result gets one relative to its own size.
        Expression const n = makeOp(id, {na});
        return {n, epsTimes(n)};
    }
    case op::Id::Atan2:
        return {pi(), divide(plus(times(tb, na), times(ta, nb)), guardTiny(plus(square(na), square(nb))))};
    case op::Id::Max:
    case op::Id::Min: return {makeOp(id, bounds()), max(tolerances())};
    case op::Id::Transpose: return {transpose(na), transpose(ta)};
    // The factors keep their sides in both terms, as matrix products do not commute.
    case op::Id::Mtimes: return {mtimes(na, nb), plus(mtimes(na, tb), mtimes(ta, nb))};
    // Settled in `opPair`, before any operand is visited.
    case op::Id::Divide:
    case op::Id::Sign:
    case op::Id::Not:
    case op::Id::Less:
    case op::Id::LessEqual:
    case op::Id::Greater:
    case op::Id::GreaterEqual:
    case op::Id::Equal:
    case op::Id::NotEqual:
    case op::Id::And:
    case op::Id::Or: break;
    }
    vtf::badVisit();
}

/// The pair of `a_0 * (a_1 * (... * a_k))`, each product a node of two factors that is taken whole once its factors are
/// all constant. It is built in one sweep, for nesting node by node would build the rest of the factors anew at each.
[[gnu::noinline]] nvTolerancePair ExpressionVisitor::longProductPair(Expression const& x)
{
    // Only constant factors are converted: countable ones would wrap as they meet. A converted value that varies would
    // be taken whole, as every conversion of a countable value is, and lose its own tolerance.
    std::vector<bool> constant;
    Expressions const factors = mapEach(operands(x), [&](Expression const& factor) {
        constant.push_back(pass_.variabilityChecker()(factor) <= variability::Id::Constant);
        return constant.back() ? asReal(factor) : factor;
    });
    std::size_t const last = factors.size() - 1;
    // Whether every factor from i to the last is constant, filled from the back: varying,
    // constant, constant gives false, true, true.
    std::vector<bool> constantFrom(factors.size());
    constantFrom[last] = constant[last];
    for (std::size_t i = last; i-- > 0;)
        constantFrom[i] = constant[i] && constantFrom[i + 1];

    std::vector<nvTolerancePair> pairs;
    std::size_t rest = 0;
    // At least one factor is split off, so the product handed to `tol` below is shorter than `x`
    // and the recursion ends.
    while (rest < last && !(rest > 0 && constantFrom[rest])) {
        pairs.push_back(tol(factors[rest]));
        ++rest;
    }
    nvTolerancePair product =
        tol(rest == last ? factors[last]
                         : times(Expressions(factors.begin() + static_cast<std::ptrdiff_t>(rest), factors.end())));
    // Folds from the innermost product outwards: for x * y * 2 * 3 with x and y varying, 2 * 3 is
    // taken whole, then joined by y, then by x.
    while (!pairs.empty()) {
        product = productOfTwo(pairs.back(), product);
        pairs.pop_back();
    }
    return product;
}

nvTolerancePair ExpressionVisitor::accumPair(Expression const& x)
{
    auto const& node = x.get<Accum>();
    // The maximum of no tolerances would be minus infinity.
    bool const extremum = node.id() == accum::Id::Min || node.id() == accum::Id::Max;
    // Sums and products need no such exit: over no elements they are 0 and 1, and the tolerance
    // comes out as 0.
    if (extremum && types_.arraySize(node.operand())(node.dim()) == 0)
        return {magnitude(x), fillLike(0.0, x)};
    auto const [n, t] = tol(node.operand());
    return accumulate(node, n, t);
}

} // namespace kx::core
