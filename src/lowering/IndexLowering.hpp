/*
 * Declares the rewriter that replaces a `ScalarIndex` with constant indices by the element it
 * selects. `rewriteNode` lowers operands first, `lowerSelection` then asks `linearIndex` for a
 * position, and `scalarElement` works out that element; without a position the selection stays as
 * it is. The element rules can form new selections and pass them to `lowerSelection`, so the two
 * groups of functions call each other and share the memo and the type cache.
 */
#pragma once

#include "common/Builders.hpp"
#include "common/HookAnswers.hpp"
#include "common/Traversal.hpp"
#include "typing/TypeMemo.hpp"

#include <kx/core/ExpressionEvaluator.hpp>
#include <kx/core/LowerConstantScalarIndexing.hpp>

#include <cstdint>
#include <optional>

namespace kx::core {

/// One application of a `LowerConstantScalarIndexing`.
class IndexLowering : public Rewriter<IndexLowering> {
public:
    static constexpr KindSet changes = {Kind::ScalarIndex};

    explicit IndexLowering(LowerConstantScalarIndexing const& pass);
    // The warning callback given to `evaluator_` captures `this`, so a copy would report to the
    // object it was copied from.
    IndexLowering(IndexLowering const&) = delete;
    IndexLowering& operator=(IndexLowering const&) = delete;

    Expression rewriteNode(Expression const& e);

private:
    // Every function below takes expressions that are lowered already, and `k` is a linear index inside the array.

    // LowerConstantScalarIndexing.cpp
    Expression lowerSelection(Expression const& selection);
    std::optional<std::size_t> linearIndex(ScalarIndex const& node);
    // Nothing is returned when evaluation throws, so an index that cannot be computed counts as
    // not constant.
    std::optional<std::size_t> constantIndex(Expression const& index) const;

    // ElementRules.cpp
    Expression scalarElement(Expression const& e, std::size_t k);
    Expression applyElementRule(Expression const& e, std::size_t k);
    Expression elementOperand(Expression const& x, std::size_t k);
    Expression elementwise(Expression const& e, std::size_t k);
    Expression movedElement(Expression const& e, std::size_t k);
    Expression pathElement(Expression const& e, std::size_t k);
    Expression opElement(Expression const& e, std::size_t k);
    Expression matrixProductElement(Expression const& e, std::size_t k);
    Expression accumElement(Expression const& e, std::size_t k);
    Expression blockSelection(BlockIndex const& node, std::size_t k);
    Expression gridSelection(Expression const& e, std::size_t k);

    // Held by reference, so the pass must outlive this object.
    LowerConstantScalarIndexing const& pass_;
    TypeMemo types_;
    ExpressionEvaluator evaluator_;
    HookAnswers<std::pair<ValuePath, std::size_t>, Expression> valueElements_;
    HookAnswers<std::pair<SubsystemValuePath, std::size_t>, Expression> subsystemValueElements_;
    /// The warnings reported, each of which the memo is told of.
    std::uint64_t warnings_ = 0;
};

} // namespace kx::core
