/*
 * Runs a law over seeded random expressions and narrows the first failure down to a sub-expression
 * that can be read. Most laws compare numbers: numbersOf flattens a value into doubles, close
 * compares two such lists, and agree consults isSingular only after a mismatch, to tell a wrong
 * rewrite from an expression that rounding alone can upset. Derivatives are measured by
 * slopeAtZero, which gives up where a step function moves under it. Exceptions carry meaning along
 * the way: numbersOf turns two kinds of them into a missing value, and the other standard ones
 * reach judge, which counts the law as broken.
 */
#include "support/Laws.hpp"

#include "common/Shapes.hpp"
#include "common/Traversal.hpp"
#include "support/Terse.hpp"

#include <kx/core/FunctionExpansion.hpp>
#include <lang/core/Arithmetic.hpp>
#include <vtf/Text.hpp>

#include <boost/core/demangle.hpp>
#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <numbers>
#include <typeindex>

namespace kx::core {
namespace {

using Outcome = Verdict::Outcome;
using vtf::concat;

// An unset variable gives the fallback. One that is set must start with a number in range, or
// std::stoull raises.
std::uint64_t setting(char const* name, std::uint64_t fallback)
{
    char const* text = std::getenv(name);
    return text ? std::stoull(text) : fallback;
}

// Turns a raised standard exception into a broken verdict, so that the run can still report the
// seed and narrow the failure down.
Verdict judge(Law const& law, Expression const& e, Model const& model)
{
    try {
        return law(e, model);
    } catch (std::exception const& error) {
        return Verdict::broken(concat("raised: ", error.what()));
    }
}

// Descends into the first operand that breaks the law on its own, and stops where none does. If a
// + b * c fails, and so does b * c while a, b and c hold, the report shows b * c with the reason
// found for it, not the reason found for the sum.
std::string smallestFailure(Law const& law, Expression const& e, Model const& model, Verdict const& verdict)
{
    for (Expression const& operand : operands(e)) {
        if (Verdict const inner = judge(law, operand, model); inner.outcome == Outcome::Broken)
            return smallestFailure(law, operand, model, inner);
    }
    return concat(e, "\n  ", verdict.why);
}

void appendNumbers(Constant const& value, Numbers& numbers)
{
    if (auto const* elements = value.getIf<lang::core::Tuple>()) {
        for (Constant const& element : elements->constants())
            appendNumbers(element, numbers);
        return;
    }
    // Integers and logicals become reals and a scalar becomes an array of one, so a single copy
    // serves every leaf of a tuple.
    Constant const reals = to_array(convert(type::Id::Real, value));
    std::ranges::copy(reals.get<lang::core::Array<double>>(), std::back_inserter(numbers));
}

// The tolerance is absolute near zero and relative for large values: with 1e-7, an expected 100
// allows a difference of 1.01e-5. An expected infinity or NaN must be met by the same, and lists
// of different lengths never agree.
bool close(Numbers const& a, Numbers const& b, double tolerance)
{
    return std::ranges::equal(a, b, [&](double x, double y) {
        return std::isfinite(x) ? std::abs(x - y) <= tolerance * (1 + std::abs(x))
                                : x == y || (std::isnan(x) && std::isnan(y));
    });
}

/// Whether `withNoise` puts an error in the root of `e` too, or only below it.
enum class Errors { everywhere, belowTheRoot };

/// `e` with an error a little above rounding in each real node, and in each integer that a real operator takes. A node
/// used twice keeps one error.
Expression withNoise(Expression const& e, ExpressionType const& et, std::mt19937_64& random,
                     Errors where = Errors::everywhere)
{
    std::uniform_real_distribution noise(-1e-12, 1e-12);
    auto const disturb = [&](Expression const& x) {
        // The factor gives a relative error and the sum below an absolute one, so that a zero
        // moves too. Separate statements fix the order of the two draws, which nested calls would
        // leave to the compiler.
        Expression const scaled = times(x, 1 + noise(random));
        return plus(scaled, noise(random));
    };
    // Without this memo, the two sides of x - x would get different errors, and a difference that
    // is exactly zero would look unstable.
    boost::unordered_flat_map<Expression, Expression> done;
    std::function<Expression(Expression const&)> visit;
    auto const overNoisyOperands = [&](Expression const& x) {
        bool const inReals = isReal(et(x));
        return mapOperands(x, [&](Expression const& operand) {
            Expression const inner = visit(operand);
            return inReals && x.id() == Kind::Op && !isReal(et(operand)) ? disturb(inner) : inner;
        });
    };
    visit = [&](Expression const& x) {
        if (auto const known = done.find(x); known != done.end())
            return known->second;
        Expression const noisy = overNoisyOperands(x);
        return done[x] = isReal(et(x)) ? disturb(noisy) : noisy;
    };
    // Below the root only, the root keeps its operator, so a remainder comes back as a remainder
    // whose operands can be read again.
    return where == Errors::everywhere ? visit(e) : overNoisyOperands(e);
}

/// floor(a / b) of a remainder a mod b: a step of the remainder, and a factor of its derivative by b.
Expression wholeQuotientOf(Op const& remainder)
{
    auto const pair = remainder.operands();
    return floor(divide(pair[0], pair[1]));
}

/// What moves in steps in `e`: the whole quotient floor(a / b) of each remainder, in reals, and each value rounded to a
/// whole number, by an operator or a conversion from real.
Expressions stepsOf(Expression const& e, ExpressionType const& et)
{
    Expressions steps;
    boost::unordered_flat_set<Expression> seen;
    std::function<void(Expression const&)> const visit = [&](Expression const& x) {
        // A shared node is visited once, so it adds its step once.
        if (!seen.insert(x).second)
            return;
        for (Expression const& operand : operands(x))
            visit(operand);
        if (auto const* node = x.getIf<Op>()) {
            switch (node->id()) {
            case op::Id::Mod: steps.push_back(wholeQuotientOf(*node)); break;
            case op::Id::Floor:
            case op::Id::Ceil:
            case op::Id::Round:
            case op::Id::Trunc: steps.push_back(x); break;
            default: break;
            }
        } else if (auto const* conversion = x.getIf<Conversion>();
                   conversion && conversion->target() != type::Id::Logical && conversion->target() != type::Id::Real &&
                   isReal(et(conversion->operand()))) {
            // Only a real operand can be rounded here, so a conversion from one integer type to
            // another adds no step.
            steps.push_back(x);
        }
    };
    visit(e);
    return steps;
}

std::optional<Numbers> slopeAtZero(std::function<std::optional<Numbers>(double)> const& valuesAt)
{
    // Central differences cancel the even terms: for s * s + 3 * s the squares at step and -step
    // drop out, and 6 * step / (2 * step) leaves exactly the slope 3. A value missing on either
    // side leaves no slope.
    auto const difference = [&](double step) -> std::optional<Numbers> {
        auto slope = valuesAt(step);
        auto const before = valuesAt(-step);
        if (!slope || !before)
            return std::nullopt;
        std::ranges::transform(*slope, *before, slope->begin(),
                               [&](double a, double b) { return (a - b) / (2 * step); });
        return slope;
    };
    auto const coarse = difference(1e-5);
    // In an irrational ratio, or a fine staircase could pass for a slope under both.
    auto fine = difference(1e-5 / std::numbers::pi);
    // Finiteness needs a test of its own, because close also accepts two equal infinities or two
    // NaNs. The two slopes must then agree ten times more closely than a derivative has to match
    // the result.
    auto const isFinite = [](double x) { return std::isfinite(x); };
    if (!coarse || !fine || !std::ranges::all_of(*fine, isFinite) || !close(*fine, *coarse, slopeTolerance / 10))
        return std::nullopt;
    return fine;
}

} // namespace

void checkLaw(Coverage const& coverage, Law const& law)
{
    std::uint64_t const firstSeed = setting("KX_SEED", 1);
    std::uint64_t const cases = setting("KX_CASES", 3000);
    std::uint64_t compared = 0;
    std::uint64_t typed = 0;
    auto const report = [&](std::uint64_t run) {
        std::cout << "compared " << compared << " of " << run << " cases";
        std::cout << (typed > 0 ? concat(", and ", typed, " more by their types alone\n") : "\n");
    };
    // Each case has its own seed, so it can be repeated alone. With the defaults the seeds run
    // from 1 to 3000; a failure at seed 42 reports 41 finished cases, and KX_SEED=42 with
    // KX_CASES=1 brings it back.
    for (std::uint64_t seed = firstSeed; seed < firstSeed + cases; ++seed) {
        RandomExpressions generate(seed, coverage);
        Expression const e = generate();
        Verdict const verdict = judge(law, e, generate.model());
        if (verdict.outcome == Outcome::Broken) {
            report(seed - firstSeed);
            FAIL() << "KX_SEED=" << seed << " KX_CASES=1\n  " << smallestFailure(law, e, generate.model(), verdict);
        }
        compared += verdict.outcome == Outcome::Held ? 1 : 0;
        typed += verdict.outcome == Outcome::Typed ? 1 : 0;
    }
    report(cases);
    // A law that skips each case, or compares types alone, would otherwise pass without having
    // compared a single value.
    EXPECT_GT(compared, 0U);
}

void checkSurvivesIllTyped(std::function<void(Expression const&, Model const&)> const& pass)
{
    checkLaw({.dynamicOperators = true, .mistakes = 0.1}, [&](Expression const& e, Model const& model) {
        try {
            pass(e, model);
        } catch (std::exception const& error) {
            // Returning and raising both count as held, but the exception must derive from
            // std::exception and have a text that is not empty.
            return *error.what() ? Verdict::held() : Verdict::broken("an error without a text");
        }
        return Verdict::held();
    });
}

void checkRaisesAsTyping(std::size_t ways, Variant const& pass)
{
    // What `run` raised, by its class and its text; nothing if it raised nothing.
    auto const raisedBy = [](auto const& run) -> std::optional<std::pair<std::type_index, std::string>> {
        try {
            run();
        } catch (std::exception const& error) {
            // Caught by reference, the exception keeps its dynamic class, which is what typeid
            // reads here.
            return std::pair(std::type_index(typeid(error)), std::string(error.what()));
        }
        return std::nullopt;
    };
    auto const describe = [](std::optional<std::pair<std::type_index, std::string>> const& raised) {
        return raised ? concat(boost::core::demangle(raised->first.name()), ": ", raised->second) : "nothing";
    };
    checkLaw({.dynamicOperators = true, .mistakes = 0.1}, [&](Expression const& e, Model const& model) {
        auto const expected = raisedBy([&] { model.types()(e); });
        // Well-typed trees are skipped, so the run passes only if at least one generated tree was
        // ill-typed.
        if (!expected)
            return Verdict::skipped();
        for (std::size_t way = 0; way < ways; ++way) {
            auto const found = raisedBy([&] { pass(e, model, way); });
            if (found != expected)
                return Verdict::broken(
                    concat("in way ", way, " expected ", describe(expected), "\n  found ", describe(found)));
        }
        return Verdict::held();
    });
}

std::optional<Numbers> numbersOf(Expression const& e, Model const& model)
{
    try {
        Numbers numbers;
        appendNumbers(model.evaluate(e), numbers);
        return numbers;
    } catch (vtf::AttributedException const&) {
        return std::nullopt;
    } catch (ExpressionEvaluator::CannotEvaluateExpression const&) {
        return std::nullopt;
    }
}

// Works from the operands up, so a node is tested only once its parts are known to be regular. It
// is then evaluated under small errors, and a result that moves too far marks it singular.
bool isSingular(Expression const& e, Model const& model)
{
    constexpr double largest = 1e6;
    constexpr int trials = 24;
    ExpressionType const et = model.types();
    // Only regular nodes need remembering, as the first singular one ends the whole search.
    boost::unordered_flat_set<Expression> regular;
    std::function<bool(Expression const&)> const singular = [&](Expression const& x) {
        if (regular.contains(x))
            return false;
        if (std::ranges::any_of(operands(x), singular))
            return true;
        auto const exact = numbersOf(x, model);
        // The comparison is false for NaN, so NaN counts as too large. Integers may be of any
        // size.
        if (!exact || (isReal(et(x)) && !std::ranges::all_of(*exact, [](double a) { return std::abs(a) < largest; })))
            return true;
        // A remainder is at a jump also where its whole quotient moves with its operands, as where the divisor is a
        // residue of rounding or the quotient lies within rounding of a whole number, however little the remainder
        // itself moves: its derivative multiplies that quotient by the divisor's.
        auto const* remainder = x.getIf<Op>();
        bool const divides = remainder && remainder->id() == op::Id::Mod;
        auto const whole = divides ? numbersOf(wholeQuotientOf(*remainder), model) : std::nullopt;
        // Seeded alike for each node, so the same expression gets the same answer on each run.
        std::mt19937_64 random;
        for (int trial = 0; trial < trials; ++trial) {
            auto const noisy = numbersOf(withNoise(x, et, random), model);
            // Tells a steep place from a tame one: for 1 / x at x = 1e-5, an error of 1e-12 in x
            // moves the result by about 0.01, while 1e-8 * (1 + 1e5) allows only about 0.001.
            if (!noisy || !close(*exact, *noisy, 1e-8))
                return true;
            if (divides) {
                Expression const moved = withNoise(x, et, random, Errors::belowTheRoot);
                auto const movedWhole = numbersOf(wholeQuotientOf(moved.get<Op>()), model);
                // Tolerance 0, since whole quotients are whole numbers: for reals near 6 and 2 the
                // quotient can fall from 3 to 2, and that is a jump.
                if (!whole || !movedWhole || !close(*whole, *movedWhole, 0))
                    return true;
            }
        }
        regular.insert(x);
        return false;
    };
    return singular(e);
}

Verdict agree(Expression const& e, Model const& model, Numbers const& expected, Expression const& found,
              double tolerance)
{
    auto const numbers = numbersOf(found, model);
    if (numbers && close(expected, *numbers, tolerance))
        return Verdict::held();
    // Asked of the original expression, not of the rewritten one, so a rewrite that brings in a
    // pole of its own is still broken. It comes after the comparison because it evaluates each
    // part many times.
    if (isSingular(e, model))
        return Verdict::skipped();
    return Verdict::broken(concat("expected ", testing::PrintToString(expected), ", found ",
                                  numbers ? testing::PrintToString(*numbers) : "an error", " from ", found));
}

Verdict keepsTypeAndValue(Expression const& e, Model const& model,
                          std::function<Expression(Expression const&)> const& rewrite)
{
    ExpressionType const et = model.types();
    Type const type = et(e);
    Expression const rewritten = rewrite(e);
    // Types are compared first, so a rewrite that changes the type is broken even where the
    // expression has no value.
    if (et(rewritten) != type)
        return Verdict::broken(concat("expected the type ", type, ", found ", et(rewritten), " for ", rewritten));
    auto const expected = numbersOf(e, model);
    return expected ? agree(e, model, *expected, rewritten) : Verdict::typed();
}

std::optional<Numbers> slopeAtZero(Expression const& e, std::function<Model(double)> const& modelAt)
{
    Model const model = modelAt(0);
    // Functions are expanded first, so that steps inside their bodies are watched too; the slope
    // itself is taken from the expression as given.
    Expressions const steps = stepsOf(FunctionExpansion()(e), model.types());
    auto const stepsIn = [&](Model const& model) { return steps.empty() ? Numbers() : numbersOf(Join(steps), model); };
    auto const still = stepsIn(model);
    return slopeAtZero([&](double step) -> std::optional<Numbers> {
        Model const moved = modelAt(step);
        auto const stepsMoved = stepsIn(moved);
        // Steps that can be evaluated on one side only count as changed. The tolerance is 0, so a
        // floor that goes from 2 to 3 within the step leaves no slope.
        if (stepsMoved.has_value() != still.has_value() || (still && !close(*still, *stepsMoved, 0)))
            return std::nullopt;
        return numbersOf(e, moved);
    });
}

} // namespace kx::core
