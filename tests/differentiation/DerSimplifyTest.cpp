/*
 * Checks two clean-up passes on expression trees by comparing what they return with trees written
 * out by hand. DerSimplify is built around a type oracle, while RemoveNeutrals starts without one
 * and is given it through expressionType before use. The small cases run as tables of name, input
 * and expected tree. The rest covers what tables can't show: oracles that change their answers,
 * the order in which types are asked for, the identity of shared nodes, and input that is very
 * deep, heavily shared or ill typed.
 */
#include "support/Testing.hpp"

#include <kx/core/DerSimplify.hpp>
#include <kx/core/RemoveNeutrals.hpp>
#include <vtf/Text.hpp>

namespace kx::core {
namespace {

using CleanUp = Fixture;

TEST_F(CleanUp, TheFourStagesRunOnceEachInOrder)
{
    DerSimplify const simplify(et);
    // Rows that return their input pin the limits of the pass. The order of the stages shows in
    // Reshape(Repmat(zeros({2, 1}), {1, 3}), {6, 1}): the repetition becomes zeros({2, 3}), but
    // reshapes have had their turn by then, so the outer Reshape stays.
    expectRewrites(std::cref(simplify),
                   {
                       {"a reshaped uniform array", Reshape(Reshape(zeros({2, 3}), {3, 2}), {6, 1}), zeros({6, 1})},
                       {"reshapes that come back", Reshape(Reshape(A, {6, 1}), {2, 3}), A},
                       {"reshapes that do not", sin(Reshape(Reshape(A, {6, 1}), {3, 2})), sin(Reshape(A, {3, 2}))},
                       {"a tag hides the uniform array", Reshape(atLine(1, Reshape(zeros({2, 3}), {3, 2})), {6, 1}),
                        Reshape(atLine(1, zeros({3, 2})), {6, 1})},
                       {"repetitions merge", Repmat(Repmat(w, {2, 1}), {1, 3}), Repmat(w, {2, 3})},
                       {"once is none", Repmat(Repmat(w, {1, 1}), {1, 1}), w},
                       {"never is not", Repmat(w, {0, 1}), Repmat(w, {0, 1})},
                       {"reshapes are not looked at again", Reshape(Repmat(zeros({2, 1}), {1, 3}), {6, 1}),
                        Reshape(zeros({2, 3}), {6, 1})},
                       {"zeros spread outwards", plus(times(times(x, 0.0), y), z), z},
                       {"in the shape of the node", times(A, -0.0), zeros({2, 3})},
                       {"false", logicalAnd(lt(w, x), logical(false)), UniformArray(false, {3, 1})},
                       {"not under a tag", times(x, atLine(1, 0.0)), times(x, atLine(1, 0.0))},
                       {"not of another type", times(x, integer(0)), times(x, integer(0))},
                       {"not spelled out", times(x, column({0.0})), times(x, column({0.0}))},
                       {"not in a quotient", divide(0.0, x), divide(0.0, x)},
                   });
    EXPECT_THROW(simplify(Reshape(1.0, {1, 1})), vtf::BadGet);
    // A product typed before is entered all the same if it holds a zero.
    Expression const typed = sin(times(times(x, 0.0), y));
    EXPECT_EQ(simplify(typed), sin(0.0));
    // The second call meets the same nodes after the first has been through them, so the answer
    // must not depend on whether their types were already known. The sine stays as a node because
    // only products are folded here.
    EXPECT_EQ(simplify(typed), sin(0.0));
    // The zero of the node's type, whatever the sign of the factor's.
    EXPECT_FALSE(std::signbit(simplify(times(x, -0.0)).get<Constant>().get<double>()));
}

TEST_F(CleanUp, NeutralsGoAndTheTypeStays)
{
    RemoveNeutrals remove;
    // Without an oracle the pass can't tell which type a result must keep, so it raises instead of
    // returning something.
    EXPECT_RAISES(remove(plus(x, 0.0)), RemoveNeutrals::ExpressionTypeNotSet, "expressionType");
    remove.expressionType(et);
    // Dropping an operand can change the type of what is left, and the pass has to make up for
    // that. In plus(zeros({3, 1}), x) the survivor is a scalar, so it is repeated to 3x1. In
    // plus(n, 0.0, u) the literal made the sum real, so n and u are converted; in plus(n, 0.0, x)
    // the real x does that already and n stays bare.
    expectRewrites(remove,
                   {
                       {"the others keep their order", times(y, 1.0, x), times(y, x)},
                       {"a single operand", atLine(1, plus(x)), atLine(1, x)},
                       {"from the leaves up", plus(0.0, times(1.0, 0.0)), 0.0},
                       {"all neutral", plus(zeros({2, 3}), 0.0), zeros({2, 3})},
                       {"a scalar survivor", plus(zeros({3, 1}), x), Repmat(toArray(x), {3, 1})},
                       {"extrema and logic", Join({max(x, -infinity), logicalOr(c, logical(false))}), Join({x, c})},
                       {"minus zero", minus(x, 0.0), x},
                       {"zero minus", minus(zeros({1, 1}), x), Repmat(toArray(uminus(x)), {1, 1})},
                       {"zero minus zero", minus(0.0, zeros({2, 1})), zeros({2, 1})},
                       {"a divisor of one", divide(x, 1.0), x},
                       {"a dividend of one", divide(1.0, x), divide(1.0, x)},
                       {"one over ones", divide(1.0, UniformArray(1.0, {2, 1})), UniformArray(1.0, {2, 1})},
                       {"a narrower survivor", divide(n, 1.0), toReal(n)},
                       {"converted before it is negated", minus(0.0, u), uminus(toReal(u))},
                       {"survivors are converted singly", plus(n, 0.0, u), plus(toReal(n), toReal(u))},
                       {"unless one keeps the type", plus(n, 0.0, x), plus(n, x)},
                   });
    // Once typed, a tree without literals is not typed again, yet its lone operands still go.
    Expression const lone = sin(times(atLine(1, plus(x)), y));
    EXPECT_EQ(remove(lone), sin(times(atLine(1, x), y)));
    EXPECT_EQ(remove(lone), sin(times(atLine(1, x), y)));
}

TEST_F(CleanUp, OraclesThatDisagreeAboutOneTreeDoNotMix)
{
    // One tree is shared by all the threads, and its right answer depends on who asks: with p as
    // an integer the quotient is toReal(p), with p as a real it is p itself.
    Expression const value = divide(p, 1.0);
    std::atomic<int> started = 0;
    onEightThreads([&] {
        ExpressionType own;
        RemoveNeutrals remove;
        remove.expressionType(own);
        // The counter gives the eight threads starting rounds 0 to 7, so half begin with one
        // answer and half with the other.
        for (int round = started++; round < 200; ++round) {
            bool const countable = round % 2 == 0;
            // The pass got this oracle before the loop, yet must follow each change of its
            // function, so a type kept from the preceding round would give the wrong tree.
            own.symbolTypeFcn([=](ValuePath const&) { return scalarOf(countable ? Integer : Real); });
            EXPECT_EQ(remove(value), countable ? toReal(p) : p);
        }
    });
}

// Chains through last operands, as the chain rule builds them, long enough to be walked in a loop: the oracle is asked
// in the order of the recursion, and a node held on and off the chain is rewritten once.
TEST_F(CleanUp, ChainsThroughLastOperandsAsTheRecursionWould)
{
    constexpr std::size_t links = 6000;
    std::vector<std::string> asked;
    ExpressionType types;
    types.symbolTypeFcn([&](ValuePath const& path) {
        asked.push_back(path.text());
        return scalarOf(Real);
    });
    Expression chain = plus(x, 0.0);
    Expression cleaned = x;
    Expression held;
    Expression heldCleaned;
    std::vector<std::string> order;
    for (std::size_t i = 0; i < links; ++i) {
        std::string const name = vtf::concat("a", i);
        chain = power(plus(ValuePath(name), 0.0), chain);
        cleaned = power(ValuePath(name), cleaned);
        order.push_back(name);
        // With 6000 links this keeps the chain as it stands after a1500, which later appears both
        // inside the whole chain and as an operand of its own.
        if (i == links / 4) {
            held = chain;
            heldCleaned = cleaned;
        }
    }
    // The names were noted from the innermost link outwards, but the recursion meets the outermost
    // first operand first: a5999 down to a0, then x. The held part adds no names, as it is not
    // asked about twice.
    std::ranges::reverse(order);
    order.push_back("x");
    RemoveNeutrals remove;
    remove.expressionType(types);
    Expression const result = remove(power(chain, held));
    EXPECT_EQ(result, power(cleaned, heldCleaned));
    EXPECT_EQ(asked, order);
    // Starts at the link of a5999 and steps down 4499 times to the link of a1500, which must be
    // the very node that stands as the second operand, not an equal copy.
    Expression const* below = &operands(result).front();
    for (std::size_t i = links - 1; i > links / 4; --i)
        below = &operands(*below).back();
    EXPECT_EQ(below->identity(), operands(result).back().identity());

    // A zero factor folds its product without a look below it.
    DerSimplify const simplify(types);
    Expression derivative = 1.0;
    Expression expected = 1.0;
    for (std::size_t i = 0; i < links; ++i) {
        Expression const slope = cos(ValuePath(vtf::concat("a", i)));
        derivative = times(slope, derivative);
        // The innermost product is times(slope, 1.0), whose neutral factor goes, so the expected
        // chain starts from the bare slope.
        expected = i == 0 ? slope : times(slope, expected);
    }
    EXPECT_EQ(simplify(derivative), expected);
    for (std::size_t i = 0; i < links; ++i)
        derivative = times(i == links / 2 ? times(y, 0.0) : sin(y), derivative);
    EXPECT_EQ(simplify(derivative), Constant(0.0));
}

TEST_F(CleanUp, TakesLargeAndIllTypedInput)
{
    DerSimplify const simplify(et);
    // The start holds a repetition and a reshape that change nothing, so there is something to
    // remove at the far end of the chains.
    onDeepChains(elementOf(Reshape(Repmat(w, {1, 1}), {3, 1}), 0), std::cref(simplify));
    onEightThreads([&] { EXPECT_EQ(simplify(sharedGraph(1000, plus(x, 0.0), y)), sharedGraph(1000, x, y)); });
    // The simplified tree is dropped, as nothing is claimed about its form for such input.
    checkSurvivesIllTyped([](Expression const& e, Model const& m) {
        ExpressionType const types = m.types();
        DerSimplify{types}(e);
    });
}

} // namespace
} // namespace kx::core
