#include "common/Chains.hpp"
#include "differentiation/Rules.hpp"

#include <kx/core/DerSimplify.hpp>
#include <kx/core/Differentiate.hpp>
#include <vtf/Stack.hpp>

#include <cassert>

namespace kx::core {
namespace {

Derivatives applyRule(DifferentiationContext& ctx, Expression const& e)
{
    switch (e.id()) {
    case Kind::Op: return differentiateOp(ctx, e);
    case Kind::Accum: return differentiateAccum(ctx, e.get<Accum>());
    case Kind::Conditional: return fromOperands(ctx, e, operands(e).subspan(1), differentiateConditional);
    case Kind::ArrayConditional: return fromOperands(ctx, e, operands(e).subspan(1), differentiateArrayConditional);
    case Kind::BlockIndex: return differentiateBlockIndex(ctx, e.get<BlockIndex>());
    case Kind::ArrayIndex: return differentiateArrayIndex(ctx, e.get<ArrayIndex>());
    case Kind::ScalarIndex: return differentiateScalarIndex(ctx, e.get<ScalarIndex>());
    case Kind::Concatenate: return fromOperands(ctx, e, operands(e), differentiateConcatenate);
    case Kind::Join: return fromOperands(ctx, e, operands(e), differentiateJoin);
    case Kind::Call: return differentiateCall(ctx, e);
    case Kind::Repmat: return differentiateRepmat(ctx, e.get<Repmat>());
    case Kind::ToArray: return differentiateToArray(ctx, e.get<ToArray>());
    case Kind::Extract:
    case Kind::Assertion:
    case Kind::Tag: return differentiateWrapper(ctx, e);
    // Matrix form knows no extents, and only a conversion to real comes this far.
    case Kind::Reshape:
    case Kind::Conversion: return differentiateFirst(ctx, operands(e).front());
    case Kind::ValuePath:
    case Kind::SubsystemValuePath:
    case Kind::Dot: return differentiateVariable(ctx, e);
    case Kind::Time: return differentiateTime(ctx);
    case Kind::Constant:
    case Kind::Colon:
    case Kind::Eye:
    case Kind::UniformArray:
    case Kind::Extrema:
    case Kind::NamedCall:
    case Kind::Der:
    case Kind::Integ:
    case Kind::Delay:
    case Kind::TransferFunction:
    case Kind::Edge:
    case Kind::Last:
    case Kind::InitialEvent:
    case Kind::Update:
    case Kind::Sample:
    case Kind::StartTime: return {};
    }
    vtf::invalidVisit();
}

Expression fold(Expression const& derivative, Expression const& e, Var const& v, TypeMemo& types)
{
    switch (types(derivative).id()) {
    case Type::Id::Scalar: return derivative;
    case Type::Id::Array: return Reshape(derivative, derivativeSize(types(e), varType(types.shared(), v)));
    case Type::Id::Tuple:
        return vtf::withStackRoom([&] {
            Expressions elements;
            for (Expression const& element : derivative.get<Join>().operands())
                elements.push_back(fold(element, Extract(e, elements.size()), v, types));
            return Expression(Join(std::move(elements)));
        });
    }
    vtf::invalidVisit();
}

/// Whether the recursion remembers the derivatives of `e`.
[[gnu::always_inline]] inline bool isRemembered(DifferentiationContext const& ctx, Expression const& e)
{
    return mayMeetAgain(e) && ctx.memo.isWorthRemembering(e);
}

} // namespace

/// `differentiateNode(ctx, e)` for a link of a chain through first operands. The chain is walked down, with the
/// questions that the recursion asks of each link before it goes on to the next, to a node that is no link, or whose
/// derivatives are known, and the rules of the links are applied back up from there.
[[gnu::noinline]] Derivatives differentiateChain(DifferentiationContext& ctx, Expression const& e)
{
    return walkChain(
        e,
        [&](Expression const& node, bool) -> std::optional<Derivatives> {
            if (!isFirstOperandLink(node) ||
                (isSumLink(node) && (endsChainToTheLeft(node) || endsChainToTheRight(node))))
                return differentiateNode(ctx, node);
            if (hasNone(ctx, node))
                return Derivatives();
            if (Derivatives const* known = isRemembered(ctx, node) ? ctx.memo.find(node) : nullptr)
                return *known;
            return std::nullopt;
        },
        [&](Expression const& link, Derivatives below) {
            ctx.handed = std::move(below);
            ctx.handedFor = &operands(link).front();
            Derivatives result = applyRule(ctx, link);
            assert(!ctx.handedFor && "the rule of a chain link differentiates its first operand first");
            if (isRemembered(ctx, link))
                ctx.memo.remember(link, result);
            return result;
        });
}

Derivatives differentiateNode(DifferentiationContext& ctx, Expression const& e)
{
    if (isSumLink(e)) {
        if (endsChainToTheLeft(e))
            return differentiateSumChainToTheLeft(ctx, e);
        if (endsChainToTheRight(e))
            return differentiateSumChainToTheRight(ctx, e);
    }
    if (hasNone(ctx, e))
        return {};
    if (!mayMeetAgain(e))
        return vtf::withStackRoom([&] { return applyRule(ctx, e); });
    return ctx.memo(e, [&] { return applyRule(ctx, e); });
}

[[gnu::noinline]] Derivatives fromOperands(DifferentiationContext& ctx, Expression const& e,
                                           std::span<Expression const> operands, CombiningRule& rule)
{
    auto const d = mapEach<vtf::SmallVector<Derivatives, 2>>(operands, [&](Expression const& x) {
        return &x == operands.data() ? differentiateFirst(ctx, x) : differentiateNode(ctx, x);
    });
    return std::ranges::all_of(d, &Derivatives::empty) ? Derivatives() : rule(ctx, e, d);
}

DerivativeMap default_IdDifferentiator(Differentiate const&, ValuePath const&)
{
    return {};
}

DerivativeMap Differentiate::default_SubsystemIdDifferentiator(Differentiate const&, SubsystemValuePath const&)
{
    return {};
}

Differentiate::Differentiate()
    : idDifferentiator_(default_IdDifferentiator), subsystemIdDifferentiator_(default_SubsystemIdDifferentiator)
{
}

DerivativeMap Differentiate::operator()(Expression const& e) const
{
    return vtf::withStackRoom([&] {
        DifferentiationContext ctx(*this);
        // Typed whole before any rule runs, since the walk of a chain of sums types its links in another order than
        // typing does: so an ill-typed expression raises what typing raises, and the type hooks are asked in the order
        // of typing.
        if (!hasDerivative(ctx.types(e)))
            return DerivativeMap();
        Derivatives const derivatives = differentiateNode(ctx, e);
        // What is remembered of the nodes below may be as large as the result, and is done with.
        ctx.memo = NodeMemo<Derivatives>();
        DerivativeMap result;
        result.reserve(derivatives.size());
        for (auto const& [variable, derivative] : derivatives)
            result.emplace(*variable.key, fold(derivative, e, *variable.key, ctx.types));
        return result;
    });
}

void Differentiate::simplifyDerivatives(DerivativeMap& derivatives) const
{
    vtf::withStackRoom([&] {
        DerSimplify const simplify(et_);
        for (auto& [variable, derivative] : derivatives)
            derivative = simplify(derivative);
    });
}

void Differentiate::vars(boost::unordered_set<Var> const& selection)
{
    validateVariables(selection);
    vars_ = selection;
}

void Differentiate::validateVariables(boost::unordered_set<Var> const& selection) const
{
    Var const* tuple = nullptr;
    vtf::withStackRoom([&] {
        for (Var const& v : selection) {
            if (is_compound_type(varType(et_, v)))
                tuple = &v;
        }
    });
    if (tuple)
        throw DifferentiationWrtTuple("the tuple " + to_string(*tuple));
}

ArraySize Differentiate::foldedSize(Expression const& e, Var const& v) const
{
    Type const value = et_(e);
    return derivativeSize(value, varType(et_, v));
}

void Differentiate::foldDerivativeExpression(Expression& derivative, Expression const& e, Var const& v) const
{
    TypeMemo types(et_);
    derivative = fold(derivative, e, v, types);
}

} // namespace kx::core
