#include "common/Chains.hpp"
#include "common/Literals.hpp"
#include "common/Traversal.hpp"
#include "evaluation/ConstantRoutines.hpp"
#include "evaluation/EvaluateImpl.hpp"
#include "typing/Parameters.hpp"

#include <lang/core/Arithmetic.hpp>
#include <lang/core/Indexable.hpp>

#include <array>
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

/// What `lang::core::apply` gives for one or two real scalars, without the constants around them, if it is real and
/// `realOp` knows it.
bool realOp(op::Id id, std::size_t count, double a, double b, double& value)
{
    bool const unary = count == 1;
    switch (id) {
    case op::Id::Uplus: value = a; return unary;
    case op::Id::Uminus: value = -a; return unary;
    case op::Id::Inv: value = 1 / a; return unary;
    case op::Id::Sqrt: value = std::sqrt(a); return unary;
    case op::Id::Exp: value = std::exp(a); return unary;
    case op::Id::Log: value = std::log(a); return unary;
    case op::Id::Sin: value = std::sin(a); return unary;
    case op::Id::Cos: value = std::cos(a); return unary;
    case op::Id::Tan: value = std::tan(a); return unary;
    case op::Id::Sinh: value = std::sinh(a); return unary;
    case op::Id::Cosh: value = std::cosh(a); return unary;
    case op::Id::Tanh: value = std::tanh(a); return unary;
    case op::Id::Plus: value = a + b; return !unary;
    case op::Id::Minus: value = a - b; return !unary;
    case op::Id::Times: value = a * b; return !unary;
    case op::Id::Divide: value = a / b; return !unary;
    case op::Id::Power: value = std::pow(a, b); return !unary;
    default: return false;
    }
}

/// Whether `result` is a real scalar, and then its number.
bool realOf(Constant const& result, double& value)
{
    double const* real = result.getIf<double>();
    if (real)
        value = *real;
    return real != nullptr;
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

/// The kinds whose rule evaluates the first operand before anything else, and so may be links of a chain.
constexpr KindSet firstOperandFirst = {
    Kind::Op,         Kind::Tag,         Kind::Accum,    Kind::Extrema, Kind::Conditional, Kind::ArrayConditional,
    Kind::Extract,    Kind::Concatenate, Kind::Join,     Kind::Call,    Kind::Reshape,     Kind::Repmat,
    Kind::Conversion, Kind::ToArray,     Kind::NamedCall};

/// `e`, or the node below its tags, which are transparent.
Expression const& untagged(Expression const& e)
{
    Expression const* at = &e;
    while (at->id() == Kind::Tag)
        at = &at->get<Tag>().in();
    return *at;
}

/// The value of a tree of the kinds that `notReal` leaves out, as a real scalar, in the order of `evaluateNode`. False
/// where a value of another type turns up. `linksLeft` is how many more links of a chain through first operands the
/// recursion takes before it walks the rest.
bool EvaluateImpl::realValue(Expression const& e, double& value, std::size_t linksLeft)
{
    Expression const& at = untagged(e);
    switch (at.id()) {
    case Kind::Op:
        if (linksLeft == 0) [[unlikely]]
            return realChainValue(at, value);
        if (at.isShared() && memo_.isWorthRemembering(at))
            return rememberedRealValue(at, value, linksLeft);
        return vtf::withStackRoom([&, linksLeft] { return realOpValue(at, value, linksLeft); });
    case Kind::Constant: return realOf(at.get<Constant>(), value);
    case Kind::ValuePath: return realSymbolValue(at, value);
    default: return false;
    }
}

Constant EvaluateImpl::evaluateNode(Expression const& e)
{
    if (handedOver_) [[unlikely]]
        return std::move(*std::exchange(handedOver_, nullptr));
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
    if (isLink(e) && isLink(operands(e).front()))
        return evaluateChain(e);
    if (e.isShared() && memo_.isWorthRemembering(e))
        return memo_(
            e, [&] { return applyRule(e); }, binding_);
    // Nothing else will ask for this value, and it may be a large array.
    return vtf::withStackRoom([&] { return applyRule(e); });
}

/// This is where most evaluations spend their time. It takes in what it calls, so that a level of the recursion is one
/// frame, and what is rare stays out of line, so that the frame is small.
[[gnu::flatten]] bool EvaluateImpl::realOpValue(Expression const& e, double& value, std::size_t linksLeft)
{
    std::span<Expression const> const list = operands(e);
    if (list.size() > 2)
        return realApply(e, value, linksLeft);
    double first = 0;
    return realValue(list[0], first, linksLeft - 1) && realPairValue(e, list, first, value);
}

/// The rest of `realOpValue` for an operator of one or two operands, `list`, the first of which has the value `first`.
bool EvaluateImpl::realPairValue(Expression const& e, std::span<Expression const> list, double first, double& value)
{
    double second = 0;
    if (list.size() == 2 && !realValue(list[1], second))
        return false;
    op::Id const id = e.get<Op>().id();
    return realOp(id, list.size(), first, second, value) || realApply(id, list.size(), first, second, value);
}

/// What `realOp` does not know, such as a comparison, which gives no real number.
[[gnu::noinline]] bool EvaluateImpl::realApply(op::Id id, std::size_t count, double a, double b, double& value)
{
    std::array<Constant, 2> const values{a, b};
    return realOf(apply(id, std::span(values).first(count), true), value);
}

[[gnu::noinline]] bool EvaluateImpl::realApply(Expression const& e, double& value, std::size_t linksLeft)
{
    double first = 0;
    return realValue(operands(e).front(), first, linksLeft - 1) && realApplyRest(e, first, value);
}

/// The rest of `realApply` for an operator of more operands, whose first has the value `first`.
[[gnu::noinline]] bool EvaluateImpl::realApplyRest(Expression const& e, double first, double& value)
{
    Constants values{first};
    for (Expression const& x : operands(e).subspan(1)) {
        double real = 0;
        if (!realValue(x, real))
            return false;
        values.push_back(real);
    }
    return realOf(apply(e.get<Op>().id(), values, true), value);
}

[[gnu::noinline]] bool EvaluateImpl::rememberedRealValue(Expression const& e, double& value, std::size_t linksLeft)
{
    if (Constant const* known = memo_.find(e, binding_))
        return realOf(*known, value);
    if (!vtf::withStackRoom([&] { return realOpValue(e, value, linksLeft); }))
        return false;
    memo_.remember(e, value, binding_);
    return true;
}

/// `realValue` of an operator deep down a chain through first operands: the rest of the chain is walked in a loop, with
/// the questions of the recursion in its order. Every operator is a link, unless its value is remembered.
[[gnu::noinline]] bool EvaluateImpl::realChainValue(Expression const& e, double& value)
{
    // No number where a value of another type turned up.
    using Real = std::optional<double>;
    auto const remembers = [&](Expression const& node) { return node.isShared() && memo_.isWorthRemembering(node); };
    auto const ends = [&](Expression const& node, bool) -> std::optional<Real> {
        if (node.id() == Kind::Op) {
            Constant const* known = remembers(node) ? memo_.find(node, binding_) : nullptr;
            if (!known)
                return std::nullopt;
            double const* number = known->getIf<double>();
            return number ? Real(*number) : Real();
        }
        double number = 0;
        bool const isReal = realValue(node, number);
        return isReal ? Real(number) : Real();
    };
    auto const link = [&](Expression const& node, Real below) {
        double number = 0;
        bool const isReal = below && (operands(node).size() > 2 ? realApplyRest(node, *below, number)
                                                                : realPairValue(node, operands(node), *below, number));
        if (!isReal)
            return Real();
        if (remembers(node))
            memo_.remember(node, number, binding_);
        return Real(number);
    };
    auto const next = [](Expression const& node) -> Expression const& { return untagged(operands(node).front()); };
    Real const result = vtf::withStackRoom([&] { return walkChain(e, ends, link, next); });
    value = result.value_or(0);
    return result.has_value();
}

/// Whether the rule of `e` evaluates its first operand before anything else, and not as a real scalar.
bool EvaluateImpl::isLink(Expression const& e) const
{
    return firstOperandFirst.has(e.id()) && !operands(e).empty() && !(realsFirst_ && !e.contains(notReal));
}

/// `evaluateNode` of a link whose first operand is a link too. The chain is walked in a loop, with the questions of the
/// recursion in its order, and each link's rule takes the value of its first operand handed over.
[[gnu::noinline]] Constant EvaluateImpl::evaluateChain(Expression const& e)
{
    auto const remembers = [&](Expression const& node) { return node.isShared() && memo_.isWorthRemembering(node); };
    // The recursion enters every link before it evaluates anything, so a link took a warning where one was taken since
    // the walk began.
    std::uint64_t const sideEffects = memo_.sideEffects();
    auto const ends = [&](Expression const& node, bool isTop) -> std::optional<Constant> {
        if (!isTop && !isLink(node))
            return evaluateNode(node);
        if (Constant const* known = remembers(node) ? memo_.find(node, binding_) : nullptr)
            return *known;
        return std::nullopt;
    };
    auto const link = [&](Expression const& node, Constant below) {
        handedOver_ = &below;
        Constant value = applyRule(node);
        if (remembers(node) && memo_.sideEffects() == sideEffects)
            memo_.remember(node, value, binding_);
        return value;
    };
    return vtf::withStackRoom([&] { return walkChain(e, ends, link); });
}

bool EvaluateImpl::realSymbolValue(Expression const& e, double& value)
{
    Constant const* answer = symbols_.find(e, binding_);
    return realOf(answer ? *answer : askAndRemember(e), value);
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

    Constant const* answer = symbols_.find(e, binding_);
    return answer ? *answer : askAndRemember(e);
}

/// A plain path is asked here, with its answer moved in place: it is the common case, and the answer of a hook is
/// otherwise moved three times on its way.
[[gnu::noinline]] Constant const& EvaluateImpl::askAndRemember(Expression const& e)
{
    auto const* path = e.getIf<ValuePath>();
    if (path && evaluator_.recursiveSymbolFcnIsDefault_) {
        boost::optional<Constant> answer = (evaluator_.parameters_ ? *evaluator_.parameters_ : symbolFcn0_)(*path);
        if (!answer)
            throw InvalidSymbolId(path->text());
        return symbols_.remember(e, std::move(*answer), binding_);
    }
    return symbols_.remember(e, askHook(e), binding_);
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
