#include "common/Levels.hpp"
#include "lowering/DerVisitor.hpp"
#include "typing/TypeRules.hpp"

#include <kx/core/LowerTimeDerivative.hpp>
#include <kx/expr/Utilities.hpp>

#include <boost/container/small_vector.hpp>

#include <algorithm>
#include <optional>

namespace kx::core {
namespace {

class DerLowering : public Rewriter<DerLowering> {
public:
    static constexpr KindSet changes = {Kind::Der, Kind::Dot};

    explicit DerLowering(LowerTimeDerivative const& pass) : d_(pass) {}

    Expression rewriteNode(Expression const& e)
    {
        if (auto const* der = e.getIf<Der>())
            return lowerDer(*der);
        if (auto const* dot = e.getIf<Dot>())
            return dot->level() == 0 ? e : d_.dotOrZeros(dot->id(), dot->level());
        return mapOperands(e, *this);
    }

private:
    Expression lowerDer(Der const& der)
    {
        Expression result = (*this)(der.in());
        if (der.level() == 0)
            return levelZeroOf(result, d_.types);
        for (std::size_t level = 0; level < der.level(); ++level)
            result = d_(result);
        return result;
    }

    DerVisitor d_;
};

Expression zerosOfConstant(Type const& type)
{
    if (auto const* tuple = type.getIf<TupleType>())
        return vtf::withStackRoom([&] { return Expression(Join(mapEach(tuple->types(), zerosOfConstant))); });
    return filledWith(0.0, type);
}

/// A `Dot` above level 0 is known to vary. One of level 0 is the value itself, which may not.
Expression derDot(DerVisitor& d, Dot const& dot)
{
    return dot.level() == 0 ? d.dotOrZeros(dot.id(), 1) : Dot(dot.id(), addLevels(dot.level(), 1));
}

} // namespace

void throwInvalidOperand(std::string_view found, std::string_view name)
{
    throw LowerTimeDerivative::InvalidOperand(std::string(found).append(name));
}

Expression DerVisitor::operator()(Expression const& e)
{
    if (Expression const* known = derivatives_.isWorthRemembering(e) ? derivatives_.find(e) : nullptr)
        return *known;
    return vtf::withStackRoom([&] { return alongChain(e); });
}

// A balance summed in a loop, or a nest of functions, is a chain of operators through their first operands. It is
// walked down to the first link whose derivative is known already, or that is no such link, and differentiated back up
// in a loop, in the order of the recursion that it stands for.
[[gnu::noinline]] Expression DerVisitor::alongChain(Expression const& e)
{
    boost::container::small_vector<Expression const*, 4> links;
    std::optional<Expression> below;
    for (Expression const* at = &e; !below;) {
        if (Expression const* known =
                at != &e && derivatives_.isWorthRemembering(*at) ? derivatives_.find(*at) : nullptr)
            below = *known;
        else if (!isChainLink(*at))
            below = remembered(*at, applyRule(*at));
        else {
            links.push_back(at);
            at = &operands(*at).front();
        }
    }
    for (auto link = links.rbegin(); link != links.rend(); ++link) {
        Expressions derivatives{*std::move(below)};
        for (Expression const& other : operands(**link).subspan(1))
            derivatives.push_back((*this)(other));
        below = remembered(**link, chainRule(**link, derivatives, types));
    }
    return *std::move(below);
}

Expression DerVisitor::remembered(Expression const& e, Expression derivative)
{
    if (derivatives_.isWorthRemembering(e))
        derivatives_.remember(e, derivative);
    return derivative;
}

Expression DerVisitor::applyRule(Expression const& e)
{
    DerVisitor& d = *this;
    switch (e.id()) {
    case Kind::Constant:
    case Kind::Colon:
    case Kind::Eye:
    case Kind::UniformArray: return zerosOfConstant(types(e));
    case Kind::Op: return derOp(d, e);
    case Kind::Accum: return derAccum(d, e);
    case Kind::Conditional:
    case Kind::ArrayConditional: return derConditional(d, e);
    case Kind::Call: return derFunctionCall(d, e);
    // Linear in their first operand.
    case Kind::BlockIndex:
    case Kind::ArrayIndex:
    case Kind::ScalarIndex:
    case Kind::Extract:
    case Kind::Reshape:
    case Kind::Repmat:
    case Kind::ToArray:
    case Kind::Assertion:
    case Kind::Tag: return withFirstOperand(e, d(operands(e).front()));
    case Kind::Concatenate:
    case Kind::Join: return mapOperands(e, d);
    case Kind::Conversion:
        return e.get<Conversion>().target() == type::Id::Real ? d(operands(e).front())
                                                              : zerosOfExpressionType(operands(e).front());
    // Constant between events.
    case Kind::Extrema:
    case Kind::Edge:
    case Kind::Last:
    case Kind::InitialEvent:
    case Kind::Update:
    case Kind::Sample: return zerosOfExpressionType(e);
    case Kind::ValuePath: return dotOrZeros(to_path(e), 1);
    case Kind::Dot: return derDot(d, e.get<Dot>());
    case Kind::StartTime: return real(0);
    case Kind::Time: return real(1);
    case Kind::NamedCall: throwInvalidOperand("a call by name of ", e.get<NamedCall>().callee().text());
    case Kind::Integ: throwInvalidOperand("an integral");
    case Kind::Delay: throwInvalidOperand("a delay");
    case Kind::TransferFunction: throwInvalidOperand("a transfer function");
    case Kind::SubsystemValuePath: throw UnsupportedConstruct("Differentiation of subsystem value not supported");
    case Kind::Der: throw UnsupportedConstruct(" non-lowered Der detected ");
    }
    vtf::invalidVisit();
}

Expression DerVisitor::dotOrZeros(GeneralValuePath const& path, std::size_t level)
{
    Expression const value = to_expression(path);
    Type const type = types(value);
    if (type.isTuple() || (isReal(type) && changesInTime(value)))
        return Dot(path, level);
    return filledWith(0.0, type);
}

Expression DerVisitor::zerosOfExpressionType(Expression const& e)
{
    Type const type = types(e);
    if (type.isTuple())
        throw UnsupportedConstruct("shouldn't get here...");
    return filledWith(0.0, type);
}

bool DerVisitor::varies(Expression const& e)
{
    return isReal(types(e)) && changesInTime(e);
}

/// The oracle would walk the whole of `e` anew at each level of a nest of roots or powers, so it is asked only about
/// the nodes whose level is not just the highest of their operands'.
bool DerVisitor::changesInTime(Expression const& e)
{
    constexpr KindSet passingOn = structuralKinds | KindSet{Kind::Call, Kind::NamedCall, Kind::Assertion, Kind::Tag};
    if (auto const* dot = e.getIf<Dot>(); dot && dot->level() == 0)
        return changesInTime(to_expression(dot->id()));
    if (!passingOn.has(e.id()))
        return variability_(e) > variability::Id::Initial;
    return changing_(
        e, [&] { return std::ranges::any_of(operands(e), [&](Expression const& x) { return changesInTime(x); }); });
}

Expression LowerTimeDerivative::operator()(Expression const& e) const
{
    return DerLowering(*this)(e);
}

} // namespace kx::core
