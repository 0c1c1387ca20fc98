#include "differentiation/Rules.hpp"

#include <kx/core/DerSimplify.hpp>
#include <kx/core/Differentiate.hpp>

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
    case Kind::Conversion: return differentiateNode(ctx, operands(e).front());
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

} // namespace

Derivatives differentiateNode(DifferentiationContext& ctx, Expression const& e)
{
    if (isSumLink(e)) {
        if (endsChainToTheLeft(e))
            return differentiateSumChainToTheLeft(ctx, e);
        if (endsChainToTheRight(e))
            return differentiateSumChainToTheRight(ctx, e);
    }
    if (!hasDerivative(ctx.types(e)) || !e.contains(variableKinds))
        return {};
    if (!mayMeetAgain(e))
        return vtf::withStackRoom([&] { return applyRule(ctx, e); });
    return ctx.memo(e, [&] { return applyRule(ctx, e); });
}

[[gnu::noinline]] Derivatives fromOperands(DifferentiationContext& ctx, Expression const& e,
                                           std::span<Expression const> operands, CombiningRule& rule)
{
    auto const d = mapEach<vtf::SmallVector<Derivatives, 2>>(
        operands, [&](Expression const& x) { return differentiateNode(ctx, x); });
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
    DifferentiationContext ctx(*this);
    Derivatives const derivatives = differentiateNode(ctx, e);
    // What is remembered of the nodes below may be as large as the result, and is done with.
    ctx.memo = NodeMemo<Derivatives>();
    DerivativeMap result;
    result.reserve(derivatives.size());
    for (auto const& [variable, derivative] : derivatives)
        result.emplace(*variable.key, fold(derivative, e, *variable.key, ctx.types));
    return result;
}

void Differentiate::simplifyDerivatives(DerivativeMap& derivatives) const
{
    DerSimplify const simplify(et_);
    for (auto& [variable, derivative] : derivatives)
        derivative = simplify(derivative);
}

void Differentiate::vars(boost::unordered_set<Var> const& selection)
{
    validateVariables(selection);
    vars_ = selection;
}

void Differentiate::validateVariables(boost::unordered_set<Var> const& selection) const
{
    Var const* tuple = nullptr;
    for (Var const& v : selection) {
        if (is_compound_type(varType(et_, v)))
            tuple = &v;
    }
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
