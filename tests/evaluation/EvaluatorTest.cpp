/*
 * Tests ExpressionEvaluator: the value of each kind of expression, the errors for what has none,
 * and the lookup hooks that supply values of symbols. The hooks log what they are asked, which
 * makes the order of evaluation and the reuse of shared nodes visible. Chains of hundreds of links
 * check that a long walk gives the same order, values and first error as plain recursion would.
 * Two laws close the file: a value has the type computed for its expression, and the random
 * generator behind the laws reaches enough shapes to make them meaningful.
 */
#include "support/Testing.hpp"

#include <kx/core/FunctionChecker.hpp>
#include <vtf/Stack.hpp>
#include <vtf/Text.hpp>

#include <numeric>
#include <set>

namespace kx::core {
namespace {

using ::testing::ElementsAre;
using CannotEvaluate = ExpressionEvaluator::CannotEvaluateExpression;

class Evaluation : public Fixture {
protected:
    ExpressionEvaluator evaluate = model.evaluator();
};

TEST_F(Evaluation, EachKindHasItsValue)
{
    // Derivatives get values of their own, unrelated to x and inner, so a lookup at the wrong
    // level shows up as a wrong number.
    model.value(varOf(dot(x, 2)), 8.0);
    model.value(varOf(dot(inner)), 9.0);
    Function const twice({p}, times(2.0, p));
    Expression const noValue = Der(1, x);
    // Some rows in numbers: a block index counts down the columns, so 5 in the 2x3 array A is row
    // 1, column 2, which holds 3.0. The nested call binds the outer p to 2 * 2 = 4 and gives 2 *
    // (4 + 1) + 4 = 14, which fails if the inner p leaks out. The levels add up as 8 + 9 + 7 = 24.
    // Der raises when evaluated, so the first row also shows that the other branch is left alone.
    expectRewrites(
        evaluate,
        {
            {"only the branch taken", Conditional(c, x, noValue), 2.0},
            {"element by element", ArrayConditional(lt(w, 5.0), w, 0.0), column({1.0, 4.0, 0.0})},
            {"a block has its index's size", BlockIndex(A, array({2, 2}, {5UL, 0UL, 2UL, 2UL})),
             array({2, 2}, {3.0, 1.0, 6.0, 6.0})},
            {"a grid", ArrayIndex(A, {column({1UL}), Colon(0, 2, 3)}), array({1, 2}, {2.0, 3.0})},
            {"no index is the whole array", ArrayIndex(w, {}), column({1.0, 4.0, 9.0})},
            {"subscripts", ScalarIndex(A, {v, unsignedInt(2)}), 3.0},
            {"no subscript is the first element", ScalarIndex(w, {}), 1.0},
            {"the first element type wins", Concatenate({w, column({true})}, 0), column({1.0, 4.0, 9.0, 1.0})},
            {"along a new dimension", Concatenate({column({1}), column({2})}, 2), array({1, 1, 2}, {1, 2})},
            {"tuples", Extract(Join({x, pair}), 1), tuple({1.0, 2})},
            {"calls nest", Call(Function({p}, plus(Call(twice, {plus(p, 1.0)}), p)), {Call(twice, {x})}), 14.0},
            {"the later argument", Call(Function({p, p}, p), {x, y}), 0.5},
            {"levels have their own hooks", plus(dot(x, 2), dot(inner), inner), 24.0},
            {"a Dot in a body is the model's", Call(Function({p}, dot(x, 2)), {y}), 8.0},
            {"times", Join({Time(), StartTime()}), tuple({0.7, 0.3})},
        });
}

TEST_F(Evaluation, WhatHasNoValueRaises)
{
    // A false first operand does not spare the second: the `and` evaluates Edge and raises.
    EXPECT_RAISES(evaluate(logicalAnd(logical(false), Edge(c))), CannotEvaluate, "a dynamic operator");
    EXPECT_RAISES(ExpressionEvaluator()(Time()), CannotEvaluate, "the time, which is not set");
    EXPECT_RAISES(evaluate(plus(x, Expression())), UnsupportedConstruct, "the empty expression");
    EXPECT_THROW(ExpressionEvaluator()(x), boost::bad_function_call);
    EXPECT_THROW(evaluate(dot(x, 9)), boost::bad_function_call);
    // The condition must be a scalar; an array of one element is not unwrapped.
    EXPECT_THROW(evaluate(Conditional(toArray(c), x, y)), std::bad_variant_access);
    EXPECT_RAISES(evaluate(p), InvalidSymbolId, "found p");
    EXPECT_RAISES(evaluate(SubsystemValuePath(p, q)), InvalidSubsystemSymbolId, "found p/q");
    EXPECT_RAISES(evaluate(NamedCall(FunctionName("f"), {})), InvalidFunctionId, "found f");
    // Subscripts count from zero, so column 3 is one past the end of three columns.
    EXPECT_RAISES(evaluate(ScalarIndex(A, {v, u})), lang::core::IndexError, "an array of size 2x3, found (1, 3)");
    // No subscript means the first element, which an empty array does not have.
    EXPECT_RAISES(evaluate(ScalarIndex(none, {})), lang::core::IndexError, "size 0x2");
    EXPECT_RAISES(evaluate(Call(Function({p, q}, p), {x})), FunctionContext::UnmatchedParameterNumber,
                  "2 argument(s), found 1");
}

TEST_F(Evaluation, HooksAreAskedInOrderOncePerPathAndCall)
{
    std::vector<std::string> asked;
    // This hook is asked before the model's own. It defines q as x + 1 through the evaluator
    // passed to it and answers none for the rest, which then fall back to the model or to the
    // parameters of a call.
    evaluate.recursiveSymbolFcn(
        [&](ValuePath const& path, ExpressionEvaluator const& self) -> boost::optional<Constant> {
            asked.push_back(path.text());
            return path == q ? boost::make_optional(self(plus(x, 1.0))) : boost::none;
        });
    Expression const large = deepChain(100, y);
    evaluate(plus(ScalarIndex(w, {v}), large, times(y, large), dot(z, 0)));
    // Subscripts are evaluated before the array they index. y is asked once although it occurs
    // throughout, and z is not asked here because dot(z, 0) does not go through this hook.
    EXPECT_THAT(asked, ElementsAre("v", "w", "y"));
    evaluate(plus(y, y));
    // Values are kept for one evaluation only: the new one asks for y again, but once for its two
    // occurrences.
    EXPECT_THAT(asked, ElementsAre("v", "w", "y", "y"));

    // A body is evaluated afresh for each call, with its own arguments.
    asked.clear();
    Function const square({p}, times(p, p));
    // The body mentions p twice, yet p is asked once per call; the value 1 from the first call
    // must not serve the second, or the sum would not be 1 + 4.
    EXPECT_EQ(evaluate(plus(Call(square, {1.0}), Call(square, {2.0}))), Constant(5.0));
    EXPECT_THAT(asked, ElementsAre("p", "p"));
    EXPECT_EQ(evaluate(q), Constant(3.0));
    // It hides the parameter q, and evaluates its definition among the parameters.
    EXPECT_THROW(evaluate(Call(Function({q}, q), {y})), InvalidSymbolId);
}

/// Along a chain longer than a recursion takes, the terms are asked in the order of the tree, each once, and the value
/// is the recursion's, whether the chain is of real scalars, falls back from them deep down, or holds arrays.
TEST_F(Evaluation, AChainIsWalkedInTheOrderOfTheRecursion)
{
    // Supplies the values for one type of term: `term` gives that of link i, `sum` the expected
    // total in the same type, built from the integer sum of the links.
    struct Row {
        char const* name;
        std::function<Constant(int)> term;
        std::function<Constant(int)> sum;
    };
    Row const rows[] = {
        {"reals", [](int i) { return Constant(1.0 + i); }, [](int sum) { return Constant(double(sum)); }},
        {"integers", [](int i) { return Constant(1 + i); }, [](int sum) { return Constant(sum); }},
        {"arrays",
         [](int i) {
             return column({1.0 + i, -1.0 - i});
         },
         [](int sum) {
             return column({double(sum), -double(sum)});
         }},
    };
    for (Row const& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<int> asked;
        evaluate.recursiveSymbolFcn([&](ValuePath const& path, ExpressionEvaluator const&) {
            // The terms are named t0, t1 and so on; dropping the first letter gives the index to
            // log and to compute the value from.
            asked.push_back(std::stoi(path.text().substr(1)));
            return boost::make_optional(row.term(asked.back()));
        });
        auto const term = [](int i) { return Expression(ValuePath(vtf::concat('t', i))); };
        // A shared part of the chain, met off the chain first and then at its foot, whose first link's other operand is
        // no leaf.
        Expression shared = plus(term(0), uminus(uminus(term(1))));
        // Continues the shared part up to t39. Its terms have the values 1 to 40, which add up to
        // 820.
        for (int i = 2; i < 40; ++i)
            shared = plus(shared, term(i));
        Expression chain = shared;
        // Counts the shared part twice, since it stands both off the chain and at its foot: 1640.
        // The 260 links from 40 to 299 then form 130 pairs such as 41 - 42, each worth -1, so the
        // total is 1510.
        int sum = 2 * (40 * 41 / 2);
        for (int i = 40; i < 300; ++i) {
            chain = i % 2 == 0 ? plus(chain, term(i)) : minus(chain, term(i));
            sum += i % 2 == 0 ? 1 + i : -1 - i;
            // Puts a tag between links now and then, which the walk has to pass through without
            // losing its place.
            if (i % 50 == 0)
                chain = atLine(1, chain);
        }
        EXPECT_EQ(evaluate(plus(atLine(2, shared), chain)), row.sum(sum));
        std::vector<int> inOrder(300);
        std::iota(inOrder.begin(), inOrder.end(), 0);
        // Although the shared part occurs twice, its terms are asked once, and t0 to t299 come in
        // the order of the tree.
        EXPECT_EQ(asked, inOrder);
    }
}

/// The first error is the one deepest down a chain, of real scalars or not, and it leaves the evaluator as it was.
TEST_F(Evaluation, AnErrorDeepDownAChainComesBackFirst)
{
    for (bool const reals : {true, false}) {
        SCOPED_TRACE(reals ? "reals" : "arrays");
        auto const chainOver = [&](Expression chain) {
            // Link 150 adds q, which has no value either. An evaluation that started at the top or
            // took right operands first would name q instead of what is at the foot. Without
            // `reals`, the odd links multiply by the array w.
            for (std::size_t i = 0; i < 200; ++i)
                chain = i == 150 ? plus(chain, q) : times(chain, reals || i % 2 == 0 ? x : w);
            return chain;
        };
        EXPECT_RAISES(evaluate(chainOver(p)), InvalidSymbolId, "found p");
        EXPECT_RAISES(evaluate(chainOver(plus(p, Der(1, x)))), InvalidSymbolId, "found p");
        EXPECT_RAISES(evaluate(chainOver(Der(1, x))), CannotEvaluate, "a dynamic operator");
        // The evaluator is used again after three errors; an unfinished walk left behind would
        // disturb this result.
        EXPECT_EQ(evaluate(plus(x, 1.0)), Constant(3.0));
    }
}

TEST_F(Evaluation, LookupsComposeAndFallBack)
{
    SymbolEvalFcn const onlyX = [](ValuePath const& path) {
        // The first argument decides whether there is a value at all: for a path other than x the
        // optional is empty, which passes the question on.
        return boost::make_optional<Constant>(path.text() == "x", 5.0);
    };
    SymbolEvalFcn const both = onlyX | evaluate.symbolFcn(0);
    // The left hook wins where it has an answer: 5.0 rather than the model's 2.0.
    EXPECT_EQ(extract(both, ValuePath("x")), Constant(5.0));
    EXPECT_EQ(extract(both, ValuePath("y")), Constant(0.5));
    EXPECT_EQ(extract(onlyX | SymbolEvalFcn(), ValuePath("x")), Constant(5.0));
    EXPECT_THROW(extract(onlyX | defaultSymbolEvalFcn(), p), InvalidSymbolId);
    // A default hook on the left does not end the search; the one to its right still gives the
    // value.
    EXPECT_EQ(
        extract(defaultSubsystemSymbolEvalFcn() | evaluate.subsystemSymbolFcn(0), inner.get<SubsystemValuePath>()),
        Constant(7.0));
}

TEST_F(Evaluation, TheCallersHookSurvivesErrorsAndReentry)
{
    Function const reachesOut({p}, x);
    // A body sees its own parameters and nothing of the caller or the model, so x is not found two
    // calls deep.
    EXPECT_THROW(evaluate(Call(Function({q}, Call(reachesOut, {q})), {y})), InvalidSymbolId);
    // The hook set aside for the parameters must be back in place even though the call ended in an
    // error.
    EXPECT_EQ(evaluate(x), Constant(2.0));

    // The running hook is set aside for the parameters of a call that it evaluates itself.
    evaluate.symbolFcn(
        [this, offset = 1.0](ValuePath const&) -> boost::optional<Constant> {
            double const value = evaluate(Call(Function({p}, p), {4.0})).get<double>();
            // `offset` is read after the inner evaluation, so the running hook must still be alive
            // by then. Each symbol gives 4 + 1 = 5, hence the 10 below.
            return Constant(value + offset);
        },
        0);
    EXPECT_EQ(evaluate(plus(x, y)), Constant(10.0));
}

TEST_F(Evaluation, ACopyHasHooksOfItsOwn)
{
    // The hook counts its own calls. Both evaluators give 1 if each has its own counter; with a
    // shared one the second would give 2.
    evaluate.symbolFcn([calls = 0](ValuePath const&) mutable { return Constant(++calls); }, 0);
    ExpressionEvaluator const copy = evaluate;
    EXPECT_EQ(evaluate(x), copy(x));
}

TEST_F(Evaluation, ModelErrorsGetTheOriginsAroundTheWholeExpressionOnce)
{
    Expression const outOfRange = atLine(1, sin(atLine(2, elementOf(w, 3))));
    auto const stackOf = [&](Expression const& e) {
        try {
            evaluate(e);
        } catch (vtf::Exception const& error) {
            return error.stack();
        }
        // Tells an evaluation that did not raise from one whose error has an empty stack.
        return vtf::StackFrames{"no error"};
    };
    EXPECT_THAT(stackOf(outOfRange), ElementsAre());
    evaluate.noteMapper([](unsigned) { return QuotedString(u"m"); });
    EXPECT_THAT(stackOf(outOfRange), ElementsAre("m:1:1"));
    EXPECT_THAT(stackOf(atLine(1, Assertion(x, {check(atLine(5, logical(false)), "no")}))), ElementsAre("m:5:1"));
    EXPECT_THAT(stackOf(atLine(1, Der(1, x))), ElementsAre());

    // An error from the caller's function that already names an object comes back without added
    // origins, although the call has a line.
    evaluate.functionFcn([](FunctionName const&, Constants const&) -> boost::optional<Constant> {
        vtf::MessageException error(vtf::Message(vtf::MessageId("test:table"), "outside the table"));
        error.addObject("table");
        throw error;
    });
    EXPECT_THAT(stackOf(atLine(1, NamedCall(FunctionName("f"), {}))), ElementsAre());
}

TEST_F(Evaluation, TakesLargeAndIllTypedInput)
{
    onDeepChains(x, evaluate);
    EXPECT_EQ(evaluate(longSum(y)), Constant(2500075000.0));
    EXPECT_EQ(evaluate(sharedGraph(1000, 0.0, 0.0)), Constant(0.0));
    checkSurvivesIllTyped([](Expression const& e, Model const& m) { m.evaluate(e); });
}

TEST(EvaluationLaw, AValueHasExactlyTheTypeOfItsExpression)
{
    checkLaw({}, [](Expression const& e, Model const& model) {
        // The type is computed outside the try, so an error in the type computation is not taken
        // for a skipped case.
        Type const type = model.types()(e);
        try {
            Type const found = value_type(model.evaluate(e));
            return found == type ? Verdict::held() : Verdict::broken(vtf::concat(found, " is not ", type));
        } catch (lang::core::ConversionError const&) {
            return Verdict::skipped();
        }
    });
}

TEST(EvaluationLaw, TheGeneratorReachesEveryOperatorKindChainAndSharedNode)
{
    // Links of two operands that nest to the left, or sums that nest to the right.
    auto const linksBelow = [](Expression const& e, bool toTheRight) {
        // A link to the right is a Plus of two or more operands, followed through its last one; a
        // link to the left has exactly two operands and is followed through its first.
        auto const isLink = [&](Expression const& x) {
            auto const* node = x.getIf<Op>();
            if (toTheRight)
                return node && node->operands().size() >= 2 && node->id() == op::Id::Plus;
            return node && node->operands().size() == 2 &&
                   std::set{op::Id::Plus, op::Id::Minus, op::Id::Times}.contains(node->id());
        };
        std::size_t links = 0;
        for (Expression x = e; isLink(x); x = toTheRight ? operands(x).back() : operands(x).front())
            ++links;
        return links;
    };
    for (bool const dynamic : {false, true}) {
        std::set<Kind> kinds;
        std::set<op::Id> operators;
        std::size_t longestChain = 0;
        std::size_t longestToTheRight = 0;
        std::size_t withSharedNodes = 0;
        for (std::uint64_t seed = 0; seed < 1000; ++seed) {
            Expression const e = RandomExpressions(seed, {.dynamicOperators = dynamic})();
            std::set<void const*> distinct;
            std::function<void(Expression const&)> const note = [&](Expression const& x) {
                // Nodes are told apart by identity, so a shared node is entered once. This bounds
                // the walk and makes the size of the set comparable with treeSize below.
                if (!distinct.insert(x.identity()).second)
                    return;
                kinds.insert(x.id());
                if (auto const* node = x.getIf<Op>())
                    operators.insert(node->id());
                longestChain = std::max(longestChain, linksBelow(x, false));
                longestToTheRight = std::max(longestToTheRight, linksBelow(x, true));
                // Passes the function by reference, so that the recursion does not copy it for
                // each set of operands.
                std::ranges::for_each(operands(x), std::cref(note));
            };
            note(e);
            // treeSize counts a shared node at each occurrence, so fewer distinct nodes than that
            // means something is shared.
            withSharedNodes += distinct.size() < e.treeSize() ? 1 : 0;
        }
        // The counts are exact: a new kind or operator makes them fail until the generator and
        // these numbers take it in. Dynamic operators add nine kinds but no operator id.
        EXPECT_EQ(kinds.size(), dynamic ? 37U : 28U);
        EXPECT_EQ(operators.size(), 42U);
        EXPECT_GE(longestChain, 20U);
        EXPECT_GE(longestToTheRight, 10U);
        EXPECT_GE(withSharedNodes, 100U);
    }
}

} // namespace
} // namespace kx::core
