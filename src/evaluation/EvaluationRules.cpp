#include "common/Literals.hpp"
#include "common/Traversal.hpp"
#include "evaluation/ConstantRoutines.hpp"
#include "evaluation/EvaluateImpl.hpp"
#include "typing/Parameters.hpp"

#include <lang/core/Arithmetic.hpp>
#include <lang/core/Indexable.hpp>

#include <cmath>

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

/// Whether `realOp` knows the operator for this many real scalars.
bool isRealOp(op::Id id, std::size_t count)
{
    switch (id) {
    case op::Id::Uplus:
    case op::Id::Uminus:
    case op::Id::Inv:
    case op::Id::Sqrt:
    case op::Id::Exp:
    case op::Id::Log:
    case op::Id::Sin:
    case op::Id::Cos:
    case op::Id::Tan:
    case op::Id::Sinh:
    case op::Id::Cosh:
    case op::Id::Tanh: return count == 1;
    case op::Id::Plus:
    case op::Id::Minus:
    case op::Id::Times:
    case op::Id::Divide:
    case op::Id::Power: return count == 2;
    default: return false;
    }
}

/// What `lang::core::apply` gives for real scalars, without the constants around them.
double realOp(op::Id id, double a, double b)
{
    switch (id) {
    case op::Id::Uplus: return a;
    case op::Id::Uminus: return -a;
    case op::Id::Inv: return 1 / a;
    case op::Id::Sqrt: return std::sqrt(a);
    case op::Id::Exp: return std::exp(a);
    case op::Id::Log: return std::log(a);
    case op::Id::Sin: return std::sin(a);
    case op::Id::Cos: return std::cos(a);
    case op::Id::Tan: return std::tan(a);
    case op::Id::Sinh: return std::sinh(a);
    case op::Id::Cosh: return std::cosh(a);
    case op::Id::Tanh: return std::tanh(a);
    case op::Id::Plus: return a + b;
    case op::Id::Minus: return a - b;
    case op::Id::Times: return a * b;
    case op::Id::Divide: return a / b;
    case op::Id::Power: return std::pow(a, b);
    default: vtf::invalidVisit();
    }
}

Constant timeValue(boost::optional<double> const& value, std::string_view ifMissing)
{
    if (!value)
        throw CannotEvaluateExpression(ifMissing);
    return *value;
}

} // namespace

/// The symbol hook of a level that was never set.
SymbolEvalFcn const noSymbolFcn;

// Not `symbolFcn(0)`, which is the parameters of a function while its body is evaluated. Level 0 comes first.
EvaluateImpl::EvaluateImpl(ExpressionEvaluator const& evaluator)
    : evaluator_(evaluator), symbolFcn0_(!evaluator.symbolFcns_.empty() && evaluator.symbolFcns_.begin()->first == 0
                                             ? evaluator.symbolFcns_.begin()->second
                                             : noSymbolFcn)
{
}

/// The kinds that a real scalar may be computed from without its box.
constexpr KindSet notReal = {Kind::Colon,
                             Kind::Eye,
                             Kind::UniformArray,
                             Kind::Accum,
                             Kind::Extrema,
                             Kind::Conditional,
                             Kind::ArrayConditional,
                             Kind::BlockIndex,
                             Kind::ArrayIndex,
                             Kind::ScalarIndex,
                             Kind::Extract,
                             Kind::Concatenate,
                             Kind::Join,
                             Kind::Call,
                             Kind::Reshape,
                             Kind::Repmat,
                             Kind::Conversion,
                             Kind::ToArray,
                             Kind::Assertion,
                             Kind::NamedCall,
                             Kind::Der,
                             Kind::Integ,
                             Kind::Delay,
                             Kind::TransferFunction,
                             Kind::Edge,
                             Kind::Last,
                             Kind::InitialEvent,
                             Kind::Update,
                             Kind::Sample,
                             Kind::SubsystemValuePath,
                             Kind::StartTime,
                             Kind::Time,
                             Kind::Dot};

/// While it lives, the tree being evaluated is not tried as real scalars.
class EvaluateImpl::RealsLater {
public:
    explicit RealsLater(EvaluateImpl& impl) : flag_(impl.realsFirst_), outer_(std::exchange(flag_, false)) {}
    RealsLater(RealsLater const&) = delete;
    RealsLater& operator=(RealsLater const&) = delete;
    ~RealsLater() { flag_ = outer_; }

private:
    bool& flag_;
    bool outer_;
};

/// While it lives, the parameters of a function are the evaluator's symbol hook of level 0, and values stand for a
/// binding of their own.
class EvaluateImpl::ParameterScope {
public:
    ParameterScope(EvaluateImpl& impl, FunctionEvalContext context)
        : hook_(impl.evaluator_.parameters_),
          outer_(std::exchange(hook_, std::make_shared<SymbolEvalFcn const>(std::move(context)))),
          binding_(impl.binding_), outerBinding_(std::exchange(binding_, ++impl.bindings_))
    {
    }
    ParameterScope(ParameterScope const&) = delete;
    ParameterScope& operator=(ParameterScope const&) = delete;
    ~ParameterScope()
    {
        hook_ = std::move(outer_);
        binding_ = outerBinding_;
    }

private:
    std::shared_ptr<SymbolEvalFcn const>& hook_;
    std::shared_ptr<SymbolEvalFcn const> outer_;
    std::uint64_t& binding_;
    std::uint64_t outerBinding_;
};

Constant EvaluateImpl::evaluateNode(Expression const& e)
{
    if (e.id() == Kind::ValuePath)
        return evaluateLeaf(e);
    if (realsFirst_ && !e.contains(notReal)) {
        double real = 0;
        if (realValue(e, real))
            return real;
        // Another value turned up. Whatever was asked on the way is remembered, so nothing is asked twice, and the
        // tree is not tried again, so a long chain is not either.
        RealsLater const later(*this);
        return evaluateNode(e);
    }
    if (e.isShared() && memo_.isWorthRemembering(e))
        return memo_(
            e, [&] { return applyRule(e); }, binding_);
    // Nothing else will ask for this value, and it may be a large array.
    return vtf::withStackRoom([&] { return applyRule(e); });
}

/// The value of a tree of the kinds that `notReal` leaves out, as a real scalar, in the order of `evaluateNode`. False
/// where a value of another type turns up.
bool EvaluateImpl::realValue(Expression const& e, double& value)
{
    if (e.id() == Kind::Op && (!e.isShared() || !memo_.isWorthRemembering(e)))
        return realOpValue(e, value);
    switch (e.id()) {
    case Kind::Constant:
        if (double const* real = e.get<Constant>().getIf<double>()) {
            value = *real;
            return true;
        }
        return false;
    case Kind::ValuePath: {
        if (std::optional<double> const real = symbols_.findReal(e, binding_)) {
            value = *real;
            return true;
        }
        if (Constant const* known = symbols_.findOther(e, binding_)) {
            double const* real = known->getIf<double>();
            if (real)
                value = *real;
            return real != nullptr;
        }
        Constant const answer = askAndRemember(e);
        double const* real = answer.getIf<double>();
        if (real)
            value = *real;
        return real != nullptr;
    }
    case Kind::Tag: return realValue(e.get<Tag>().in(), value);
    default: break;
    }
    if (Constant const* known = memo_.find(e, binding_)) {
        double const* real = known->getIf<double>();
        if (real)
            value = *real;
        return real != nullptr;
    }
    if (!realOpValue(e, value))
        return false;
    memo_.remember(e, value, binding_);
    return true;
}

bool EvaluateImpl::realOpValue(Expression const& e, double& value)
{
    return vtf::withStackRoom([&] { return realOperandsValue(e, value); });
}

bool EvaluateImpl::realOperandsValue(Expression const& e, double& value)
{
    auto const& node = e.get<Op>();
    std::span<Expression const> const list = node.operands();
    if (isRealOp(node.id(), list.size())) {
        double a = 0;
        double b = 0;
        if (!realValue(list[0], a) || (list.size() == 2 && !realValue(list[1], b)))
            return false;
        value = realOp(node.id(), a, b);
        return true;
    }
    Constants values;
    for (Expression const& x : list) {
        double real = 0;
        if (!realValue(x, real))
            return false;
        values.push_back(real);
    }
    Constant const result = apply(node.id(), values, true);
    double const* real = result.getIf<double>();
    if (real)
        value = *real;
    return real != nullptr;
}

/// Decides which operands are evaluated, and in which order.
Constant EvaluateImpl::applyRule(Expression const& e)
{
    switch (e.id()) {
    case Kind::Constant: return literalValue(given(e));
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
    case Kind::NamedCall: return extract(evaluator_.functionFcn(), e.get<NamedCall>().callee(), values);
    default: vtf::invalidVisit();
    }
}

[[gnu::noinline]] Constant EvaluateImpl::evaluateSelection(Expression const& e)
{
    return selectFromConstant(e, [&](Expression const& x) { return evaluateNode(x); });
}

Constant EvaluateImpl::evaluateCall(Function const& function, Constants const& arguments)
{
    ParameterScope const scope(*this, {bindParameters(function, arguments)});
    return evaluateNode(function.value());
}

[[gnu::noinline]] Constant EvaluateImpl::evaluateLeaf(Expression const& e)
{
    if (e.id() == Kind::StartTime)
        return timeValue(evaluator_.startTime(), "the start time, which is not set");
    if (e.id() == Kind::Time)
        return timeValue(evaluator_.time(), "the time, which is not set");

    if (std::optional<double> const real = symbols_.findReal(e, binding_))
        return *real;
    if (Constant const* known = symbols_.findOther(e, binding_))
        return *known;
    return askAndRemember(e);
}

Constant EvaluateImpl::askAndRemember(Expression const& e)
{
    Constant value = askHook(e);
    symbols_.remember(e, value, binding_);
    return value;
}

Constant EvaluateImpl::askHook(Expression const& e) const
{
    if (auto const* path = e.getIf<ValuePath>()) {
        if (!evaluator_.recursiveSymbolFcnIsDefault_) {
            if (boost::optional<Constant> value = evaluator_.recursiveSymbolFcn()(*path, evaluator_))
                return *std::move(value);
        }
        return extract(evaluator_.parameters_ ? *evaluator_.parameters_ : symbolFcn0_, *path);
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
