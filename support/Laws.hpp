#pragma once

#include "support/RandomExpressions.hpp"

#include <functional>
#include <string>
#include <vector>

/// Checks a claim on many random expressions. The environment may set `KX_SEED` and `KX_CASES`.
namespace kx::core {

struct Verdict {
    enum class Outcome { Held, Typed, Skipped, Broken };

    static Verdict held() { return {Outcome::Held, {}}; }
    /// Only the half of the law that speaks of types applied, as the case has no value.
    static Verdict typed() { return {Outcome::Typed, {}}; }
    /// The law says nothing of this case.
    static Verdict skipped() { return {Outcome::Skipped, {}}; }
    static Verdict broken(std::string why) { return {Outcome::Broken, std::move(why)}; }

    Outcome outcome;
    std::string why;
};

/// A law must take any well-typed expression. If it raises, it is broken.
using Law = std::function<Verdict(Expression const&, Model const&)>;

/// Prints how many cases were compared, in full or by their types alone, until the first broken one. Fails the current
/// test if that is none, or with the seed and the smallest failing sub-expression if the law is broken.
void checkLaw(Coverage const& coverage, Law const& law);

/// The law that `pass` ends in a result or an exception for ill-typed trees of all kinds.
void checkSurvivesIllTyped(std::function<void(Expression const&, Model const&)> const& pass);

/// A pass applied in one of several ways, numbered from 0.
using Variant = std::function<void(Expression const&, Model const&, std::size_t way)>;

/// The law that `pass`, in each of its `ways`, raises for every ill-typed tree the error that a fresh `ExpressionType`
/// of the model raises: one of the same class, with the same text.
void checkRaisesAsTyping(std::size_t ways, Variant const& pass);

using Numbers = std::vector<double>;

/// Every element of `e`, through tuples; none if the model breaks a rule of the language, such as a conversion's, or if
/// `e` holds a dynamic operator.
std::optional<Numbers> numbersOf(Expression const& e, Model const& model);

/// Whether some part of `e` has no finite value of moderate size, or lies so close to a jump, a pole or the edge of its
/// domain that rounding decides its value, or for a remainder its whole quotient. No rewrite can be blamed for another
/// result there.
bool isSingular(Expression const& e, Model const& model);

/// Holds if the numbers agree, is skipped if they do not but `e` is singular, and is broken otherwise.
Verdict agree(Expression const& e, Model const& model, Numbers const& expected, Expression const& found,
              double tolerance = 1e-7);

/// The law that `rewrite` keeps the type and the value of `e`. The type half holds also where `e` has no value.
Verdict keepsTypeAndValue(Expression const& e, Model const& model,
                          std::function<Expression(Expression const&)> const& rewrite);

/// The slope at 0 of the values of `e` in `modelAt(step)`, by central differences. None if two step sizes disagree,
/// or where floor(a / b) of a remainder, or a value rounded to a whole number, changes within the step, as at any other
/// jump: by a divisor far below the step, the remainder is a saw-tooth, and a rounded value that moves by more than 1
/// within the step a staircase, whose differences see only its mean slope.
std::optional<Numbers> slopeAtZero(Expression const& e, std::function<Model(double)> const& modelAt);

/// How closely a derivative must match `slopeAtZero`.
inline constexpr double slopeTolerance = 1e-4;

} // namespace kx::core
