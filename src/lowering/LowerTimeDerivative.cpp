#include "common/Chains.hpp"
#include "common/Levels.hpp"
#include "lowering/DerVisitor.hpp"
#include "lowering/RewriteChain.hpp"
#include "typing/TypeRules.hpp"

#include <kx/core/LowerTimeDerivative.hpp>
#include <kx/expr/Utilities.hpp>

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
        return rewriteLink(
            *this, memo(), e, [](Expression const& node) { return !changes.has(node.id()); }, AsRebuilt(),
            NoSideEffects());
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
// in a loop, with the questions and in the order of the recursion that it stands for.
[[gnu::noinline]] Expression DerVisitor::alongChain(Expression const& e)
{
    return walkChain(
        e,
        [&](Expression const& at, bool isTop) -> std::optional<Expression> {
            if (Expression const* known =
                    !isTop && derivatives_.isWorthRemembering(at) ? derivatives_.find(at) : nullptr)
                return *known;
            if (isChainLink(at))
                return std::nullopt;
            if (std::optional<Expression> derivative = unlessLink(at))
                return remembered(at, *std::move(derivative));
            return std::nullopt;
        },
        [&](Expression const& link, Expression below) {
            return remembered(link, link.id() == Kind::Op ? derLink(*this, link, std::move(below))
                                                          : linearLink(link, std::move(below)));
        });
}

Expression DerVisitor::remembered(Expression const& e, Expression derivative)
{
    if (derivatives_.isWorthRemembering(e))
        derivatives_.remember(e, derivative);
    return derivative;
}

std::optional<Expression> DerVisitor::unlessLink(Expression const& e)
{
    DerVisitor& d = *this;
    switch (e.id()) {
    case Kind::Constant:
    case Kind::Colon:
    case Kind::Eye:
    case Kind::UniformArray: return zerosOfConstant(types(e));
    case Kind::Op: return derOpUnlessLink(d, e);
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
    case Kind::Tag: return std::nullopt;
    case Kind::Concatenate:
    case Kind::Join: return mapOperands(e, d);
    case Kind::Conversion:
        if (e.get<Conversion>().target() == type::Id::Real)
            return std::nullopt;
        return zerosOfExpressionType(operands(e).front());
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

/// A node other than an operator that is linear in its first operand, from the derivative of that operand.
Expression DerVisitor::linearLink(Expression const& e, Expression below)
{
    // A conversion to real goes; every other node stays, over the derivative.
    if (e.id() == Kind::Conversion)
        return below;
    return withFirstOperand(e, std::move(below));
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

namespace {

/// The nodes whose level is just the highest of their operands'.
constexpr KindSet passingOn = structuralKinds | KindSet{Kind::Call, Kind::NamedCall, Kind::Assertion, Kind::Tag};

bool isLevelZeroDot(Expression const& e)
{
    auto const* dot = e.getIf<Dot>();
    return dot && dot->level() == 0;
}

} // namespace

/// The oracle would walk the whole of `e` anew at each level of a nest of roots or powers, so it is asked only about
/// the nodes whose level is not just the highest of their operands'.
bool DerVisitor::changesInTime(Expression const& e)
{
    if (isLevelZeroDot(e))
        return changesInTime(to_expression(e.get<Dot>().id()));
    if (!passingOn.has(e.id()))
        return variability_(e) > variability::Id::Initial;
    return vtf::withStackRoom([&] { return changingAlongChain(e); });
}

// A nest of operators is a chain through first operands, walked in a loop: a link changes if the one below it does, or
// else if one of its other operands does, asked in their order.
[[gnu::noinline]] bool DerVisitor::changingAlongChain(Expression const& e)
{
    auto const remembered = [&](Expression const& node, bool changing) {
        if (changing_.isWorthRemembering(node))
            changing_.remember(node, changing);
        return changing;
    };
    return walkChain(
        e,
        [&](Expression const& at, bool isTop) -> std::optional<bool> {
            if (!isTop && (isLevelZeroDot(at) || !passingOn.has(at.id())))
                return changesInTime(at);
            if (bool const* known = changing_.isWorthRemembering(at) ? changing_.find(at) : nullptr)
                return *known;
            if (operands(at).empty())
                return remembered(at, false);
            return std::nullopt;
        },
        [&](Expression const& link, bool below) {
            return remembered(link, below || std::ranges::any_of(operands(link).subspan(1), [&](Expression const& x) {
                                        return changesInTime(x);
                                    }));
        });
}

Expression LowerTimeDerivative::operator()(Expression const& e) const
{
    return DerLowering(*this)(e);
}

} // namespace kx::core
