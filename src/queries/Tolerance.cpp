#include "common/Chains.hpp"
#include "common/Literals.hpp"
#include "common/Promotion.hpp"
#include "queries/ToleranceVisitor.hpp"
#include "typing/TypeRules.hpp"

#include <kx/core/Tolerance.hpp>
#include <kx/expr/Utilities.hpp>
#include <vtf/Text.hpp>

#include <boost/container/small_vector.hpp>

#include <optional>

namespace kx::core {
namespace {

/// The pair of values of one `type`, taken through nested tuples down to `numeric`. A logical value is its own bound
/// and has no tolerance.
template <class Numeric, class... Others>
nvTolerancePair byElement(Type const& type, Numeric const& numeric, Expression const& value, Others const&... others)
{
    auto const* tuple = type.getIf<TupleType>();
    if (!tuple)
        return ground_type(type) == type::Id::Logical ? nvTolerancePair(value, filledWith(0.0, type))
                                                      : numeric(value, others...);
    if (tuple->types().empty())
        return {value, value};
    return vtf::withStackRoom([&] {
        Expressions bounds;
        Expressions tolerances;
        for (std::size_t j = 0; j < tuple->types().size(); ++j) {
            auto [n, t] = byElement(tuple->types()[j], numeric, Extract(value, j), Expression(Extract(others, j))...);
            bounds.push_back(std::move(n));
            tolerances.push_back(std::move(t));
        }
        return nvTolerancePair{Join(std::move(bounds)), Join(std::move(tolerances))};
    });
}

/// A function that draws from a normal distribution is as large as its first two arguments together.
bool drawsGaussian(Call const& call)
{
    auto const* body = call.callee().value().getIf<NamedCall>();
    return body && body->callee().text() == "compute_gaussian_value" && call.operands().size() >= 2;
}

} // namespace

nvTolerancePair ExpressionVisitor::tol(Expression const& x)
{
    if (nvTolerancePair const* known = memo_.isWorthRemembering(x) ? memo_.find(x) : nullptr)
        return *known;
    return vtf::withStackRoom([&] { return alongChain(x); });
}

// A balance summed in a loop is a chain of operators through their first operands. It is walked down to the first link
// that is known already, or is no such link, and its pairs built back up in a loop, with the questions and in the order
// of the recursion that it stands for.
[[gnu::noinline]] nvTolerancePair ExpressionVisitor::alongChain(Expression const& x)
{
    return walkChain(
        x,
        [&](Expression const& at, bool isTop) -> std::optional<nvTolerancePair> {
            if (nvTolerancePair const* known = !isTop && memo_.isWorthRemembering(at) ? memo_.find(at) : nullptr)
                return *known;
            if (levels_(at) <= variability::Id::Constant)
                return remembered(at, inReals(constantPair(at)));
            if (!isChainLink(at))
                return remembered(at, inReals(applyRule(at)));
            return std::nullopt;
        },
        [&](Expression const& link, nvTolerancePair below) {
            Expression const node = inTwoFactors(link);
            boost::container::small_vector<nvTolerancePair, 2> pairs{std::move(below)};
            for (Expression const& other : operands(node).subspan(1))
                pairs.push_back(tol(other));
            return remembered(link, inReals(combineOperands(node, pairs)));
        });
}

nvTolerancePair ExpressionVisitor::remembered(Expression const& x, nvTolerancePair pair)
{
    if (memo_.isWorthRemembering(x))
        memo_.remember(x, pair);
    return pair;
}

nvTolerancePair ExpressionVisitor::applyRule(Expression const& x)
{
    switch (x.id()) {
    case Kind::Op: return opPair(x);
    case Kind::Accum: return accumPair(x);
    case Kind::Extrema: return {x, x};
    case Kind::Conditional:
    case Kind::ArrayConditional: return throughOperands(x, 1, 2);
    case Kind::BlockIndex:
    case Kind::ArrayIndex:
    case Kind::ScalarIndex:
    case Kind::Extract:
    case Kind::Reshape:
    case Kind::Repmat:
    case Kind::ToArray:
    case Kind::Assertion:
    case Kind::Tag: return throughOperands(x, 0, 1);
    case Kind::Concatenate: return throughOperands(x, 0, operands(x).size());
    case Kind::Call:
    case Kind::NamedCall: return callPair(x);
    case Kind::Conversion: return conversionPair(x);
    case Kind::ValuePath:
    case Kind::SubsystemValuePath:
    case Kind::Dot: return valuePair(x);
    case Kind::Constant:
    case Kind::Colon:
    case Kind::Eye:
    case Kind::UniformArray:
    case Kind::StartTime:
    case Kind::Time: return constantPair(x);
    case Kind::Join:
    case Kind::Der:
    case Kind::Integ:
    case Kind::Delay:
    case Kind::TransferFunction:
    case Kind::Edge:
    case Kind::Last:
    case Kind::InitialEvent:
    case Kind::Update:
    case Kind::Sample: unsupportedTolerance();
    }
    vtf::invalidVisit();
}

/// The node twice: over the bounds of `count` operands from `first` on, and over their tolerances.
[[gnu::noinline]] nvTolerancePair ExpressionVisitor::throughOperands(Expression const& x, std::size_t first,
                                                                     std::size_t count)
{
    Expressions bounds = toList(operands(x));
    Expressions tolerances = bounds;
    for (std::size_t i = first; i < first + count; ++i)
        std::tie(bounds[i], tolerances[i]) = tol(operands(x)[i]);
    return {operands(x, std::move(bounds)), operands(x, std::move(tolerances))};
}

[[gnu::noinline]] nvTolerancePair ExpressionVisitor::constantPair(Expression const& x)
{
    auto const relativeError = [&](Expression const& value) {
        Expression const n = magnitude(value);
        return nvTolerancePair(n, epsTimes(n));
    };
    return byElement(types_(x), relativeError, x);
}

[[gnu::noinline]] nvTolerancePair ExpressionVisitor::conversionPair(Expression const& x)
{
    Expression const& operand = x.get<Conversion>().operand();
    return isReal(types_(operand)) ? tol(operand) : constantPair(x);
}

[[gnu::noinline]] nvTolerancePair ExpressionVisitor::valuePair(Expression const& x)
{
    if (auto const* dot = x.getIf<Dot>())
        return tol(to_expression(dot->id()));
    if (auto const* path = x.getIf<ValuePath>())
        return values_(*path, [&] { return inRealsByElement(pass_.idTolerance()(*path, pass_)); });
    auto const& path = x.get<SubsystemValuePath>();
    return subsystemValues_(path, [&] { return inRealsByElement(pass_.subsystemIdTolerance()(path, pass_)); });
}

/// A hook's pair, with whatever is a number in it real.
[[gnu::noinline]] nvTolerancePair ExpressionVisitor::inRealsByElement(nvTolerancePair const& pair)
{
    Type const type = types_.adopt(pair.first);
    if (types_.adopt(pair.second) == type && type == realTypeLike(type))
        return pair;
    auto const converted = [&](Expression const& n, Expression const& t) { return inReals({n, t}); };
    return byElement(type, converted, pair.first, pair.second);
}

/// How far the call moves when every real argument moves up by its tolerance.
[[gnu::noinline]] nvTolerancePair ExpressionVisitor::callPair(Expression const& x)
{
    if (auto const* call = x.getIf<Call>(); call && drawsGaussian(*call))
        return tol(plus(operands(x)[0], operands(x)[1]));

    Expression const moved = mapOperands(x, [&](Expression const& argument) {
        return isReal(types_(argument)) ? plus(argument, tol(argument).second) : argument;
    });
    auto const change = [&](Expression const& value, Expression const& movedValue) {
        return nvTolerancePair(magnitude(value), abs(minus(asReal(value), asReal(movedValue))));
    };
    return byElement(types_(x), change, x, moved);
}

[[gnu::noinline]] nvTolerancePair ExpressionVisitor::inReals(nvTolerancePair pair)
{
    if (types_(pair.first).isTuple())
        return pair;
    return {asReal(pair.first), asReal(pair.second)};
}

Expression ExpressionVisitor::asReal(Expression const& x)
{
    return promote(x, type::Id::Real, types_);
}

/// Converts first: the lowest integer has no absolute value of its own type.
Expression ExpressionVisitor::magnitude(Expression const& x)
{
    return abs(asReal(x));
}

Expression ExpressionVisitor::epsTimes(Expression const& x) const
{
    return times(pass_.eps(), x);
}

/// A real constant in the shape of `x`, with every element spelled out.
Expression ExpressionVisitor::fillLike(double value, Expression const& x)
{
    return literalValue(filledWith(value, types_(x)));
}

nvTolerancePair Tolerance::operator()(Expression const& e) const
{
    if (Type const type = expressionType_(e); !isReal(type))
        throw ToleranceOfCountable(vtf::concat(type));
    return ExpressionVisitor(*this).tol(e);
}

} // namespace kx::core
