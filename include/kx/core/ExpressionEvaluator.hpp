#pragma once

#include <kx/core/EvaluationHooks.hpp>
#include <kx/core/ExpressionType.hpp>
#include <kx/core/Warnings.hpp>
#include <kx/expr/AssertMessages.hpp>

#include <map>
#include <memory>

namespace kx::core {

/// Folds an expression into one constant.
///
/// Operands are evaluated from left to right, the indices of an array before the array. Only a `Conditional` leaves one
/// out; `and` and `or` do not. A hook that is empty, or was never set, raises its `bad_function_call`.
///
/// Within one call of `operator()` a hook's answer may be reused: the symbol hooks and `recursiveSymbolFcn` are asked
/// once for each path (and level), and `functionFcn` may be asked once for a call by name that occurs several times,
/// the first asks coming in the order above. Inside a function's body they are asked afresh for each call, since a
/// value there may stand for a parameter. A shared node is evaluated once, unless a warning failed inside it: every
/// failing warning met is reported. The dynamic operators, and `Time` or `StartTime` without a value, raise
/// `CannotEvaluateExpression`.
///
/// The asserts of an `Assertion` are tested before its expression. A failed warning goes to `warningFcn`; a failed
/// error raises `vtf::PreFormattedMessageException`. Given a `noteMapper`, a `vtf::AttributedException` that does not
/// yet say where it arose is given the origins of the tags around the expression.
///
/// What may surprise:
/// - Inside a user-defined function `recursiveSymbolFcn` is still asked first, so it can hide a parameter.
/// - A parameter that is listed twice takes the later argument. Too few arguments raise
///   `FunctionContext::UnmatchedParameterNumber`.
/// - With implicit asserts on, the asserts of `Assertion` nodes may be tested along with the generated ones, and then
///   again at their node: such a warning is reported twice, and once more for each generated predicate that reads it.
/// - Implicit asserts also ask for a value under a partial operator several times, so a hook that evaluates long chains
///   of definitions should cache its answers.
///
/// An evaluator serves one thread at a time: while a function's body is evaluated, its parameters stand in for the
/// symbol hook of level 0. After any error the hook is the caller's again.
class KX_ANALYZE_EXPORT ExpressionEvaluator {
public:
    using RecursiveSymbolFcn = boost::function<boost::optional<Constant>(ValuePath const&, ExpressionEvaluator const&)>;
    using FunctionResolver = boost::function<lang::core::ExternalFunctionInstance(FunctionName const&, Types const&)>;

    class CannotEvaluateExpression;
    class NoNotesFound;

    ExpressionEvaluator();

    Constant operator()(Expression const& e) const;

    /// The values of calls by name. The default knows none.
    FunctionEvalFcn const& functionFcn() const { return functionFcn_; }
    void functionFcn(FunctionEvalFcn const& f) { functionFcn_ = f; }

    /// Level 0 gives model values, and level k their `Dot` nodes of that level. No level has a default.
    SymbolEvalFcn const& symbolFcn(std::size_t level) const;
    void symbolFcn(SymbolEvalFcn const& f, std::size_t level);

    /// The same for subsystem values.
    SubsystemSymbolEvalFcn const& subsystemSymbolFcn(std::size_t level) const;
    void subsystemSymbolFcn(SubsystemSymbolEvalFcn const& f, std::size_t level);

    /// Asked ahead of `symbolFcn(0)` for each `ValuePath` node, with this evaluator to evaluate the value's definition.
    /// The default knows nothing.
    RecursiveSymbolFcn const& recursiveSymbolFcn() const { return recursiveSymbolFcn_; }
    void recursiveSymbolFcn(RecursiveSymbolFcn const& f)
    {
        recursiveSymbolFcn_ = f;
        recursiveSymbolFcnIsDefault_ = false;
    }

    /// The default is `defaultWarningHandleFcn()`.
    WarningHandleFcn const& warningFcn() const { return warningFcn_; }
    void warningFcn(WarningHandleFcn const& f) { warningFcn_ = f; }

    boost::optional<double> const& time() const { return time_; }
    void time(boost::optional<double> const& value) { time_ = value; }

    boost::optional<double> const& startTime() const { return startTime_; }
    void startTime(boost::optional<double> const& value) { startTime_ = value; }

    NoteMapper const& noteMapper() const { return noteMapper_; }
    void noteMapper(NoteMapper const& f) { noteMapper_ = f; }

    /// From now on each evaluation first tests the `ImplicitAsserts` of its expression, and raises
    /// `vtf::MessageException` for the first error among them. This needs a `noteMapper`, or it raises `NoNotesFound`.
    /// To generate the asserts, model values are typed by evaluating them and calls by name by `resolver`; a subsystem
    /// value under a partial operator raises `ExpressionType::InvalidSubsystemSymbolId`.
    void implicitAssertsOn(FunctionResolver const& resolver);
    void implicitAssertsOff();
    bool implicitAsserts() const { return implicitAsserts_; }

private:
    friend class EvaluateImpl;

    FunctionEvalFcn functionFcn_;
    std::map<std::size_t, SymbolEvalFcn> symbolFcns_;
    std::map<std::size_t, SubsystemSymbolEvalFcn> subsystemSymbolFcns_;
    /// Set inside a function's body. The hook that it hides stays in place, since it may be the one that is running.
    mutable std::shared_ptr<SymbolEvalFcn const> parameters_;
    RecursiveSymbolFcn recursiveSymbolFcn_;
    /// The default knows nothing, so it need not be asked.
    bool recursiveSymbolFcnIsDefault_ = true;
    WarningHandleFcn warningFcn_;
    boost::optional<double> time_;
    boost::optional<double> startTime_;
    bool implicitAsserts_ = false;
    ExpressionType::FunctionTypeFcn functionTypeFcn_;
    NoteMapper noteMapper_;
};

class KX_ANALYZE_EXPORT ExpressionEvaluator::CannotEvaluateExpression : public Error<CannotEvaluateExpression> {
public:
    explicit CannotEvaluateExpression(std::string_view found = "a dynamic operator")
        : Error("CannotEvaluateExpression", "an expression that has a value without a simulation", found)
    {
    }
};

class KX_ANALYZE_EXPORT ExpressionEvaluator::NoNotesFound : public Error<NoNotesFound> {
public:
    NoNotesFound() : Error("NoNotesFound", "a note mapper to word the origins of implicit asserts", "none") {}
};

} // namespace kx::core
