#pragma once

#include "common/HookAnswers.hpp"
#include "common/NodeMemo.hpp"

#include <kx/core/ExpressionVariability.hpp>

namespace kx::core {

/// One application of an `ExpressionVariability`, which a pass may ask about many expressions: a shared node is walked
/// once and a model value asked of its hook once, across all of them. Each expression asked is remembered by the
/// checker as its call operator would remember it.
class VariabilityWalk {
public:
    explicit VariabilityWalk(ExpressionVariability const& checker) : checker_(checker) {}

    variability::Id operator()(Expression const& e);

private:
    variability::Id variabilityOfNode(Expression const& e);
    variability::Id highestAlongChain(Expression const& e);
    /// Whether `e` is of a kind whose variability its operands do not decide.
    static bool hasOwnRule(Expression const& e);
    variability::Id remembered(Expression const& e, variability::Id level);

    ExpressionVariability const& checker_;
    NodeMemo<variability::Id> memo_;
    HookAnswers<ValuePath, variability::Id> values_;
    HookAnswers<SubsystemValuePath, variability::Id> subsystemValues_;
};

} // namespace kx::core
