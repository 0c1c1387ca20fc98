#pragma once

#include "common/Builders.hpp"
#include "common/HookAnswers.hpp"
#include "common/Shapes.hpp"
#include "common/Traversal.hpp"
#include "typing/TypeMemo.hpp"
#include "typing/VariabilityWalk.hpp"

#include <kx/core/Tolerance.hpp>

#include <span>

namespace kx::core {

/// One application of a `Tolerance`. In the rules, n is a bound and t a tolerance.
class ExpressionVisitor {
public:
    explicit ExpressionVisitor(Tolerance const& pass)
        : pass_(pass), types_(pass.expressionType()), levels_(pass.variabilityChecker())
    {
    }

    /// The pair of `x`. Whatever is a number in it is real, so that bounds combine without wrapping.
    nvTolerancePair tol(Expression const& x);

private:
    using Pairs = std::span<nvTolerancePair const>;

    // Tolerance.cpp
    nvTolerancePair alongChain(Expression const& x);
    nvTolerancePair remembered(Expression const& x, nvTolerancePair pair);
    nvTolerancePair applyRule(Expression const& x);
    nvTolerancePair throughOperands(Expression const& x, std::size_t first, std::size_t count);
    nvTolerancePair constantPair(Expression const& x);
    nvTolerancePair conversionPair(Expression const& x);
    nvTolerancePair valuePair(Expression const& x);
    nvTolerancePair inRealsByElement(nvTolerancePair const& pair);
    nvTolerancePair callPair(Expression const& x);
    nvTolerancePair inReals(nvTolerancePair pair);

    Expression asReal(Expression const& x);
    Expression magnitude(Expression const& x);
    Expression epsTimes(Expression const& x) const;
    Expression fillLike(double value, Expression const& x);

    // ToleranceRules.cpp
    /// Whether the pair of `x` is built from the pairs of its operands alone, in the order of the operands. An operator
    /// over logical values raises here.
    bool isChainLink(Expression const& x);
    nvTolerancePair opPair(Expression const& x);
    nvTolerancePair combineOperands(Expression const& x, Pairs pairs);
    nvTolerancePair longProductPair(Expression const& x);
    nvTolerancePair accumPair(Expression const& x);

    Expression guardTiny(Expression const& x);
    Expression logAtLeastOne(Expression const& x);

    Tolerance const& pass_;
    TypeMemo types_;
    /// Every node is asked its level, and its operands have been asked already as part of the first.
    VariabilityWalk levels_;
    NodeMemo<nvTolerancePair> memo_;
    HookAnswers<ValuePath, nvTolerancePair> values_;
    HookAnswers<SubsystemValuePath, nvTolerancePair> subsystemValues_;
};

/// A quotient as a product. Any other operator as it is.
Expression inTwoFactors(Expression const& x);

[[noreturn]] inline void unsupportedTolerance()
{
    throw UnsupportedConstruct("unsupported tolerance");
}

} // namespace kx::core
