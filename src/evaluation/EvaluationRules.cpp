#include "common/Literals.hpp"
#include "common/Traversal.hpp"
#include "evaluation/ConstantRoutines.hpp"
#include "evaluation/EvaluateImpl.hpp"
#include "typing/Parameters.hpp"

#include <lang/core/Arithmetic.hpp>
#include <lang/core/Indexable.hpp>

namespace kx::core {
namespace {

namespace indexable = lang::core::indexable;
using CannotEvaluateExpression = ExpressionEvaluator::CannotEvaluateExpression;

/// The symbol hook inside a function's body.
struct FunctionEvalContext {
    ParameterBindings<Constant> arguments;

    boost::optional<Constant> operator()(ValuePath const& path) const
    {
        auto const argument = arguments.find(path);
        if (argument == arguments.end())
            return boost::none;
        return argument->second;
    }
};

Constant timeValue(boost::optional<double> const& value, std::string_view ifMissing)
{
    if (!value)
        throw CannotEvaluateExpression(ifMissing);
    return *value;
}

} // namespace

/// While it lives, the parameters of a function are the evaluator's symbol hook of level 0.
class EvaluateImpl::ParameterScope {
public:
    ParameterScope(ExpressionEvaluator const& evaluator, FunctionEvalContext context)
        : hook_(evaluator.parameters_),
          outer_(std::exchange(hook_, std::make_shared<SymbolEvalFcn const>(std::move(context))))
    {
    }
    ParameterScope(ParameterScope const&) = delete;
    ParameterScope& operator=(ParameterScope const&) = delete;
    ~ParameterScope() { hook_ = std::move(outer_); }

private:
    std::shared_ptr<SymbolEvalFcn const>& hook_;
    std::shared_ptr<SymbolEvalFcn const> outer_;
};

Constant EvaluateImpl::evaluateNode(Expression const& e)
{
    if (e.id() == Kind::ValuePath)
        return evaluateLeaf(e);
    if (e.isShared())
        return memo_(e, [&] { return applyRule(e); });
    // Nothing else will ask for this value, and it may be a large array.
    vtf::requireStackRoom();
    return applyRule(e);
}

/// Decides which operands are evaluated, and in which order.
Constant EvaluateImpl::applyRule(Expression const& e)
{
    switch (e.id()) {
    case Kind::Constant:
    case Kind::Colon:
    case Kind::Eye:
    case Kind::UniformArray: return literalValue(e);
    case Kind::Op: return evaluateOp(e.get<Op>());
    case Kind::Accum:
    case Kind::Extrema:
    case Kind::ArrayConditional:
    case Kind::Extract:
    case Kind::Concatenate:
    case Kind::Join:
    case Kind::Call:
    case Kind::Reshape:
    case Kind::Repmat:
    case Kind::Conversion:
    case Kind::ToArray:
    case Kind::NamedCall:
        return combine(e, mapEach<Constants>(operands(e), [&](Expression const& x) { return evaluateNode(x); }));
    case Kind::Conditional: {
        auto const& choice = e.get<Conditional>();
        bool const taken = evaluateNode(choice.condition()).get<bool>();
        return evaluateNode(taken ? choice.whenTrue() : choice.whenFalse());
    }
    case Kind::BlockIndex:
    case Kind::ArrayIndex:
    case Kind::ScalarIndex: return evaluateSelection(e);
    case Kind::Assertion:
        processAsserts(e.get<Assertion>().asserts(), false);
        return evaluateNode(e.get<Assertion>().expression());
    case Kind::Tag: return evaluateNode(e.get<Tag>().in());
    case Kind::Der:
    case Kind::Integ:
    case Kind::Delay:
    case Kind::TransferFunction:
    case Kind::Edge:
    case Kind::Last:
    case Kind::InitialEvent:
    case Kind::Update:
    case Kind::Sample: throw CannotEvaluateExpression();
    case Kind::ValuePath:
    case Kind::SubsystemValuePath:
    case Kind::StartTime:
    case Kind::Time:
    case Kind::Dot: return evaluateLeaf(e);
    }
    vtf::invalidVisit();
}

Constant EvaluateImpl::evaluateOp(Op const& node)
{
    return combineEach(
        node.operands(), [&](Expression const& x) { return evaluateNode(x); },
        [&](std::span<Constant const> values) { return apply(node.id(), values, true); });
}

/// The value of a node from the values of all its operands.
[[gnu::noinline]] Constant EvaluateImpl::combine(Expression const& e, Constants const& values)
{
    switch (e.id()) {
    case Kind::Accum: return apply(e.get<Accum>().id(), e.get<Accum>().dim(), values[0]);
    case Kind::Extrema: return apply(e.get<Extrema>().id(), e.get<Extrema>().dim(), values[0]);
    case Kind::ArrayConditional: return array_conditional(values[0], values[1], values[2]);
    case Kind::Extract: return extract(values[0], e.get<Extract>().index());
    case Kind::Concatenate: return concatenateConstants(e.get<Concatenate>().dim(), values);
    case Kind::Join: return lang::core::Tuple(values);
    case Kind::Call: return evaluateCall(e.get<Call>().callee(), values);
    case Kind::Reshape: return indexable::Reshape(values[0], e.get<Reshape>().size());
    case Kind::Repmat: return indexable::Repmat(values[0], e.get<Repmat>().factors());
    case Kind::Conversion: return convert(e.get<Conversion>().target(), values[0]);
    case Kind::ToArray: return to_array(values[0]);
    case Kind::NamedCall:
        memo_.sideEffect();
        return extract(evaluator_.functionFcn(), e.get<NamedCall>().callee(), values);
    default: vtf::invalidVisit();
    }
}

[[gnu::noinline]] Constant EvaluateImpl::evaluateSelection(Expression const& e)
{
    return selectFromConstant(e, [&](Expression const& x) { return evaluateNode(x); });
}

Constant EvaluateImpl::evaluateCall(Function const& function, Constants const& arguments)
{
    ParameterScope const scope(evaluator_, {bindParameters(function, arguments)});
    return evaluateNode(function.value());
}

[[gnu::noinline]] Constant EvaluateImpl::evaluateLeaf(Expression const& e)
{
    if (e.id() == Kind::StartTime)
        return timeValue(evaluator_.startTime(), "the start time, which is not set");
    if (e.id() == Kind::Time)
        return timeValue(evaluator_.time(), "the time, which is not set");

    memo_.sideEffect();
    if (auto const* path = e.getIf<ValuePath>()) {
        if (boost::optional<Constant> value = evaluator_.recursiveSymbolFcn()(*path, evaluator_))
            return *std::move(value);
        return extract(evaluator_.symbolFcn(0), *path);
    }
    if (auto const* dot = e.getIf<Dot>())
        return symbolValue(dot->id(), dot->level());
    return symbolValue(e.get<SubsystemValuePath>(), 0);
}

Constant EvaluateImpl::symbolValue(GeneralValuePath const& path, std::size_t level) const
{
    if (auto const* plain = std::get_if<ValuePath>(&path.value()))
        return extract(evaluator_.symbolFcn(level), *plain);
    return extract(evaluator_.subsystemSymbolFcn(level), std::get<SubsystemValuePath>(path.value()));
}

} // namespace kx::core
