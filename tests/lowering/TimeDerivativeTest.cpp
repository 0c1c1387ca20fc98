/*
 * Tests the rewriting of Der nodes into ordinary arithmetic on values and their Dots. The
 * fixture's tests compare the result with hand-built trees, rule by rule, and then on long chains
 * and shared graphs. The law tests need no expected tree: matchesDifferences lowers an expression
 * at two neighbouring levels, moves the model by small steps with advanced, and compares the slope
 * of the lower level with the value of the higher one.
 */
#include "common/Shapes.hpp"
#include "support/Testing.hpp"

#include <kx/core/FunctionExpansion.hpp>
#include <kx/core/LowerTimeDerivative.hpp>
#include <lang/core/Arithmetic.hpp>
#include <lang/core/TypeRules.hpp>
#include <vtf/Text.hpp>

namespace kx::core {
namespace {

LowerTimeDerivative loweringOf(Model const& model)
{
    LowerTimeDerivative lower;
    lower.typeChecker(model.types());
    lower.variabilityChecker(model.variabilities());
    return lower;
}

class TimeDerivative : public Fixture {
protected:
    LowerTimeDerivative const lower = loweringOf(model);
    // Lowers the first derivative of e. It reaches lower through this, so it can be used only
    // while the fixture object lives.
    std::function<Expression(Expression const&)> const d = [this](Expression const& e) { return lower(Der(1, e)); };
    Expression const dx = dot(x);
    Expression const dy = dot(y);
};

// Level 0 means the value itself, made real: n becomes toReal(n), a tuple is converted element by
// element, and what is real already stays. Levels of nested Der nodes add up, 2 + 1 giving dot(x,
// 3). A value of event variability still becomes a Dot, while one fixed at the start gives zeros
// of its own shape, 2x1 for early. Outside any Der, dot(k, 3) is zero as well, but dot(k, 0) is
// kept as the value.
TEST_F(TimeDerivative, ValuesBecomeDotsOnlyIfTheyVary)
{
    Expression const early = model.declare("early", column({1.0, 2.0}), variability::Id::Initial);
    Expression const stepwise = model.declare("stepwise", 1.0, variability::Id::Event);
    expectRewrites(
        lower,
        {
            {"levels add", Der(2, Der(1, x)), dot(x, 3)},
            {"level 0 lowers inside", Der(0, sin(Der(1, stepwise))), sin(dot(stepwise))},
            {"and is real", Der(0, n), toReal(n)},
            {"element by element", Join({Der(0, pair), Der(0, Join({x, n})), Der(0, tuple({1.0, 2}))}),
             Join({Join({Extract(pair, 0), toReal(Extract(pair, 1))}), Join({x, toReal(n)}), tuple({1.0, 2.0})})},
            {"unless it is real", Der(0, Join({x, w})), Join({x, w})},
            {"fixed at the start", Der(1, early), zeros({2, 1})},
            {"countable", Der(1, n), 0.0},
            {"a tuple is not asked", Der(1, pair), dot(pair)},
            {"a Dot outside any Der", plus(dot(k, 3), dot(inner)), plus(0.0, dot(inner))},
            {"a Dot of level 0 is the value", plus(dot(k, 0), Der(1, dot(k, 0)), Der(1, dot(x, 0))),
             plus(dot(k, 0), 0.0, dx)},
            {"time", Join({Der(1, Time()), Der(2, Time()), Der(1, StartTime())}), Join({1.0, 0.0, 0.0})},
        });
}

TEST_F(TimeDerivative, OperatorRulesBuildTheirTrees)
{
    // The derivative of x to the power y has two halves: this one for a changing base and
    // exponentTerm for a changing exponent. A fixed base or exponent drops its half.
    Expression const baseTerm = times(dx, times(y, power(x, minus(y, 1.0))));
    auto const exponentTerm = [&](Expression const& a) {
        // The added toReal(eq(a, 0.0)) keeps the logarithm finite at a zero base: log(0 + 1) is 0,
        // whereas log(0) is minus infinity and would give NaN when multiplied by a zero power. At
        // a = 2 it adds 0 and leaves log(2).
        return times(dy, log(plus(abs(a), toReal(eq(a, 0.0)))), power(a, y));
    };
    // Trees are not simplified, so a product of one factor still yields a sum of one product. The
    // rule for mod treats the floor of the quotient as constant; for y = 0 the remainder is x
    // itself, hence dx. In max, ge gives a tie to the earlier operand. Constants at the edge of a
    // domain have to become zero before their rule applies: for acos(-1.0) it would divide by
    // sqrt(1 - 1).
    expectRewrites(
        d,
        {
            {"one factor", times(x), plus(times(dx))},
            {"three", times(x, k, y), plus(times(dx, k, y), times(x, 0.0, y), times(x, k, dy))},
            {"quotient", divide(x, y), divide(minus(times(dx, y), times(x, dy)), times(y, y))},
            {"by an integer", divide(x, n), divide(minus(times(dx, n), times(x, 0.0)), square(toReal(n)))},
            {"remainder", mod(x, y), Conditional(eq(y, 0.0), dx, minus(dx, times(floor(divide(x, y)), dy)))},
            {"by an array", mod(x, w), ArrayConditional(eq(w, 0.0), dx, minus(dx, times(floor(divide(x, w)), dot(w))))},
            {"a fixed exponent", power(x, k), times(dx, times(k, power(x, minus(k, 1.0))))},
            {"a fixed base", power(2.0, y), exponentTerm(2.0)},
            {"neither", power(x, y), plus(baseTerm, exponentTerm(x))},
            {"constants at the edge of a domain", Join({acos(-1.0), sqrt(zeros({2, 1})), atan2(k, n), power(0.0, 0.5)}),
             Join({0.0, zeros({2, 1}), 0.0, 0.0})},
            {"also as a Dot of level 0", sqrt(dot(k, 0)), 0.0},
            {"inv", inv(x), divide(uminus(dx), square(x))},
            {"acos", acos(x), divide(uminus(dx), sqrt(minus(1.0, square(x))))},
            {"atan2", atan2(x, n), divide(minus(times(dx, n), times(x, 0.0)), plus(square(x), square(toReal(n))))},
            {"log10", log10(x), divide(dx, times(x, log(10.0)))},
            {"cos", cos(x), uminus(times(dx, sin(x)))},
            {"steps", Join({lt(w, x), floor(x), Conversion(w, Integer), Last(x)}),
             Join({zeros({3, 1}), 0.0, zeros({3, 1}), 0.0})},
            {"max", max(x, y, n), Conditional(ge(x, max(y, toReal(n))), dx, Conditional(ge(y, toReal(n)), dy, 0.0))},
            {"of arrays", min(A, x), d(Accum(accum::Id::Min, 2, Concatenate({A, Repmat(toArray(x), {2, 3})}, 2)))},
            {"matrices", mtimes(A, transpose(A)), plus(mtimes(dot(A), transpose(A)), mtimes(A, transpose(dot(A))))},
        });
}

TEST_F(TimeDerivative, StructuralRulesBuildTheirTrees)
{
    using enum accum::Id;
    auto const slice = [](Expression const& e, std::size_t start, std::size_t stop) {
        // Colon stops before its end, so slice(w, 1, 3) takes rows 1 and 2 of column 0.
        return ArrayIndex(e, {Colon(start, stop), Colon(0, 1)});
    };
    auto const product = [](Expressions const& slices) { return Accum(Product, 0, Concatenate(slices, 0)); };
    Expression const dw = dot(w);
    // A product of three elements gives three terms, each with one factor replaced by its
    // derivative. Slices that would be empty are left out, so the first term begins with slice(dw,
    // 0, 1). Reducing a 0x2 array over dimension 0 gives 1x2 zeros, but the positions from Extrema
    // keep the size 0x2, as an empty column has no position to report. Indices and conditions are
    // copied undifferentiated.
    expectRewrites(
        d, {
               {"a constant tuple", tuple({1, column({true, false})}), Join({0.0, zeros({2, 1})})},
               {"indices stay", atLine(1, ScalarIndex(toReal(w), {v})), atLine(1, ScalarIndex(dw, {v}))},
               {"and conditions", Conditional(lt(x, y), x, 2.0), Conditional(lt(x, y), dx, 0.0)},
               {"product", Accum(Product, 0, w),
                plus(product({slice(dw, 0, 1), slice(w, 1, 3)}),
                     product({slice(w, 0, 1), slice(dw, 1, 2), slice(w, 2, 3)}),
                     product({slice(w, 0, 2), slice(dw, 2, 3)}))},
               {"one factor", Accum(Product, 1, w), dw},
               {"beyond the rank", Accum(Max, 2, w), dw},
               {"over nothing", Join({Accum(Product, 0, none), Accum(Min, 0, none), Accum(Any, 0, lt(none, x))}),
                Join({zeros({1, 2}), zeros({1, 2}), zeros({1, 2})})},
               {"no positions", Extrema(extrema::Id::Max, 0, none), zeros({0, 2})},
           });
}

TEST_F(TimeDerivative, CallsUseTheirPartialDerivatives)
{
    // A Function takes its parameters, its body and a list of partial derivatives in parameter
    // order; here 2 * q has the partial 2.
    Function const g({q}, times(2.0, q), {2.0});
    // The chain rule for scalars: the partial and the argument's derivative become 1x1 matrices,
    // are multiplied, and the one element is taken out again.
    auto const through = [&](Expression const& partial) {
        return elementOf(plus(mtimes(toArray(partial), toArray(dx))), 0);
    };
    Expression const scaled = times(2.0, Call(g, {p}));
    // The empty Expression marks a partial that is listed but not given, and it contributes no
    // term. A function that lists no partials is different: it raises once a varying argument
    // needs one.
    Function const second({p, q}, q, {Expression(), 1.0});
    Function const joined({p}, Join({p, p}), {Expression()});
    // A partial that is itself a call on the parameters can be made directly on the arguments.
    // With p listed twice, p could mean x or y, so the partial becomes the body of a new function
    // with the same parameters. For arrays, a 2x4 result and the three elements of w turn the
    // 2x4x3 partial into an 8x3 matrix; times the 3x1 derivative it gives 8x1, which is reshaped
    // to 2x4.
    expectRewrites(
        d,
        {
            {"a plain call is made directly", Call(Function({p}, p, {Call(g, {p})}), {x}), through(Call(g, {x}))},
            {"anything else is wrapped", Call(Function({p}, p, {scaled}), {x}),
             through(Call(Function({p}, scaled), {x}))},
            {"and so is a call on a parameter listed twice",
             Call(Function({p, p}, p, {Call(second, {p, p}), Expression()}), {x, y}),
             through(Call(Function({p, p}, Call(second, {p, p})), {x, y}))},
            {"arrays become matrices", Call(Function({p}, zeros({2, 4}), {zeros({2, 4, 3})}), {w}),
             Reshape(plus(mtimes(Reshape(Call(Function({p}, zeros({2, 4, 3})), {w}), {8, 3}), Reshape(dot(w), {3, 1}))),
                     {2, 4})},
            {"a tuple argument has no term", Call(second, {pair, x}), through(Call(Function({p, q}, 1.0), {pair, x}))},
            {"nor has an integer", Call(second, {x, n}), 0.0},
            {"not given stays so in a tuple", Call(joined, {x}), Join({0.0, 0.0})},
            {"no elements", Call(Function({p}, zeros({0, 2}), {zeros({0, 2})}), {x}), zeros({0, 2})},
            {"no partials are needed for what is fixed", Call(Function({p}, p), {k}), 0.0},
        });
}

TEST_F(TimeDerivative, WhatHasNoRuleRaises)
{
    using InvalidOperand = LowerTimeDerivative::InvalidOperand;
    Function const same({p}, p);
    EXPECT_RAISES(d(NamedCall(FunctionName("identity"), {x})), InvalidOperand, "a call by name");
    EXPECT_RAISES(d(sin(Integ(x))), InvalidOperand, "an integral");
    EXPECT_RAISES(d(Delay(x, k, x)), InvalidOperand, "a delay");
    EXPECT_RAISES(d(TransferFunction(ValuePath("x"), same, same)), InvalidOperand, "a transfer function");
    EXPECT_RAISES(d(Call(same, {x})), InvalidOperand, "no partial derivative by p");
    // The first derivative calls a wrapper around cos(p). That wrapper lists no partials, so
    // differentiating once more raises.
    EXPECT_RAISES(d(d(Call(Function({p}, sin(p), {cos(p)}), {x}))), InvalidOperand, "no partial derivative by p");
    EXPECT_RAISES(d(inner), UnsupportedConstruct, "Differentiation of subsystem value not supported");
    EXPECT_RAISES(d(Last(pair)), UnsupportedConstruct, "shouldn't get here...");
    // The levels of the Dot and the Der add up to SIZE_MAX + 1. Wrapping round would give level 0,
    // the value itself, so the sum has to raise.
    EXPECT_THROW(d(dot(x, SIZE_MAX)), std::overflow_error);
    // The same pass still works after all the errors above.
    EXPECT_EQ(d(x), dx);
}

TEST_F(TimeDerivative, AChainOfRootsPowersAndWrappersIsDifferentiatedLinkByLink)
{
    // Each link's derivative is built from the one below it, as the rules build them.
    Expression chain = x;
    Expression expected = dx;
    for (unsigned link = 0; link < 400; ++link) {
        // Keeps the operand, which the derivative still needs after chain has moved on to the new
        // link.
        Expression const a = chain;
        // Link 0 makes expected dx / (2 * sqrt(x)); link 1 multiplies that by k * a^(k - 1) with a
        // = sqrt(x). The order of factors matters, since trees are compared by structure. The line
        // wrapper is kept around the derivative, while the conversion to Real leaves it unchanged.
        switch (link % 6) {
        case 0: chain = sqrt(a), expected = divide(expected, times(2.0, sqrt(a))); break;
        case 1: chain = power(a, k), expected = times(expected, times(k, power(a, minus(k, 1.0)))); break;
        case 2:
            chain = atan2(a, y);
            expected = divide(minus(times(expected, y), times(a, dy)), plus(square(a), square(y)));
            break;
        case 3: chain = atLine(link, a), expected = atLine(link, expected); break;
        case 4:
            chain = asin(Conversion(a, Real)),
            expected = divide(expected, sqrt(minus(1.0, square(Conversion(a, Real)))));
            break;
        default: chain = sin(a), expected = times(expected, cos(a)); break;
        }
    }
    EXPECT_EQ(d(chain), expected);
    // The chain is met again beside itself, and under a root whose operand does not vary.
    EXPECT_EQ(d(plus(sqrt(chain), chain)), plus(divide(expected, times(2.0, sqrt(chain))), expected));
    // Nothing in this chain varies, so its derivative is a single 0.0 with no term per link. As an
    // exponent it leaves just the half for a changing base, without a logarithm.
    Expression fixed = k;
    for (unsigned link = 0; link < 100; ++link)
        fixed = link % 2 == 0 ? sqrt(power(fixed, 2.0)) : acos(fixed);
    EXPECT_EQ(d(plus(fixed, power(chain, fixed))),
              plus(0.0, times(expected, times(fixed, power(chain, minus(fixed, 1.0))))));

    // An error at the foot of the chain comes back, and the pass goes on.
    ExpressionVariability failing = model.variabilities();
    failing.symbolVariabilityFcn([](ValuePath const& path) -> variability::Id {
        throw std::runtime_error("no variability for " + path.text());
    });
    // The fixture's pass is const, so a copy takes the failing checker.
    LowerTimeDerivative lowerFailing = lower;
    lowerFailing.variabilityChecker(failing);
    EXPECT_RAISES(lowerFailing(Der(1, chain)), std::runtime_error, "no variability for x");
    // This expression reads just Time, so the throwing lookup is not reached. An error left over
    // from the call before would show here.
    EXPECT_EQ(lowerFailing(Der(1, sqrt(power(atan2(Time(), 2.0), 2.0)))),
              lower(Der(1, sqrt(power(atan2(Time(), 2.0), 2.0)))));
}

TEST_F(TimeDerivative, TakesLargeAndIllTypedInput)
{
    EXPECT_FALSE(d(sqrt(sharedGraph(1000, x, y))).contains({Kind::Der}));
    onDeepChains(x, d);
    // A sum's derivative has one term per operand, and equal terms are not merged.
    EXPECT_EQ(operands(d(longSum(x))).size(), 100000U);
    checkSurvivesIllTyped([](Expression const& e, Model const& m) { loweringOf(m)(Der(1, e)); });
}

/// The model a little later, to first order. The highest level stays, as the model's levels above it are zero.
Model advanced(Model const& model, double step)
{
    // Rates are read from the unmoved model and written to this copy, so each level moves by its
    // rate at the start of the step and the order of levels does not matter. With a step of 0.01,
    // a value of 2 whose rate is 3 moves to 2.03.
    Model later = model;
    later.value(Time(), model.value(Time()).get<double>() + step);
    for (GeneralValuePath const& path : model.paths()) {
        // Stops below the highest level because level + 1 is read as the rate.
        for (std::size_t level = 0; level < Model::highestLevel; ++level) {
            Var const v = GeneralValuePathVar(path, level);
            Constant const rate = model.value(GeneralValuePathVar(path, level + 1));
            // Integers and logicals keep their values, in line with the zero derivative the pass
            // gives them.
            if (isReal(value_type(model.value(v))))
                later.value(v, apply(op::Id::Plus, model.value(v), apply(op::Id::Times, step, rate)));
        }
    }
    return later;
}

/// Compares the derivative of `level` with differences of the one below it, and the types of both with the type rule.
Verdict matchesDifferences(Expression const& e, Model const& model, std::size_t level)
{
    ExpressionType const et = model.types();
    if (et(e).isTuple())
        return Verdict::skipped();
    LowerTimeDerivative const lower = loweringOf(model);
    // A lowered expression must hold no Der and must have the type of e with real elements: for an
    // integer[2x1] that is real[2x1].
    auto const wrong = [&](Expression const& lowered) {
        return lowered.contains({Kind::Der}) || et(lowered) != conversion_type(Real, et(e));
    };
    // Declared outside the try so that the handlers can see how far it got. If the lower level was
    // already lowered when the refusal came, the verdict is typed, otherwise skipped.
    std::optional<Expression> below;
    std::optional<Expression> derivative;
    try {
        // Needs a level of at least 1, as the subtraction is unsigned. At level 1 this is Der(0,
        // e), the value of e made real.
        below = lower(Der(level - 1, e));
        if (wrong(*below))
            return Verdict::broken(vtf::concat("found ", et(*below), " for ", *below));
        derivative = lower(Der(level, e));
    } catch (LowerTimeDerivative::InvalidOperand const& error) {
        // A call's partial derivatives list no partials of their own, for a derivative of a higher level.
        bool const refused = e.contains({Kind::Integ, Kind::Delay, Kind::TransferFunction}) ||
                             (e.contains({Kind::Der}) && e.contains({Kind::Call}));
        // A refusal is accepted only if e holds a construct that may lack a rule; for any other
        // expression it breaks the law.
        if (!refused)
            return Verdict::broken(error.what());
        return below ? Verdict::typed() : Verdict::skipped();
    } catch (UnsupportedConstruct const& error) {
        if (!e.contains({Kind::Last, Kind::Update}))
            return Verdict::broken(error.what());
        return below ? Verdict::typed() : Verdict::skipped();
    }
    if (wrong(*derivative))
        return Verdict::broken(vtf::concat("found ", et(*derivative), " for ", *derivative));

    // The model is advanced anew for each step asked for. If no slope comes back, the verdict
    // depends on the lower level: if it has numbers in this model, the case is skipped; if it has
    // none, the types were all there was to check.
    auto const expected = slopeAtZero(*below, [&](double step) { return advanced(model, step); });
    if (!expected)
        return numbersOf(*below, model) ? Verdict::skipped() : Verdict::typed();
    return agree(Join({e, *below}), model, *expected, *derivative, slopeTolerance);
}

TEST_F(TimeDerivative, DifferencesInTimeReachAboveTheModelsHighestLevel)
{
    // Each level moves by the one above it, and the levels above the highest are zero, so the highest stays.
    using enum accum::Id;
    // The largest element at level 3 is 1.0, well ahead of 0.5, so a small step does not change
    // which element Max picks.
    model.value(varOf(dot(w, 3)), column({1.0, -2.0, 0.5}));
    model.value(varOf(dot(w, Model::highestLevel)), column({3.0, 1.0, -1.0}));
    // In the last entry the inner Der reaches level 3 of w and the outer one level 5, so the
    // derivative compared here is of level 6.
    for (Expression const& e : Expressions{Accum(Max, 0, dot(w, 3)), Der(1, Accum(Max, 0, dot(w, 3))),
                                           Der(2, Accum(Max, 0, Der(2, dot(w))))}) {
        EXPECT_EQ(matchesDifferences(e, model, 1).outcome, Verdict::Outcome::Held) << e;
    }
}

/// Calls by name and subsystem values have no rule.
constexpr Coverage lowerable = {.namedCalls = false, .subsystemValues = false};

TEST(TimeDerivativeLaw, TheFirstMatchesDifferencesInTime)
{
    Coverage withDynamicOperators = lowerable;
    withDynamicOperators.dynamicOperators = true;
    checkLaw(withDynamicOperators,
             [](Expression const& e, Model const& model) { return matchesDifferences(e, model, 1); });
}

TEST(TimeDerivativeLaw, TheSecondMatchesDifferencesInTime)
{
    checkLaw(lowerable, [](Expression const& e, Model const& model) {
        // Calls are expanded first, because partial derivatives list no partials of their own and
        // a second derivative through a call would be refused. An expression without numbers in
        // this model is skipped before that work.
        return numbersOf(e, model) ? matchesDifferences(FunctionExpansion()(e), model, 2) : Verdict::skipped();
    });
}

} // namespace
} // namespace kx::core
