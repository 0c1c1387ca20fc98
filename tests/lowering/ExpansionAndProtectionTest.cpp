/*
 * Tests two rewrites of expressions: FunctionExpansion, which replaces a call by the body of its
 * function, and Protect, which wraps arguments so that operators such as sqrt and log stay within
 * their domains. Both are compared with expected expressions first, then run on chains and heavily
 * shared graphs, where a walk per occurrence would not end. The laws check them on random
 * expressions by value: expansion must keep it, and protection must avoid NaN.
 */
#include "support/Testing.hpp"

#include <kx/core/FunctionExpansion.hpp>
#include <kx/core/Protect.hpp>
#include <vtf/Text.hpp>

#include <cmath>
#include <limits>

namespace kx::core {
namespace {

using Expansion = Fixture;
using Protection = Fixture;

TEST_F(Expansion, InlinesEachCallInItsOwnScope)
{
    Function const g({p}, square(p));
    Function const f({p, q}, times(Call(g, {plus(q, 1.0)}), p));
    Function const positive({p}, Assertion(1.0, {check(gt(Call(g, {p}), 0.0), "positive")}));
    Expression const update = Update(g, x);
    // In f(x, y) the argument of g is q + 1, so the p of g becomes y + 1 while the p of f becomes
    // x. f(q, p) shows that arguments are not substituted again: a q put in for p must not turn
    // into the argument of q. Names in a Dot are not parameters, so dot(p) stays.
    expectRewrites(FunctionExpansion(),
                   {
                       {"nested in a body", Call(f, {x, y}), times(square(plus(y, 1.0)), x)},
                       {"arguments named like parameters", Call(f, {q, p}), times(square(plus(p, 1.0)), q)},
                       {"nested in an argument", NamedCall(FunctionName("h"), {Call(g, {Call(g, {x})})}),
                        NamedCall(FunctionName("h"), {square(square(x))})},
                       {"the later of two, and no surplus", Call(Function({p, p}, p), {x, y, z}), y},
                       {"predicates", Call(Function({q}, Call(positive, {sin(q)})), {x}),
                        Assertion(1.0, {check(gt(square(sin(x)), 0.0), "positive")})},
                       {"a Dot stays", Call(Function({p}, plus(dot(p), inner)), {x}), plus(dot(p), inner)},
                       {"an update is no call", update, update},
                   });
    EXPECT_RAISES(FunctionExpansion()(Call(Function({p}, x), {y})), FunctionChecker::UndefinedParameterInFunction,
                  "found x");
    // Too few arguments raise, whereas the surplus one in the rows above is dropped.
    EXPECT_RAISES(FunctionExpansion()(Call(f, {y})), FunctionContext::UnmatchedParameterNumber, "found 1");
}

TEST_F(Expansion, WalksAChainWhoseLinksEachCallAFunction)
{
    // A balance summed link by link, with a call beside its chain at each link, in a body and outside one.
    Function const g({p}, square(p));
    Expression chain = Call(g, {x});
    Expression body = p;
    Expression expected = square(x);
    Expression inlined = x;
    for (int link = 0; link < 300; ++link) {
        // Each fifth link combines the chain with itself, which doubles its tree 60 times. The
        // expansion therefore has to rewrite a shared node once.
        Expression const term = link % 5 == 0 ? chain : Call(g, {plus(y, static_cast<double>(link))});
        Expression const lowered = link % 5 == 0 ? expected : square(plus(y, static_cast<double>(link)));
        chain = link % 2 == 0 ? plus(chain, term) : minus(chain, term);
        expected = link % 2 == 0 ? plus(expected, lowered) : minus(expected, lowered);
        body = sin(plus(body, Call(g, {p})));
        inlined = sin(plus(inlined, square(x)));
    }
    FunctionExpansion const expand;
    EXPECT_EQ(expand(chain), expected);
    EXPECT_EQ(expand(plus(Call(Function({p}, body), {x}), chain)), plus(inlined, expected));
    // An error at the foot of the body comes back.
    Expression stray = z;
    // z is not a parameter of the function, and it lies below 300 calls that expand without
    // trouble.
    for (int link = 0; link < 300; ++link)
        stray = sin(plus(stray, Call(g, {p})));
    EXPECT_RAISES(expand(plus(chain, Call(Function({p}, stray), {x}))), FunctionChecker::UndefinedParameterInFunction,
                  "found z");
    // The same object expands again after the error and must not keep anything of the failed call.
    EXPECT_EQ(expand(chain), expected);
}

TEST_F(Expansion, TakesLargeAndIllTypedInput)
{
    FunctionExpansion const expand;
    Expression const call = Call(Function({p}, sharedGraph(1000, p, 1.0)), {x});
    onEightThreads(
        [&] { EXPECT_EQ(expand(sharedGraph(100, call, y)), sharedGraph(100, sharedGraph(1000, x, 1.0), y)); });
    auto const guardedRoots = [](Expression e) {
        // Each layer uses e both under the root and in the predicate, so 100 layers stand for
        // 2^100 occurrences of the foot. Predicates need the same sharing as values.
        for (int i = 0; i < 100; ++i)
            e = Assertion(sqrt(e), {check(ge(e, 0.0), "nonnegative")});
        return e;
    };
    // Compares inside EXPECT_TRUE, because EXPECT_EQ would print both expressions if they
    // differed.
    EXPECT_TRUE(expand(Call(Function({p}, guardedRoots(p)), {x})) == guardedRoots(x));
    EXPECT_EQ(expand(Call(Function({p}, longSum(p)), {x})), longSum(x));
    onDeepChains(p, [&](Expression const& body) { expand(Call(Function({p}, body), {x})); });
    checkSurvivesIllTyped([&](Expression const& e, Model const&) { expand(e); });
}

TEST(ExpansionLaw, KeepsTypeAndValueAndLeavesNoCall)
{
    checkLaw({.dynamicOperators = true}, [](Expression const& e, Model const& model) {
        if (FunctionExpansion()(e).contains({Kind::Call}))
            return Verdict::broken("a call is left");
        return keepsTypeAndValue(e, model, FunctionExpansion());
    });
}

// Leaves values as they are. Protect needs such a hook as soon as an expression names a value;
// without one it raises.
Protect keepingValues()
{
    Protect protect;
    protect.idProtect([](ValuePath const& path, Protect const&) { return path; });
    return protect;
}

TEST_F(Protection, MovesArgumentsIntoTheirDomains)
{
    Expression const whole = eq(y, floor(y));
    Expression const untouched = plus(divide(x, y), inv(x), dot(x), inner, Call(Function({p}, sqrt(p)), {x}));
    // An argument is wrapped even if it is an abs already. For power, the base is multiplied by 1
    // where the exponent is whole and by sign(x) elsewhere, which makes it |x|. Divisions and the
    // bodies of called functions are left as they are. With mod even a valid argument can move:
    // 1.0 becomes 0.
    expectRewrites(
        keepingValues(),
        {
            {"from the inside out", log10(log(sqrt(abs(x)))), log10(abs(log(abs(sqrt(abs(abs(x)))))))},
            {"the unit interval", plus(asin(x), acos(x)), plus(asin(mod(x, 1.0)), acos(mod(x, 1.0)))},
            {"power", power(x, y), power(times(x, plus(toReal(whole), times(toReal(logicalNot(whole)), sign(x)))), y)},
            {"all else", untouched, untouched},
        });
    // For 0.5 the base -4 is multiplied by its sign and gives sqrt(4) = 2; for 3 it stays negative
    // and gives -64.
    EXPECT_EQ(model.evaluate(keepingValues()(power(-4.0, column({0.5, 3.0})))), column({2.0, -64.0}));
}

TEST_F(Protection, TheHookStandsInForEachValue)
{
    Protect protect;
    // A subsystem value does not go through the hook, so this works before one is set, while x
    // below raises.
    EXPECT_EQ(protect(sqrt(inner)), sqrt(abs(inner)));
    EXPECT_THROW(protect(x), boost::bad_function_call);

    int asked = 0;
    // What the hook returns is taken as it stands, so sqrt(x) gets no abs. Calling `self` protects
    // a replacement explicitly: log(x) becomes log(abs(sqrt(x))), with x asked through this same
    // hook.
    protect.idProtect(
        [&](ValuePath const& path, Protect const& self) { return ++asked, path == p ? self(log(x)) : sqrt(path); });
    Expression const large = deepChain(100, p);
    EXPECT_EQ(protect(plus(large, large)), plus(Expressions(2, deepChain(100, log(abs(sqrt(x)))))));
    // p is asked once for both uses of the chain, and x once from within that answer.
    EXPECT_EQ(asked, 2);
}

TEST_F(Protection, AsksEachValueOnceAndRewritesASharedNodeOnce)
{
    Asks<ValuePath> asks;
    Protect protect;
    protect.idProtect([&](ValuePath const& path, Protect const&) {
        asks(path);
        return path == p ? log(x) : Expression(path);
    });
    // Builds levels that each use the one below twice, with `argument` applied under sqrt and log.
    // The same shape thus serves as input and, with abs, as expected result; 100 levels reach the
    // bottom along 2^100 paths.
    auto const levels = [](auto const& argument) {
        return Levels{
            [=](Levels::Below const& below) { return plus(sqrt(argument(below())), log(argument(below()))); }};
    };
    Levels const given = levels([](Expression const& e) { return e; });
    Levels const protectedLevels = levels([](Expression const& e) { return abs(e); });

    Expression const bottom = plus(x, p);
    EXPECT_EQ(protect(given.graph(100, bottom)), protectedLevels.graph(100, plus(x, log(x))));
    // Checked before the comparison below, whose two further rewrites ask for x and p again.
    EXPECT_EQ(asks.distinct(), 2U);
    EXPECT_THAT(asks.repeated(), ::testing::IsEmpty());
    EXPECT_EQ(protect(given.graph(6, bottom)), protect(given.tree(6, bottom)));
}

TEST_F(Protection, TakesLargeAndIllTypedInput)
{
    Protect const protect = keepingValues();
    onEightThreads([&] { EXPECT_EQ(protect(sharedGraph(8, sqrt(x), y)), sharedGraph(8, sqrt(abs(x)), y)); });
    EXPECT_EQ(protect(longSum(log(x))), longSum(log(abs(x))));
    onDeepChains(x, protect);
    checkSurvivesIllTyped([&](Expression const& e, Model const&) { protect(e); });
}

TEST(ProtectionLaw, AProtectedOperatorOfFiniteNonzeroArgumentsIsNeverNaNSaveAtTheLeastInteger)
{
    checkLaw({}, [](Expression const& e, Model const& model) {
        Protect const protect = keepingValues();
        Type const type = model.types()(e);
        // Takes the numbers of the protected expression, since operators nested in e are rewritten
        // too and decide what the outer ones receive.
        auto const arguments =
            type.isTuple() || ground_type(type) == type::Id::Logical ? std::nullopt : numbersOf(protect(e), model);
        if (!arguments || !std::ranges::all_of(*arguments, [](double a) { return std::isfinite(a) && a != 0; }))
            return Verdict::skipped();
        // The three operators that take an absolute value must stay in front, because the
        // exception below is recognized by position.
        Expressions const protectedOperators = {sqrt(e), log(e),      log10(e),       asin(e),
                                                acos(e), power(e, e), power(e, -3.0), power(-1.5, e)};
        Numbers const values = numbersOf(protect(Join(protectedOperators)), model).value();
        // The absolute value of the least integer wraps to itself, which leaves a root or a logarithm of it NaN.
        constexpr std::size_t takingAbs = 3;
        bool const integer = ground_type(type) == type::Id::Integer;
        for (std::size_t i = 0; i < values.size(); ++i) {
            // The values of the operators lie one after another, a block of arguments->size()
            // each. With 4 elements, i = 9 is element 1 of operator 2, log10.
            double const argument = arguments->at(i % arguments->size());
            bool const excepted =
                integer && i < takingAbs * arguments->size() && argument == std::numeric_limits<std::int32_t>::min();
            if (std::isnan(values[i]) && !excepted)
                return Verdict::broken(vtf::concat("NaN from ", protectedOperators.at(i / arguments->size()),
                                                   " where the argument is ", argument));
        }
        return Verdict::held();
    });
}

} // namespace
} // namespace kx::core
