#pragma once

#include "common/Builders.hpp"
#include "common/Shapes.hpp"
#include "common/Traversal.hpp"
#include "typing/TypeMemo.hpp"

#include <kx/core/LowerTimeDerivative.hpp>

#include <optional>

namespace kx::core {

/// The first time derivative, for one application of a `LowerTimeDerivative`.
class DerVisitor {
public:
    explicit DerVisitor(LowerTimeDerivative const& pass)
        : types(pass.typeChecker()), variability_(pass.variabilityChecker())
    {
    }

    /// `e` must hold no `Der` node, and neither does the result.
    Expression operator()(Expression const& e);

    /// `Dot(path, level)`, or zeros if the value does not vary.
    Expression dotOrZeros(GeneralValuePath const& path, std::size_t level);

    /// Real zeros in the shape of `e`.
    Expression zerosOfExpressionType(Expression const& e);

    /// Whether `e` is real and can change once the simulation runs.
    bool varies(Expression const& e);

    TypeMemo types;

private:
    Expression alongChain(Expression const& e);
    Expression remembered(Expression const& e, Expression derivative);
    /// The derivative of `e`, or nothing where it is built from the derivative of its first operand.
    std::optional<Expression> unlessLink(Expression const& e);
    Expression linearLink(Expression const& e, Expression below);
    bool changesInTime(Expression const& e);
    bool changingAlongChain(Expression const& e);

    ExpressionVariability const& variability_;
    NodeMemo<Expression> derivatives_;
    NodeMemo<bool> changing_{4};
};

[[noreturn]] void throwInvalidOperand(std::string_view found, std::string_view name = {});

// TimeOperatorRules.cpp
/// Whether the derivative of `e` is built from the derivatives of all its operands alone, in their order.
bool isChainLink(Expression const& e);
/// The derivative of the operator `e`, or nothing where it is built from the derivative of its first operand, which
/// `derLink` then takes. What the rule asks before it differentiates that operand is asked here.
std::optional<Expression> derOpUnlessLink(DerVisitor& d, Expression const& e);
/// The derivative of such an operator from `da`, the derivative of its first operand.
Expression derLink(DerVisitor& d, Expression const& e, Expression da);

// TimeStructureRules.cpp
Expression derAccum(DerVisitor& d, Expression const& e);
Expression derConditional(DerVisitor& d, Expression const& e);
Expression derFunctionCall(DerVisitor& d, Expression const& e);

} // namespace kx::core
