#pragma once

#include <kx/core/ExpressionType.hpp>
#include <kx/core/ExpressionVariability.hpp>

namespace kx::core {

/// Replaces each `Der` node by the rules of differentiation, down to `Dot` nodes of single values.
///
/// A value *varies* if it is real and its variability is above `Initial`. The derivative of any other value is zero,
/// and so is a `Dot` of it above level 0, wherever it stands. Every derivative is real: `Der(0, x)` is `x` made real, a
/// tuple element by element. Nothing is simplified: follow with `SimplifyExpression`.
///
/// A call is differentiated through the partial derivatives that its function gives; an entry `Expression()` counts as
/// zero. These raise `InvalidOperand` under a `Der`: a call by name, `Integ`, `Delay`, `TransferFunction`, and a call
/// whose list of partials has no entry for an argument that varies, as in most second derivatives of calls (run
/// `FunctionExpansion` first). A subsystem value, or a tuple under `Last` or `Update`, raises `UnsupportedConstruct`.
///
/// What may surprise:
/// - `a^b` has a term in the exponent's derivative too, `db .* log(|a| + (a == 0)) .* a^b`, for an exponent that
///   varies moves the power; the logarithm is kept finite where `a` is 0.
/// - An operand that does not vary gives a power no term at all, and `sqrt`, `asin`, `acos` and `atan2` of operands
///   that do not vary have the derivative zero: a factor of zero would meet an infinity or a NaN, as at `sqrt(0)`.
/// - Divisors, and the operands of an inverse, `asin`, `acos`, `atan` and `atan2`, are converted to real before they
///   are squared, so that an integer does not wrap. A remainder by an array divisor chooses element by element.
/// - A `Dot` of level 0 is the value itself: it stays as it is, and its derivative is that of the value. A product,
///   minimum or maximum over an extent of 0 has zeros of its own size.
/// - The bodies of functions and the predicates of asserts are not entered, so a `Der` there stays, and `Time` inside
///   a body adds nothing to the call's derivative. Nor does an argument that is a tuple.
///
/// The time taken is linear in the distinct nodes of the input plus the size of the result, which is what bounds it:
/// the derivative of a product of n operands in one node is a sum of n products of n factors, so it takes n².
///
/// An object serves one thread at a time, because its `ExpressionVariability` does.
class KX_ANALYZE_EXPORT LowerTimeDerivative {
public:
    class InvalidOperand;

    Expression operator()(Expression const& e) const;

    ExpressionType const& typeChecker() const { return typeChecker_; }
    void typeChecker(ExpressionType const& et) { typeChecker_ = et; }

    ExpressionVariability const& variabilityChecker() const { return variabilityChecker_; }
    void variabilityChecker(ExpressionVariability const& checker) { variabilityChecker_ = checker; }

private:
    ExpressionType typeChecker_;
    ExpressionVariability variabilityChecker_;
};

class KX_ANALYZE_EXPORT LowerTimeDerivative::InvalidOperand : public Error<InvalidOperand> {
public:
    explicit InvalidOperand(std::string_view found = "one that has none")
        : Error("InvalidOperand", "an expression that has a rule for its time derivative", found)
    {
    }
};

} // namespace kx::core
