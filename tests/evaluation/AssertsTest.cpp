/*
 * Tests three paths an assert can take: evaluation in place, lifting into a separate list by
 * LowerAssertion, and generation by ImplicitAsserts from operators with a restricted domain, such
 * as sqrt or divide. The fixture holds one evaluator that handles explicit asserts and a copy of
 * it that also generates and checks implicit ones; both report failed warnings into the same list.
 * The order of a list matters as much as its predicates, since a later predicate can be guarded by
 * earlier ones. The law at the end compares the checking evaluator with the plain one on random
 * expressions.
 */
#include "support/Testing.hpp"

#include <kx/core/ImplicitAsserts.hpp>
#include <kx/core/LowerAssertion.hpp>
#include <kx/core/ScalarizeAssert.hpp>
#include <vtf/Text.hpp>

namespace kx::core {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// The expected results rest on the values of the inherited model, which the tests bear out as x =
// 2, y = 0.5, z = -3, w = (1, 4, 9) and c = true.
class Asserts : public Fixture {
protected:
    Asserts()
    {
        evaluate.noteMapper([](unsigned) { return QuotedString(u"m"); });
        // Captures the fixture, so copies of this evaluator append to the same list of warnings.
        evaluate.warningFcn([this](vtf::MessageId const& id, std::u16string const&) { warnings.push_back(id.str()); });
        // Copied after both hooks are set, so that the copy has them too. A test that later
        // changes a hook of one evaluator leaves the other as it was.
        checked = evaluate;
        // The empty function means that types of named calls cannot be found; expressions without
        // such calls do not need it.
        checked.implicitAssertsOn({});
    }

    // Builds the scalar form expected of an array predicate: reshape to a column of `count` rows,
    // accumulate along dimension 0 and take the one element left. `count` must be the number of
    // elements of the predicate, 6 for a 2x3 array.
    static Expression allOf(Expression const& predicate, std::size_t count)
    {
        return elementOf(Accum(accum::Id::All, 0, Reshape(predicate, {count, 1})), 0);
    }

    std::vector<std::string> warnings;
    ExpressionEvaluator evaluate = model.evaluator();
    ExpressionEvaluator checked;
    Expression const no = logical(false);
};

TEST_F(Asserts, WarningsGoOnAndTheFirstErrorEnds)
{
    // Evaluated in order: "first" fails because 9 is not below 5, but as a warning it is reported
    // and the walk goes on. "empty" holds because it has no element to fail. "fatal" raises, so
    // "unseen" is not reached.
    Vector<Assert> const list = {check(c, "holds"), check(lt(w, 5.0), "first", AssertType::Warning),
                                 check(lt(none, 0.0), "empty"), check(no, "fatal"),
                                 check(no, "unseen", AssertType::Warning)};
    // The asserts are judged before the value: Der has no value and would raise an error of its
    // own, yet it is "fatal" that comes back.
    EXPECT_RAISES(evaluate(Assertion(Der(1, x), list)), vtf::PreFormattedMessageException, "fatal");
    EXPECT_THAT(warnings, ElementsAre("test:first"));

    Function const positive({p}, Assertion(p, {check(gt(p, 0.0), "negative")}));
    EXPECT_EQ(evaluate(Call(positive, {x})), Constant(2.0));
    EXPECT_RAISES(evaluate(Call(positive, {z})), vtf::PreFormattedMessageException, "negative");

    // With an empty hook the failed warning itself raises, before the walk gets to "fatal".
    evaluate.warningFcn({});
    EXPECT_THROW(evaluate(Assertion(x, list)), std::bad_function_call);
}

TEST_F(Asserts, AFailedWarningIsReportedWhereverItsSharedNodeOccurs)
{
    Expression const warned = Assertion(deepChain(100, x), {check(lt(w, 5.0), "shared", AssertType::Warning)});
    Expression const held = Assertion(deepChain(100, x), {check(c, "holds", AssertType::Warning)});
    // The node `warned` is one object met twice, so its warning must come twice. An evaluator that
    // reuses the value of a shared node still has to repeat the node's warnings.
    evaluate(plus(plus(warned, held), plus(warned, held)));
    EXPECT_THAT(warnings, ElementsAre("test:shared", "test:shared"));
}

TEST_F(Asserts, AFailedWarningAtTheFootOfALongChainIsReportedAtEachOccurrence)
{
    // The failing assert sits at the very foot, below 40 sums that are shared and 100 differences
    // that are not, so its report has to survive both the long walk and the reuse of the shared
    // part.
    Expression shared = Assertion(w, {check(lt(w, 5.0), "shared", AssertType::Warning)});
    for (std::size_t i = 0; i < 40; ++i)
        shared = plus(shared, w);
    Expression chain = shared;
    for (std::size_t i = 0; i < 100; ++i)
        chain = minus(chain, w);
    // The shared part is w + 40w = 41w and the chain 41w - 100w = -59w, which makes the sum -18w.
    EXPECT_EQ(evaluate(plus(chain, shared)), column({-18.0, -72.0, -162.0}));
    EXPECT_THAT(warnings, ElementsAre("test:shared", "test:shared"));
}

TEST_F(Asserts, ScalarizingKeepsOriginsAndEverythingButThePredicate)
{
    Expression const each = atLine(1, atLine(2, lt(A, x)));
    // Only the predicate with several elements is rewritten. Its two nested lines are gathered
    // into one tag around the new scalar predicate, while the scalar predicate keeps its tag as it
    // is and the tuple is left alone.
    EXPECT_THAT(scalarize_assert(
                    {check(each, "each", AssertType::Warning), check(atLine(1, c), "one"), check(pair, "tuple")}, et),
                ElementsAre(check(Tag(allOf(each, 6), Origins{line(1), line(2)}), "each", AssertType::Warning),
                            check(atLine(1, c), "one"), check(pair, "tuple")));
}

TEST_F(Asserts, LoweringLiftsInnerOnesFirstAndGuardsBranches)
{
    auto const guarded = [](Expression const& e, Expression const& predicate, char const* name) {
        return Assertion(e, {check(predicate, name)});
    };
    Expression const a = gt(x, 0.0);
    // Asserts in the condition run whatever branch is taken, so "condition" gets no guard. Those
    // in a branch may fail only when that branch is taken.
    Expression const e =
        Conditional(guarded(c, a, "condition"), atLine(1, guarded(guarded(x, a, "inner"), atLine(2, a), "outer")),
                    Conditional(no, y, guarded(z, a, "else")));
    // Lowering appends, so an entry already in the list has to stay in front.
    Vector<Assert> list = {check(c, "earlier")};
    LowerAssertion const lower(list);
    EXPECT_EQ(lower(e), Conditional(c, atLine(1, x), Conditional(no, y, z)));
    EXPECT_EQ(lower(ArrayConditional(lt(w, x), guarded(x, a, "element"), y)), ArrayConditional(lt(w, x), x, y));
    // A guard is an `or` that holds when the branch is not taken: `not c or a` for the first
    // branch, `c or (no or a)` for the inner else. "outer" keeps its origin on the outside of the
    // guard as well. An ArrayConditional picks per element, so "element" has no guard.
    EXPECT_THAT(list,
                ElementsAre(check(c, "earlier"), check(a, "condition"), check(logicalOr(logicalNot(c), a), "inner"),
                            check(Tag(logicalOr(logicalNot(c), atLine(2, a)), Origins{line(2)}), "outer"),
                            check(logicalOr(c, logicalOr(no, a)), "else"), check(a, "element")));
}

TEST_F(Asserts, PartialOperatorsGiveGuardedPredicates)
{
    auto const nonzero = [](Expression const& e) { return ne(toReal(e), 0.0); };
    Expression const large = deepChain(100, sqrt(x));
    // Each row pairs an expression with the predicates expected of it, in order. Constant real
    // divisors without a zero need none, yet an integer divisor and a constant under inv do. In
    // log(x) / sqrt(y) the third predicate first admits that either earlier one may have failed,
    // so that it cannot fail on their account. The unchecked tag silences what it encloses, not
    // the sqrt around it, and the body of a called function is not looked into.
    std::pair<Expression, Expressions> const rows[] = {
        {plus(divide(x, 2.0), divide(x, notANumber), divide(w, column({1.0, 2.0, 3.0}))), {}},
        {plus(divide(x, -0.0), divide(x, integer(2))), {nonzero(0.0), nonzero(integer(2))}},
        {inv(2.0), {ne(2.0, 0.0)}},
        {asin(n), {logicalAnd(le(-1.0, n), le(n, 1.0))}},
        {power(x, n),
         {logicalOr(nonzero(x), gt(toReal(n), 0.0)), logicalOr(ge(toReal(x), 0.0), eq(toReal(n), floor(toReal(n))))}},
        {divide(log(x), sqrt(y)),
         {gt(x, 0.0), ge(y, 0.0), logicalOr(logicalNot(gt(x, 0.0)), logicalNot(ge(y, 0.0)), nonzero(sqrt(y)))}},
        {sqrt(w), {allOf(ge(w, 0.0), 3)}},
        {atLine(1, plus(atLine(2, sqrt(atLine(3, x))), sqrt(y))),
         {atLine(3, ge(atLine(3, x), 0.0)), atLine(1, ge(y, 0.0))}},
        {atLine(1, sqrt(inv(x))),
         {atLine(1, ne(x, 0.0)), atLine(1, logicalOr(logicalNot(atLine(1, ne(x, 0.0))), atLine(1, ge(inv(x), 0.0))))}},
        {Conditional(atLine(1, c), inv(x), inv(y)), {logicalOr(logicalNot(c), ne(x, 0.0)), logicalOr(c, ne(y, 0.0))}},
        {ArrayConditional(lt(w, x), inv(x), y), {ne(x, 0.0)}},
        {sqrt(plus(Conditional(c, inv(x), 0.0), y)),
         {logicalOr(logicalNot(c), ne(x, 0.0)),
          logicalOr(logicalNot(logicalOr(logicalNot(c), ne(x, 0.0))), ge(plus(Conditional(c, inv(x), 0.0), y), 0.0))}},
        {sqrt(sin(Tag(inv(x), TagData::unchecked()))), {ge(sin(Tag(inv(x), TagData::unchecked())), 0.0)}},
        {plus(Tag(inv(x), TagData::unchecked()), Call(Function({p}, inv(p)), {x})), {}},
        {plus(large, large), {ge(x, 0.0), ge(x, 0.0)}},
        {sharedGraph(1000, x, y), {}},
    };
    // The expression is printed on a mismatch, since the rows have no names.
    for (auto const& [e, predicates] : rows) {
        Expressions found;
        for (Assert const& generated : ImplicitAsserts(et, AssertType::Error)(e))
            found.push_back(generated.pred());
        EXPECT_THAT(found, ElementsAreArray(predicates)) << e;
    }
}

TEST_F(Asserts, AChainAsksForTypesAndListsItsAssertsFromTheBottomUp)
{
    // Each link names a value of its own, which it divides by or takes the square root of, so that the types asked
    // show the order in which the links were visited.
    std::vector<ValuePath> values{ValuePath("v0")};
    Expression e = log(values.back());
    std::vector<std::string> keys{"RequireArgumentPositive"};
    for (int i = 1; i < 300; ++i) {
        values.emplace_back("v" + std::to_string(i));
        e = i % 2 ? minus(e, sqrt(values.back())) : divide(e, values.back());
        keys.emplace_back(i % 2 ? "RequireArgumentNonnegative" : "RequireDenominatorNonzero");
    }
    std::vector<ValuePath> asked;
    // Clears the record and builds a generator whose type hook logs each path it is asked for.
    // `missing` is copied into the hook because the caller's optional may be a temporary that ends
    // before the generator is used; with nullopt no path matches and nothing raises.
    auto const askedUpTo = [&](std::optional<ValuePath> const& missing) {
        asked.clear();
        ExpressionType types;
        types.symbolTypeFcn([&asked, missing](ValuePath const& path) {
            asked.push_back(path);
            if (path == missing)
                throw std::runtime_error("no type for " + std::string(path));
            return scalarOf(Real);
        });
        return ImplicitAsserts(types, AssertType::Error);
    };

    std::vector<std::string> found;
    for (Assert const& generated : askedUpTo(std::nullopt)(e))
        found.push_back(generated.id().str());
    EXPECT_THAT(asked, ElementsAreArray(values));
    EXPECT_EQ(found.size(), keys.size());
    // Stops at the shorter list, so that a wrong count is reported by the check above rather than
    // by reading past an end.
    for (std::size_t i = 0; i < std::min(found.size(), keys.size()); ++i)
        EXPECT_EQ(found[i], std::string(veltra::common::kx::expr::analyze::component) + ":" + keys[i]) << i;

    // Types are asked from v0 upwards, so an error at v150 must leave exactly the 151 paths v0 to
    // v150 asked.
    ImplicitAsserts const failing = askedUpTo(values[150]);
    EXPECT_RAISES(failing(e), std::runtime_error, "no type for v150");
    EXPECT_THAT(asked, ElementsAreArray(std::span(values).first(151)));
    // The generator is used again after the error and must not bring along anything from the walk
    // that was cut short.
    EXPECT_EQ(failing(sqrt(values[0])).size(), 1U);
}

TEST_F(Asserts, LoweringAChainListsItsAssertsFromTheBottomUpAtEachOccurrence)
{
    // Only the assert at the foot lies in a branch, so only "0" is expected with a guard; those
    // added by the loop lie outside the Conditional.
    Expression e = Conditional(c, Assertion(x, {check(lt(x, 3.0), "0")}), 0.0);
    Expression lowered = Conditional(c, x, 0.0);
    Vector<Assert> once = {check(logicalOr(logicalNot(c), lt(x, 3.0)), "0")};
    for (int i = 1; i < 300; ++i) {
        Assert const own = check(gt(y, 0.0), std::to_string(i));
        // Odd links carry their assert in the right operand, even ones around the whole chain so
        // far. In both cases it belongs after the asserts further down.
        e = i % 2 ? plus(e, Assertion(y, {own})) : Assertion(sin(e), {own});
        lowered = i % 2 ? plus(lowered, y) : sin(lowered);
        once.push_back(own);
    }
    Vector<Assert> list;
    // Both operands are the same node, and its 300 asserts are listed once for each, 600 in total.
    EXPECT_EQ(LowerAssertion(list)(minus(e, e)), minus(lowered, lowered));
    Vector<Assert> twice = once;
    twice.insert(twice.end(), once.begin(), once.end());
    EXPECT_THAT(list, ElementsAreArray(twice));
}

TEST_F(Asserts, OnlyPowerAssertsTakeTheConfiguredTypeAndExplicitOnesComeFirst)
{
    ImplicitAsserts generate(et, AssertType::Warning);
    Expression const guarded = Assertion(x, {check(c, "explicit")});
    // By default the generator refuses an expression that still holds an Assertion.
    EXPECT_THROW(generate(guarded), NoAssertionExpressions::AssertionFound);
    generate.checkPreconditions(false);
    // With nothing to generate for sin, the explicit assert is not listed either; it appears
    // below, where sqrt and power give asserts of their own.
    EXPECT_THAT(generate(sin(guarded)), ElementsAre());

    // One generator serves all the threads at once, so generating must not change state that they
    // share.
    onEightThreads([&] {
        std::vector<std::string> found;
        for (Assert const& generated : generate(power(sqrt(guarded), y)))
            found.push_back((generated.type() == AssertType::Warning ? "warning " : "") + generated.id().str());
        EXPECT_THAT(found, ElementsAre("test:explicit", "veltra:common:kx:expr:analyze:RequireArgumentNonnegative",
                                       "warning veltra:common:kx:expr:analyze:RequireExponentPositive",
                                       "warning veltra:common:kx:expr:analyze:RequireBaseNonnegative"));
    });
}

TEST_F(Asserts, ADomainErrorNamesItsOperatorAndItsOrigin)
{
    Expression const zero = minus(x, x);
    // The values make one domain fail in each row: x - x is 0, and w - 2 starts with -1. The comma
    // in "for log," tells log from log10, and in log(sqrt(z)) it is the inner sqrt that is named.
    std::pair<Expression, char const*> const rows[] = {{divide(x, zero), "denominator for divide"},
                                                       {power(zero, z), "exponent for power"},
                                                       {power(z, y), "base of at least zero for power"},
                                                       {inv(zero), "for inv"},
                                                       {sqrt(minus(w, 2.0)), "for sqrt"},
                                                       {log(zero), "for log,"},
                                                       {log10(z), "for log10"},
                                                       {asin(x), "for asin"},
                                                       {acos(z), "for acos"},
                                                       {log(sqrt(z)), "for sqrt"}};
    for (auto const& [e, text] : rows) {
        EXPECT_RAISES(checked(sin(atLine(12, e))), vtf::MessageException, text);
        EXPECT_RAISES(checked(sin(atLine(12, e))), vtf::MessageException, "\n  at m:12:1");
    }
    // A negative base is allowed with a whole exponent: (-3)^2 = 9.
    EXPECT_EQ(checked(power(z, x)), Constant(9.0));
}

TEST_F(Asserts, OfNestedViolationsOnlyTheInnermostFails)
{
    Expressions verdicts;
    for (Assert const& generated : ImplicitAsserts(et, AssertType::Error)(asin(log(sqrt(z)))))
        verdicts.emplace_back(evaluate(generated.pred()));
    // sqrt(z) fails for z = -3. The predicates of log and asin are guarded by those before them
    // and hold, so one mistake gives one error instead of three.
    EXPECT_THAT(verdicts, ElementsAre(no, logical(true), logical(true)));
}

TEST_F(Asserts, ABranchNotTakenIsNeitherCheckedNorEvaluated)
{
    // u is 3, one past the last index of w, so even the predicate of the division cannot be
    // evaluated. The guard has to hold first and keep w[u] from being read; sqrt then sees 0.
    Expression const guarded = Conditional(lt(u, unsignedInt(3)), atLine(1, divide(1.0, ScalarIndex(w, {u}))), 0.0);
    EXPECT_EQ(checked(sqrt(guarded)), Constant(0.0));
    EXPECT_EQ(checked(Conditional(c, x, log(z))), Constant(2.0));

    // The model's own `or` is no guard: it keeps its shape, here one without elements.
    Expression const vacuous = logicalNot(logicalOr(c, lt(none, 0.0)));
    // The `or` of a scalar and an empty array is empty, so its negation has no element to fail.
    // Stopping at c, which is true, would give a false predicate and an error.
    EXPECT_EQ(checked(Assertion(sqrt(k), {check(vacuous, "vacuous")})), Constant(2.0));
}

TEST_F(Asserts, NestedGuardsCostNoMoreThanTheirSquare)
{
    Expression roots = x;
    Expression fraction = x;
    for (int i = 0; i < 60; ++i) {
        roots = sqrt(roots);
        // Repeats 1 + 1 / f from 2, giving 1.5, 1.667, 1.6 and so on towards the golden ratio.
        // Each division is guarded by those inside it, so guards that copied one another in full
        // would double with each of the 60 steps.
        fraction = atLine(1, Conditional(c, plus(1.0, divide(1.0, fraction)), 0.0));
    }
    EXPECT_NEAR(checked(roots).get<double>(), 1, 1e-12);
    EXPECT_NEAR(checked(fraction).get<double>(), std::numbers::phi, 1e-12);
}

TEST_F(Asserts, TheImplicitStageNeedsNotesAndTypes)
{
    Expression const named = sqrt(NamedCall(FunctionName("identity"), {x}));
    // The type of the argument of sqrt is needed, and for a named call it comes from the function
    // given to implicitAssertsOn, which is empty so far.
    EXPECT_THROW(checked(named), boost::bad_function_call);
    checked.implicitAssertsOn(
        [](FunctionName const&, Types const& types) { return lang::core::ExternalFunctionInstance(types[0]); });
    EXPECT_EQ(checked(named), Constant(std::sqrt(2.0)));
    EXPECT_THROW(checked(sqrt(inner)), ExpressionType::InvalidSubsystemSymbolId);

    // One failed explicit warning is reported twice: once with the generated asserts, which list
    // explicit ones first, and once when the expression itself is evaluated.
    checked(Assertion(sqrt(x), {check(no, "lifted", AssertType::Warning)}));
    EXPECT_THAT(warnings, ElementsAre("test:lifted", "test:lifted"));

    checked.noteMapper({});
    // Notes are required as soon as implicit asserts are on, even for a constant without any
    // origin.
    EXPECT_THROW(checked(1.0), ExpressionEvaluator::NoNotesFound);
    checked.implicitAssertsOff();
    // Without the implicit stage the root of -3 is quietly NaN. Constants have to compare NaN
    // equal to NaN for this to pass.
    EXPECT_EQ(checked(sqrt(z)), Constant(notANumber));
}

TEST_F(Asserts, TakeLargeAndIllTypedInput)
{
    Vector<Assert> list;
    onDeepChains(sqrt(x), checked);
    onDeepChains(Assertion(x, {check(c, "holds")}), LowerAssertion(list));
    EXPECT_EQ(ImplicitAsserts(et, AssertType::Error)(longSum(inv(x))).size(), 100000U);
    checkSurvivesIllTyped([&](Expression const& e, Model const& m) {
        Vector<Assert> lifted;
        // Lowering has to come first, because the generator raises on an expression that still
        // contains an Assertion.
        ImplicitAsserts(m.types(), AssertType::Error)(LowerAssertion(lifted)(e));
    });
}

/// A scalar divisor of zero fails its assert even where the dividend has no element to show it.
bool hasEmptyPart(Expression const& e, Model const& model)
{
    // numbersOf gives an optional, so this matches a value with no elements, not an expression for
    // which there are no numbers.
    return numbersOf(e, model) == Numbers() ||
           std::ranges::any_of(operands(e), [&](Expression const& operand) { return hasEmptyPart(operand, model); });
}

TEST(AssertsLaw, ImplicitAssertsRaiseOrChangeNothing)
{
    // Named calls and subsystem values are left out because the checking evaluator has no types
    // for them here.
    checkLaw({.namedCalls = false, .subsystemValues = false}, [](Expression const& e, Model const& model) {
        ExpressionEvaluator checked = model.evaluator();
        checked.noteMapper([](unsigned) { return QuotedString(u"m"); });
        checked.implicitAssertsOn({});
        if (!numbersOf(e, model))
            return Verdict::skipped();
        try {
            return checked(e) == model.evaluate(e) ? Verdict::held() : Verdict::broken("another value");
        } catch (vtf::MessageException const& error) {
            // An error counts against the law only if nothing explains it: neither a singular
            // expression nor an empty part that hides the failing operand.
            return isSingular(e, model) || hasEmptyPart(e, model) ? Verdict::skipped() : Verdict::broken(error.what());
        }
    });
}

} // namespace
} // namespace kx::core
