#pragma once

#include <kx/core/DerivativeMap.hpp>
#include <kx/core/ExpressionType.hpp>
#include <kx/core/Var.hpp>

#include <boost/unordered_set.hpp>

#include <functional>

namespace kx::core {

/// Builds the symbolic Jacobian of an expression by the selected variables.
///
/// For a real value that is not selected it asks one of two hooks. A hook answers in folded form, typically by
/// differentiating the value's definition with the object it is given; entries for variables that are not selected are
/// dropped, and one of the wrong size raises `lang::core::SizeError`. The defaults answer that the value depends on
/// nothing. Within one application a hook is asked once for each distinct value, in the order in which the values are
/// met, and its answer is reused; so a node that is shared is differentiated once, hooks or not.
///
/// Conditions are not differentiated, so a derivative says nothing of jumps; at a tie, `max` and `min` follow their
/// first operand. An expression that is not real has no entries. The whole expression is typed before anything else,
/// so an ill-typed one raises the error that `ExpressionType` raises for it, before either of its own hooks is asked.
///
/// What may surprise:
/// - **These count as zero:** calls by name, the dynamic operators (`Der` included), tuple-typed values, `Time` inside
///   a function's body, and partial derivatives that a function does not give. So does the second derivative of a call:
///   run `FunctionExpansion` first.
/// - For a `Dot` that is not selected, the hook is asked about its path, without the level.
/// - A tuple-valued derivative that is not a `Join`, such as that of a tagged tuple, raises `vtf::BadGet`.
/// - A sum of one term stays a sum, and a difference with one side that does not depend on a variable subtracts an
///   explicit zero. But in a chain that nests to the left, such as `((a + b) - c) + d`, or a sum that nests to the
///   right, such as `a + (b + (c + d))`, a link above the lowest adds nothing to the entries of the variables that its
///   own terms do not reach, so that the entries do not grow with the chain. A link that repeats a scalar to an array
///   still repeats them.
/// - Factors of zero stay in the entries until `simplifyDerivatives`. Before it, d(x^2) at x <= 0 evaluates to NaN.
///   A zero behind a conditional, a selection or a concatenation stays even then, and can still meet an infinity.
/// - A selection without any index, and an empty tuple inside a tuple, raise `lang::core::InvalidExpressions1`.
/// - Subscripts are not checked again: where the expression has an index out of range, its derivative may not.
///
/// Threads may share one object if all its hooks allow it.
class KX_ANALYZE_EXPORT Differentiate {
public:
    using IdDifferentiator = std::function<DerivativeMap(Differentiate const&, ValuePath const&)>;
    using SubsystemIdDifferentiator = std::function<DerivativeMap(Differentiate const&, SubsystemValuePath const&)>;

    class DifferentiationWrtTuple;

    Differentiate();

    DerivativeMap operator()(Expression const& e) const;

    /// Passes every entry through `DerSimplify`. An entry that becomes zero stays.
    void simplifyDerivatives(DerivativeMap& derivatives) const;

    /// Set this before the variables, which are typed when they are selected.
    void expressionType(ExpressionType const& et) { et_ = et; }
    ExpressionType const& expressionType() const { return et_; }

    /// Both setters replace the selection, or raise as `validateVariables` does and leave it as it was.
    void vars(boost::unordered_set<Var> const& selection);
    void var(Var const& v) { vars({v}); }
    boost::unordered_set<Var> const& vars() const { return vars_; }

    void idDifferentiator(IdDifferentiator const& f) { idDifferentiator_ = f; }
    IdDifferentiator const& idDifferentiator() const { return idDifferentiator_; }

    void subsystemIdDifferentiator(SubsystemIdDifferentiator const& f) { subsystemIdDifferentiator_ = f; }
    SubsystemIdDifferentiator const& subsystemIdDifferentiator() const { return subsystemIdDifferentiator_; }
    static DerivativeMap default_SubsystemIdDifferentiator(Differentiate const&, SubsystemValuePath const&);

    /// Raises `DifferentiationWrtTuple` if a variable is a tuple.
    void validateVariables(boost::unordered_set<Var> const& selection) const;

    /// The size of de/dv in folded form. A tuple `e` raises `vtf::BadGet`; a tuple `v` adds no extents.
    ArraySize foldedSize(Expression const& e, Var const& v) const;
    /// Turns de/dv from a matrix, with a row for each element of `e` and a column for each of `v`, into folded form.
    void foldDerivativeExpression(Expression& derivative, Expression const& e, Var const& v) const;

private:
    ExpressionType et_;
    IdDifferentiator idDifferentiator_;
    SubsystemIdDifferentiator subsystemIdDifferentiator_;
    boost::unordered_set<Var> vars_;
};

class KX_ANALYZE_EXPORT Differentiate::DifferentiationWrtTuple : public Error<DifferentiationWrtTuple> {
public:
    explicit DifferentiationWrtTuple(std::string_view found = "a tuple")
        : Error("DifferentiationWrtTuple", "a scalar or an array to differentiate by", found)
    {
    }
};

} // namespace kx::core
