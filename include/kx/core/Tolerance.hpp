#pragma once

#include <kx/core/ExpressionType.hpp>
#include <kx/core/ExpressionVariability.hpp>

#include <boost/function.hpp>

#include <utility>

namespace kx::core {

/// A bound on the magnitude of a value (`first`), and its absolute tolerance (`second`).
using nvTolerancePair = std::pair<Expression, Expression>;

/// Builds two real expressions of the input's size: how large it is, and how far it moves when each constant carries
/// the relative error `eps` and each other value moves within the tolerance that a hook gives for it. Neither is
/// evaluated or simplified.
///
/// **The rules estimate scale; they are not rigorous bounds.** The bound of `tan` is 1, and that of an inverse is the
/// inverse of its operand's bound. A sub-expression of variability `Constant` is taken whole, conditions and indices
/// are not visited, and a `Dot` has the pair of its value.
///
/// What may surprise, where the plain formulas would go wrong:
/// - Countable values are converted to real before they combine, so that nothing wraps. Of a product of three or
///   more factors, only the constant ones are converted, for a converted value would be taken whole.
/// - The bounds of `acos` and `atan2` are π, the largest value they take.
/// - The bound of `mod` is that of its divisor, repeated to the size of an array dividend.
/// - A minimum or maximum over an extent of 0 has the tolerance 0, not minus infinity. A product of one factor is
///   that factor. `exp`, `sinh` and `cosh` share the bound `exp(n)` and the tolerance `t .* exp(n)`, where `(n, t)`
///   is the pair of their operand.
/// - A tuple-valued call or constant has its pair element by element, with absolute values, so that no tolerance is
///   negative; a logical element is its own bound, with the tolerance 0.
/// - A call whose function's body calls "compute_gaussian_value" has the pair of the sum of its first two
///   arguments; with fewer, it takes the rule of other calls.
///
/// An expression that is not real, a tuple among them, raises `ToleranceOfCountable`. A dynamic operator, or a `Join`
/// that is not constant, raises `UnsupportedConstruct` if it is reached.
///
/// Within one application the hooks of the `variabilityChecker` too are asked once for each distinct path, and each
/// node's level is remembered by the checker.
///
/// An object serves one thread at a time, because its `ExpressionVariability` does.
class KX_ANALYZE_EXPORT Tolerance {
public:
    using IdToleranceFcn = boost::function<nvTolerancePair(ValuePath const&, Tolerance const&)>;
    using SubsystemIdToleranceFcn = boost::function<nvTolerancePair(SubsystemValuePath const&, Tolerance const&)>;

    class ToleranceOfCountable;

    nvTolerancePair operator()(Expression const& e) const;

    ExpressionType const& expressionType() const { return expressionType_; }
    void expressionType(ExpressionType const& et) { expressionType_ = et; }

    ExpressionVariability const& variabilityChecker() const { return variabilityChecker_; }
    void variabilityChecker(ExpressionVariability const& checker) { variabilityChecker_ = checker; }

    /// Gives the pair of a model value, and may apply the object to the value's definition. The pair is typed by
    /// `expressionType`, and converted if it is not real. An answer may be reused within one application: the hook is
    /// asked once for each distinct path. There is no default, and an empty hook raises `boost::bad_function_call`
    /// when it is needed.
    IdToleranceFcn const& idTolerance() const { return idTolerance_; }
    void idTolerance(IdToleranceFcn const& f) { idTolerance_ = f; }

    /// The same for subsystem values.
    SubsystemIdToleranceFcn const& subsystemIdTolerance() const { return subsystemIdTolerance_; }
    void subsystemIdTolerance(SubsystemIdToleranceFcn const& f) { subsystemIdTolerance_ = f; }

    /// The default is 0.
    double eps() const { return eps_; }
    void eps(double relativeError) { eps_ = relativeError; }

private:
    ExpressionType expressionType_;
    ExpressionVariability variabilityChecker_;
    IdToleranceFcn idTolerance_;
    SubsystemIdToleranceFcn subsystemIdTolerance_;
    double eps_ = 0.0;
};

class KX_ANALYZE_EXPORT Tolerance::ToleranceOfCountable : public Error<ToleranceOfCountable> {
public:
    explicit ToleranceOfCountable(std::string_view found = "another type")
        : Error("ToleranceOfCountable", "a real expression to give a tolerance for", found)
    {
    }
};

} // namespace kx::core
