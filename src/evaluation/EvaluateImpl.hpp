#pragma once

#include "common/NodeMemo.hpp"

#include <kx/core/ExpressionEvaluator.hpp>

namespace kx::core {

/// One application of an `ExpressionEvaluator`.
class EvaluateImpl {
public:
    explicit EvaluateImpl(ExpressionEvaluator const& evaluator) : evaluator_(evaluator) {}

    Constant evaluateNode(Expression const& e);

    /// Generates the implicit asserts of `e` and tests them in order.
    void checkImplicitAsserts(Expression const& e);

private:
    class ParameterScope;

    // EvaluationRules.cpp
    Constant applyRule(Expression const& e);
    Constant evaluateOp(Op const& node);
    Constant evaluateLeaf(Expression const& e);
    Constant evaluateSelection(Expression const& e);
    Constant combine(Expression const& e, Constants const& values);
    Constant evaluateCall(Function const& function, Constants const& arguments);
    Constant symbolValue(GeneralValuePath const& path, std::size_t level) const;

    // AssertChecking.cpp
    void processAsserts(Vector<Assert> const& asserts, bool implicit);
    Constant evaluateGuarded(Expression const& predicate, NodeMemo<Constant>& known);
    bool holds(Constant const& verdict);

    ExpressionEvaluator const& evaluator_;
    NodeMemo<Constant> memo_;
};

/// Gives `error` the origins of `e`, unless there is no mapper or the error says something of its place already.
void annotateWithOrigin(NoteMapper const& noteMapper, Expression const& e, vtf::AttributedException& error);

} // namespace kx::core
