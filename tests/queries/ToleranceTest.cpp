#include "common/Shapes.hpp"
#include "support/Testing.hpp"

#include <kx/core/Tolerance.hpp>
#include <vtf/Text.hpp>

namespace kx::core {
namespace {

/// Gives each value its magnitude, and a thousandth of that as its tolerance; a tuple, zeros of its own type.
Tolerance toleranceOf(Model const& model)
{
    // Generic in the path, so that one rule serves both the values of the model and those of
    // subsystems. A tuple has no single magnitude, so it has to branch off before `abs`.
    auto const relative = [](auto const& path, Tolerance const& self) {
        if (Type const type = self.expressionType()(path); type.isTuple())
            return nvTolerancePair(make_constant(type), make_constant(type));
        Expression const bound = abs(toReal(path));
        return nvTolerancePair(bound, times(0.001, bound));
    };
    Tolerance tolerance;
    tolerance.expressionType(model.types());
    tolerance.variabilityChecker(model.variabilities());
    tolerance.idTolerance(relative);
    tolerance.subsystemIdTolerance(relative);
    // Terms that are taken whole, such as constants, get this fraction of their magnitude as
    // tolerance. `whole` in the fixture repeats the 0.5, so the two have to change together.
    tolerance.eps(0.5);
    return tolerance;
}

class Tolerances : public Fixture {
protected:
    Tolerances()
    {
        // The member is already fully set up when this body runs. Only its rule for values is
        // replaced; the one for subsystems stays.
        tolerance.idTolerance([this](ValuePath const& path, Tolerance const&) {
            asked.push_back(path.text());
            return nvTolerancePair(N(path), T(path));
        });
    }

    // Stand-ins for the pair of a value, which have its type.
    static Expression N(Expression const& value) { return atLine(1, value); }
    // The line number is all that tells it from `N` in a tree. Evaluated, both give the value
    // itself, so an `x` of 2 has the bound 2 and the tolerance 2.
    static Expression T(Expression const& value) { return atLine(2, value); }

    // Keeps a divisor, or the argument of a logarithm, above zero where the bound is 0.
    static Expression guard(Expression const& e) { return max(e, 1e-100); }
    static Expression whole(Expression const& e) { return Join({abs(e), times(0.5, abs(e))}); }

    Tolerance tolerance = toleranceOf(model);
    std::vector<std::string> asked;
    std::function<Expression(Expression const&)> const pairOf = [this](Expression const& e) {
        auto const [bound, error] = tolerance(e);
        return Join({bound, error});
    };
};

TEST_F(Tolerances, OperatorRulesBuildTheirTrees)
{
    // Some rows give the expected pair through `pairOf` of another expression: a product of three
    // goes two factors at a time, and a quotient is a product with an inverse. They rest on the
    // rows for the product and the inverse, whose trees are written out, so a change to those
    // rules moves both sides at once.
    expectRewrites(
        pairOf,
        {
            {"differences add", minus(x, uminus(y)), Join({plus(N(x), N(y)), plus(T(x), T(y))})},
            {"product", times(x, y), Join({times(N(x), N(y)), plus(times(T(x), N(y)), times(T(y), N(x)))})},
            {"of one", times(x), Join({N(x), T(x)})},
            {"of three", times(x, y, z), pairOf(times(x, times(y, z)))},
            {"whose constant rest is taken whole", times(x, y, k, 2.0), pairOf(times(x, times(y, times(k, 2.0))))},
            {"quotient", divide(x, y), pairOf(times(x, inv(y)))},
            {"inverse", inv(x), Join({inv(guard(N(x))), divide(T(x), guard(square(N(x))))})},
            {"root", sqrt(x), Join({sqrt(N(x)), divide(T(x), guard(times(2.0, sqrt(N(x)))))})},
            {"log10", log10(x), Join({max(log(guard(N(x))), 1.0), divide(T(x), guard(times(log(10.0), N(x))))})},
            {"sinh", sinh(x), Join({exp(N(x)), times(T(x), exp(N(x)))})},
            {"tan of an array", tan(w), Join({column({1.0, 1.0, 1.0}), times(2.0, T(w))})},
            {"acos reaches pi", acos(x), Join({acos(-1.0), T(x)})},
            {"atan2 too", atan2(x, y),
             Join({acos(-1.0),
                   divide(plus(times(T(y), N(x)), times(T(x), N(y))), guard(plus(square(N(x)), square(N(y)))))})},
            {"power", power(x, y),
             Join({power(N(x), N(y)), times(power(N(x), N(y)), plus(times(T(x), divide(N(y), guard(N(x)))),
                                                                    times(T(y), max(log(guard(N(x))), 1.0))))})},
            {"an array by a scalar", mod(w, x),
             Join({Repmat(toArray(N(x)), {3, 1}), plus(T(w), times(T(x), divide(N(w), guard(N(x)))))})},
            {"rounding", floor(x), Join({floor(N(x)), times(0.5, floor(N(x)))})},
            {"a minimum has the largest tolerance", min(x, y), Join({min(N(x), N(y)), max(T(x), T(y))})},
            {"matrices", mtimes(A, B), Join({mtimes(N(A), N(B)), plus(mtimes(N(A), T(B)), mtimes(T(A), N(B)))})},
            {"integers are converted", plus(x, n), Join({plus(N(x), toReal(N(n))), plus(T(x), toReal(T(n)))})},
        });
    // With `x` at 2 the bound is 2 * 65536 * 65536 = 2^33. The two constants alone make 2^32,
    // which a 32-bit integer cannot hold, so they have to be multiplied as reals.
    EXPECT_EQ(model.evaluate(tolerance(times(x, integer(65536), integer(65536))).first), Constant(8589934592.0));
}

TEST_F(Tolerances, ACountableFactorThatVariesKeepsItsOwnTolerance)
{
    Expression const m = model.declare("m", 1000);
    model.value(varOf(x), 1.0);
    model.value(varOf(n), 1000);
    tolerance.idTolerance([this](ValuePath const& path, Tolerance const&) {
        asked.push_back(path.text());
        return nvTolerancePair(abs(toReal(path)), 1.0);
    });
    // Each value has the tolerance 1 here. The factors `n` and `m` give the bound 1e6 and the
    // tolerance 1000 + 1000 = 2000; with `x` that makes 1 * 1e6 + 2000 * 1 = 1.002e6. Taken whole,
    // `n * m` would have the tolerance 0.5e6 and the result would be 1.5e6.
    EXPECT_EQ(model.evaluate(tolerance(times(x, n, m)).second), Constant(1.002e6));
    EXPECT_THAT(asked, ::testing::ElementsAre("x", "n", "m"));
}

TEST_F(Tolerances, OtherKindsBuildTheirTrees)
{
    auto const product = [](Expression const& e) { return Accum(accum::Id::Product, 0, e); };
    // Called with `x` and `n`, it shows which arguments are moved: the expected tolerance is the
    // change in the result when `x` grows by its tolerance while the integer `n` stays as it is.
    auto const f = [](Expression const& a, Expression const& b) {
        return Call(Function({ValuePath("p"), ValuePath("q")}, ValuePath("p")), {a, b});
    };
    Function const gaussian({p, q}, NamedCall(FunctionName("compute_gaussian_value"), {p}));
    ExpressionType types = model.types();
    // The named function has no body here from which a type could be found, so the types are told
    // that it gives a real scalar.
    types.functionTypeFcn([](FunctionName const&, Types const&) { return scalarOf(Real); });
    tolerance.expressionType(types);
    // Has the body of `gaussian` but one parameter, and so falls back to the rule for ordinary
    // calls.
    Expression const single = Call(Function({p}, gaussian.value()), {x});
    Expression const emptyMaximum = Accum(accum::Id::Max, 0, none);

    expectRewrites(
        pairOf,
        {
            {"a constant is taken whole", plus(k, 2.0), whole(plus(k, 2.0))},
            {"and time", Time(), whole(Time())},
            {"and a countable value", toReal(n), whole(toReal(n))},
            {"a Dot has its value's pair", toReal(dot(x, 2)), Join({N(x), T(x)})},
            {"conditions stay", Conditional(Edge(c), x, y),
             Join({Conditional(Edge(c), N(x), N(y)), Conditional(Edge(c), T(x), T(y))})},
            {"product", product(w), Join({product(N(w)), abs(minus(product(plus(N(w), T(w))), product(N(w))))})},
            {"a maximum of nothing", emptyMaximum, Join({abs(emptyMaximum), array({1, 2}, {0.0, 0.0})})},
            {"a call moves its real arguments", f(x, n),
             Join({abs(f(x, n)), abs(minus(f(x, n), f(plus(x, T(x)), n)))})},
            {"a random draw", Call(gaussian, {x, y}), pairOf(plus(x, y))},
            {"needs two arguments", single, Join({abs(single), abs(minus(single, operands(single, {plus(x, T(x))})))})},
        });
}

TEST_F(Tolerances, TuplesAreBoundedElementByElement)
{
    Expression const values =
        Call(Function({p}, Join({gt(p, 0.0), Join({uminus(p), Conversion(uminus(p), Integer)})})), {x});
    Expression const either = Extract(Conditional(c, values, tuple({true, tuple({-1.0, -1})})), 1);
    // The call gives -2.0 and -2 for `x` at 2. Moving `x` by its tolerance to 4 changes each by 2,
    // so bound and tolerance are both 2 + 2 = 4.
    EXPECT_EQ(model.evaluate(pairOf(plus(Extract(either, 0), Extract(either, 1)))), tuple({4.0, 4.0}));
    model.value(varOf(c), false);
    // Now the constants are chosen: the bound is 1 + 1 and the tolerance half of that.
    EXPECT_EQ(model.evaluate(pairOf(plus(Extract(either, 0), Extract(either, 1)))), tuple({2.0, 1.0}));

    Expression const withEmpty = Call(Function({p}, Join({p, tuple({})})), {x});
    EXPECT_EQ(model.evaluate(pairOf(Extract(withEmpty, 0))), tuple({2.0, 2.0}));
    // As `c` is false by now, this selects `pair`; the constant tuple would give 5 and 2.5.
    EXPECT_EQ(model.evaluate(pairOf(Extract(Conditional(logicalNot(c), pair, tuple({5.0, 6})), 0))), tuple({1.0, 1.0}));
}

TEST_F(Tolerances, AskEachValueOnceAndVisitASharedNodeOnce)
{
    Asks<ValuePath> levelAsks;
    ExpressionVariability counted;
    counted.symbolVariabilityFcn([&, known = model.variabilities()](ValuePath const& path) {
        levelAsks(path);
        return known(path);
    });
    tolerance.variabilityChecker(counted);
    // Each link uses the level below three times, which makes 3^100 paths in the first call. At 6
    // levels the unshared tree has 3^6 = 729 bottoms and can still serve as the reference.
    Levels const levels{
        [&](Levels::Below const& below) { return plus(times(sin(below()), below()), divide(below(), k)); }};
    Expression const bottom = plus(x, y);

    pairOf(levels.graph(100, bottom));
    EXPECT_THAT(asked, ::testing::ElementsAre("x", "y"));
    // The third path is `k`: its variability is asked for, its tolerance is not.
    EXPECT_EQ(levelAsks.distinct(), 3U);
    EXPECT_THAT(levelAsks.repeated(), ::testing::IsEmpty());
    EXPECT_EQ(pairOf(levels.graph(6, bottom)), pairOf(levels.tree(6, bottom)));
}

TEST_F(Tolerances, VisitsOnlyWhatItNeedsAndRefusesTheRest)
{
    // `z` occurs in a sign and a condition, `v` is an index and `k` is constant, so none of them
    // is asked for. The second `x` uses the pair of the first.
    tolerance(plus(sign(z), Conditional(lt(z, z), x, y), ScalarIndex(w, {v}), k, x));
    EXPECT_THAT(asked, ::testing::ElementsAre("x", "y", "w"));

    EXPECT_RAISES(tolerance(plus(n, n)), Tolerance::ToleranceOfCountable, "found integer");
    EXPECT_RAISES(tolerance(pair), Tolerance::ToleranceOfCountable, "found (real, integer)");
    EXPECT_RAISES(tolerance(sin(Der(1, 1.0))), UnsupportedConstruct, "unsupported tolerance");
    EXPECT_RAISES(tolerance(Extract(Join({x, 1.0}), 0)), UnsupportedConstruct, "unsupported tolerance");
    tolerance.idTolerance({});
    EXPECT_THROW(tolerance(x), boost::bad_function_call);
}

TEST_F(Tolerances, TakesLargeAndIllTypedInput)
{
    onDeepChains(x, std::cref(tolerance));
    EXPECT_EQ(operands(tolerance(longSum(x)).second).size(), 100000U);
    checkSurvivesIllTyped([](Expression const& e, Model const& m) { toleranceOf(m)(e); });
}

TEST(ToleranceLaw, BothElementsAreRealOfTheInputsSizeAndNotNegative)
{
    checkLaw({.realRoot = true, .dynamicOperators = true}, [](Expression const& e, Model const& model) {
        ExpressionType const et = model.types();
        if (!isReal(et(e)))
            return Verdict::skipped();
        try {
            auto const [bound, error] = toleranceOf(model)(e);
            if (et(bound) != et(e) || et(error) != et(e))
                return Verdict::broken(vtf::concat("found the types ", et(bound), " and ", et(error)));
            // Where no numbers can be had, the verdict rests on the types alone. A NaN does not
            // count as negative, since it compares false with 0.
            auto const numbers = numbersOf(Join({bound, error}), model);
            if (numbers && std::ranges::any_of(*numbers, [](double a) { return a < 0; }))
                return Verdict::broken(vtf::concat("negative: ", bound, " or ", error));
            return numbers ? Verdict::held() : Verdict::typed();
        } catch (UnsupportedConstruct const& error) {
            // A refusal is excused if one of these kinds occurs anywhere in the expression, and
            // breaks the law otherwise. A kind that is given a rule has to leave this list, or a
            // later refusal of it would go unnoticed.
            KindSet const unsupported = {
                Kind::Join, Kind::Der,  Kind::Integ,        Kind::Delay,  Kind::TransferFunction,
                Kind::Edge, Kind::Last, Kind::InitialEvent, Kind::Update, Kind::Sample};
            return e.contains(unsupported) ? Verdict::skipped() : Verdict::broken(error.what());
        }
    });
}

} // namespace
} // namespace kx::core
