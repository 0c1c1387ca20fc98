/*
 * Evaluates an expression with a new EvaluateImpl per call, which reads its hooks and switches
 * back from this evaluator. Symbol hooks are kept by level, and a function's parameters stand in
 * for level 0 while its body is evaluated. Implicit asserts, when switched on, are checked before
 * the tree is evaluated.
 */
#include "evaluation/EvaluateImpl.hpp"

#include <kx/core/ExpressionEvaluator.hpp>

namespace kx::core {
namespace {

boost::optional<Constant> emptyRecursiveSymbolEval(ValuePath const&, ExpressionEvaluator const&)
{
    return boost::none;
}

template <class Hook>
Hook const& hookAt(std::map<std::size_t, Hook> const& hooks, std::size_t level)
{
    if (auto const entry = hooks.find(level); entry != hooks.end())
        return entry->second;
    // Static, so the returned reference outlives the call; a lookup adds no entry for an unset
    // level.
    static Hook const empty;
    return empty;
}

} // namespace

ExpressionEvaluator::ExpressionEvaluator()
    : functionFcn_(defaultFunctionEvalFcn()), recursiveSymbolFcn_(emptyRecursiveSymbolEval),
      warningFcn_(defaultWarningHandleFcn())
{
}

Constant ExpressionEvaluator::operator()(Expression const& e) const
{
    // A hook that evaluates definitions comes back here, and a cyclic definition would do so until memory runs out.
    return vtf::withStackRoom([&] {
        EvaluateImpl impl(*this);
        if (implicitAsserts_)
            impl.checkImplicitAsserts(e);
        // Errors from the assert check above pass through without this annotation.
        try {
            return impl.evaluateNode(e);
        } catch (vtf::AttributedException& error) {
            annotateWithOrigin(noteMapper_, e, error);
            throw;
        }
    });
}

SymbolEvalFcn const& ExpressionEvaluator::symbolFcn(std::size_t level) const
{
    // Parameters hide the level 0 hook, even one that is set; other levels ignore them.
    return level == 0 && parameters_ ? *parameters_ : hookAt(symbolFcns_, level);
}

void ExpressionEvaluator::symbolFcn(SymbolEvalFcn const& f, std::size_t level)
{
    symbolFcns_[level] = f;
    // Otherwise parameters still in place would hide the new hook.
    if (level == 0)
        parameters_.reset();
}

SubsystemSymbolEvalFcn const& ExpressionEvaluator::subsystemSymbolFcn(std::size_t level) const
{
    return hookAt(subsystemSymbolFcns_, level);
}

void ExpressionEvaluator::subsystemSymbolFcn(SubsystemSymbolEvalFcn const& f, std::size_t level)
{
    subsystemSymbolFcns_[level] = f;
}

void ExpressionEvaluator::implicitAssertsOn(FunctionResolver const& resolver)
{
    // An empty resolver thus leaves no function type hook from an earlier call.
    functionTypeFcn_.clear();
    if (resolver) {
        functionTypeFcn_ = [resolver](FunctionName const& name, Types const& argumentTypes) {
            return resolver(name, argumentTypes).returnType();
        };
    }
    implicitAsserts_ = true;
}

void ExpressionEvaluator::implicitAssertsOff()
{
    implicitAsserts_ = false;
    functionTypeFcn_.clear();
}

} // namespace kx::core
