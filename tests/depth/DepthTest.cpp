#include "support/Testing.hpp"

#include <kx/core/DerSimplify.hpp>
#include <kx/core/Differentiate.hpp>
#include <kx/core/ExpressionSize.hpp>
#include <kx/core/ExtractAffineTerm.hpp>
#include <kx/core/FindExpressions.hpp>
#include <kx/core/FunctionExpansion.hpp>
#include <kx/core/ImplicitAsserts.hpp>
#include <kx/core/LowerAssertion.hpp>
#include <kx/core/LowerConstantScalarIndexing.hpp>
#include <kx/core/LowerTimeDerivative.hpp>
#include <kx/core/Protect.hpp>
#include <kx/core/RemoveNeutrals.hpp>
#include <kx/core/ScalarizeAssert.hpp>
#include <kx/core/SimplifyExpression.hpp>
#include <kx/core/Tolerance.hpp>
#include <kx/core/UsedValues.hpp>

#include <array>
#include <cmath>
#include <optional>
#include <span>

namespace kx::core {
namespace {

constexpr std::size_t depth = 1000000;

enum class Shape { Chain, Nested };

/// Every pass on a balance of a million links, or on a million nested sines, on the default stack of the thread, in
/// every build. Every value is a continuous real scalar, and is 0.5. Each shape is a test of its own, so that it alone
/// takes memory.
class Depth : public ::testing::TestWithParam<Shape> {
protected:
    Depth()
    {
        if (GetParam() == Shape::Chain) {
            chain.emplace(depth);
            e = chain->equation;
            // The links alternate + and -, and an even count of them cancels.
            value = 0.5;
        } else {
            e = deepChain(depth, x);
            value = 0.5;
            for (std::size_t level = 0; level < depth; ++level)
                value = std::sin(value);
        }
    }

    bool isChain() const { return GetParam() == Shape::Chain; }

    static ExpressionType types()
    {
        ExpressionType et;
        et.symbolTypeFcn([](ValuePath const&) { return scalarOf(Real); });
        return et;
    }

    static ExpressionVariability variabilities()
    {
        ExpressionVariability variability;
        variability.symbolVariabilityFcn([](ValuePath const&) { return variability::Id::Continuous; });
        return variability;
    }

    static ExpressionEvaluator evaluator()
    {
        ExpressionEvaluator evaluate;
        evaluate.symbolFcn([](ValuePath const&) { return boost::make_optional(Constant(0.5)); }, 0);
        return evaluate;
    }

    static inline Expression const x = ValuePath("x");
    std::optional<Chain> chain;
    Expression e;
    double value = 0;
    ExpressionType const et = types();
};

TEST_P(Depth, Typing)
{
    EXPECT_EQ(et(e), scalarOf(Real));
    EXPECT_EQ(variabilities()(e), variability::Id::Continuous);
    EXPECT_GT(expression_size(e), depth);
}

TEST_P(Depth, Evaluation)
{
    EXPECT_NEAR(evaluator()(e).get<double>(), value, 1e-9);
    EXPECT_TRUE(ImplicitAsserts(et, AssertType::Error)(e).empty());
    Vector<Assert> lifted;
    EXPECT_EQ(LowerAssertion(lifted)(Assertion(e, {check(Constant(true), "holds")})), e);
    EXPECT_EQ(scalarize_assert(e, et), e);
}

TEST_P(Depth, Differentiation)
{
    boost::unordered_set<Var> selection{varOf(x)};
    if (chain) {
        for (Expression const& each : chain->x)
            selection.insert(varOf(each));
    }
    Differentiate d;
    d.expressionType(et);
    d.vars(selection);
    DerSimplify const cleanUp(et);
    RemoveNeutrals removeNeutrals;
    removeNeutrals.expressionType(et);
    DerivativeMap map = d(e);
    d.simplifyDerivatives(map);
    EXPECT_EQ(map.size(), isChain() ? depth : 1);
    EXPECT_NO_THROW(cleanUp(e));
    EXPECT_NO_THROW(removeNeutrals(e));
}

TEST_P(Depth, Simplification)
{
    SimplifyExpression simplify;
    simplify.expressionType(et);
    EXPECT_NEAR(evaluator()(simplify(e)).get<double>(), value, 1e-9);
}

TEST_P(Depth, Lowering)
{
    LowerTimeDerivative lower;
    lower.typeChecker(et);
    lower.variabilityChecker(variabilities());
    LowerConstantScalarIndexing scalarIndexing;
    scalarIndexing.expressionType(et);
    Protect protect;
    protect.idProtect([](ValuePath const& path, Protect const&) { return path; });
    EXPECT_FALSE(lower(Der(1, e)).contains({Kind::Der}));
    EXPECT_EQ(scalarIndexing(e), e);
    EXPECT_EQ(FunctionExpansion()(e), e);
    EXPECT_EQ(protect(e), e);
}

// The queries are a test each: together they would keep gigabytes, and take too long, under a sanitizer.
TEST_P(Depth, Tolerance)
{
    Tolerance tolerance;
    tolerance.expressionType(et);
    tolerance.variabilityChecker(variabilities());
    tolerance.idTolerance([](ValuePath const& path, Tolerance const&) { return nvTolerancePair(path, 0.001); });
    EXPECT_NO_THROW(tolerance(e));
}

TEST_P(Depth, AffineTerm)
{
    auto const isX = [](Expression const& e) { return e == x; };
    EXPECT_NO_THROW(ExtractAffineTerm(et, isX, isX)(e));
}

TEST_P(Depth, Origins)
{
    FindExpressions find;
    find.selector([](Expression const&) { return true; });
    OriginSet origins;
    find(e, origins);
    EXPECT_EQ(origins.size(), 1U);
}

TEST_P(Depth, UsedValues)
{
    EXPECT_EQ(UsedValues()(e).size(), isChain() ? 2 * depth + 1 : 1);
}

TEST_P(Depth, AnErrorDeepDownComesBackAndLeavesThePassUsable)
{
    ValuePath const deepest = (isChain() ? chain->c : x).get<ValuePath>();
    ExpressionType failing;
    failing.symbolTypeFcn([&](ValuePath const& path) -> Type {
        if (path == deepest)
            throw std::runtime_error("no type for the deepest value");
        return scalarOf(Real);
    });
    EXPECT_RAISES(failing(e), std::runtime_error, "no type for the deepest value");
    EXPECT_EQ(failing(sin(ValuePath("y"))), scalarOf(Real));
}

INSTANTIATE_TEST_SUITE_P(OfEachShape, Depth, ::testing::Values(Shape::Chain, Shape::Nested),
                         [](auto const& shape) { return shape.param == Shape::Chain ? "Chain" : "Nested"; });

// The values of the nests below, all real scalars.
Expression const p = ValuePath("p");
Expression const x = ValuePath("x");
Expression const y = ValuePath("y");
Expression const known = lt(p, 1.0);

/// One level of a nest, around `e`.
using Level = Expression (*)(Expression const& e);

// The levels, and the levels that their rules build around the parts.
constexpr Level oneTimes = [](Expression const& e) -> Expression { return times(1.0, e); };
constexpr Level timesTwo = [](Expression const& e) -> Expression { return times(e, 2.0); };
constexpr Level onePlus = [](Expression const& e) -> Expression { return plus(1.0, e); };
constexpr Level oneMinus = [](Expression const& e) -> Expression { return minus(1.0, e); };
constexpr Level negation = [](Expression const& e) -> Expression { return uminus(e); };
constexpr Level half = [](Expression const& e) -> Expression { return divide(e, 2.0); };
constexpr Level tag = [](Expression const& e) -> Expression { return atLine(1, e); };
constexpr Level selection = [](Expression const& e) -> Expression { return elementOf(toArray(e), 0); };
constexpr Level thenBranch = [](Expression const& e) -> Expression { return Conditional(known, e, 1.0); };
constexpr Level thenBranchOverZero = [](Expression const& e) -> Expression { return Conditional(known, e, 0.0); };
constexpr Level elseBranch = [](Expression const& e) -> Expression { return Conditional(known, 1.0, e); };
constexpr Level elseBranchUnderZero = [](Expression const& e) -> Expression { return Conditional(known, 0.0, e); };

/// A nest, a million nodes deep, of nodes that `ExtractAffineTerm` splits, each nested through an operand that it
/// splits. It begins at p + x + y, where p is of the first kind, x of the second and y of neither, so each part of the
/// whole is a nest over p, x or y: of the levels in `parts` (none where the part comes through a level unchanged).
struct Nest {
    char const* name;
    Level whole;
    std::array<Level, 3> parts;
    std::size_t nodesPerLevel = 1;
};

void PrintTo(Nest const& nest, std::ostream* out)
{
    *out << nest.name;
}

Nest const nests[] = {
    {"ProductsThroughTheLastFactor", oneTimes, {oneTimes, oneTimes, oneTimes}},
    {"ProductsThroughTheFirstFactor", timesTwo, {timesTwo, timesTwo, timesTwo}},
    {"SumsThroughTheLastTerm", onePlus, {onePlus, nullptr, nullptr}},
    {"DifferencesThroughTheSubtrahend", oneMinus, {oneMinus, negation, negation}},
    {"Quotients", half, {half, half, half}},
    {"Tags", tag, {tag, tag, tag}},
    {"Selections", selection, {selection, selection, selection}, 2},
    {"ThenBranches", thenBranch, {thenBranch, thenBranchOverZero, thenBranchOverZero}},
    {"ElseBranches", elseBranch, {elseBranch, elseBranchUnderZero, elseBranchUnderZero}},
    // Its levels are of the kinds above, one after another.
    {"AllInTurn", nullptr, {}},
};

/// `ExtractAffineTerm` on each nest, on the default stack of the thread, in every build. Each nest is a test of its
/// own, so that it alone takes memory.
class AffineNest : public ::testing::TestWithParam<Nest> {
protected:
    static ExpressionType types()
    {
        ExpressionType et;
        et.symbolTypeFcn([](ValuePath const&) { return scalarOf(Real); });
        return et;
    }

    ExpressionType const et = types();
};

TEST_P(AffineNest, SplitsIntoNestsOfItsParts)
{
    std::span<Nest const> const kinds =
        GetParam().whole ? std::span(&GetParam(), 1) : std::span(nests).first(std::size(nests) - 1);
    Expression e = plus(p, x, y);
    std::array<Expression, 3> parts{p, x, y};
    for (std::size_t level = 0, nodes = 0; nodes < depth; ++level) {
        Nest const& kind = kinds[level % kinds.size()];
        nodes += kind.nodesPerLevel;
        e = kind.whole(e);
        // Typing walks chains through first operands alone, and under a sanitizer a million levels of its recursion
        // through last operands take more than the segments hold. Typed as it grows, the nest tests the split alone.
        // Typing looks through a whole run of tags each time, so tags are left to the split, which asks no type of one.
        if (e.id() != Kind::Tag)
            et(e);
        for (std::size_t part = 0; part < parts.size(); ++part) {
            if (kind.parts[part])
                parts[part] = kind.parts[part](parts[part]);
        }
    }
    // The predicates are asked of leaves, divisors and conditions only.
    auto const isFirst = [](Expression const& e) { return e != x && e != y; };
    auto const isSecond = [](Expression const& e) { return e == x; };
    auto const [offset, linear, remainder] = ExtractAffineTerm(et, isFirst, isSecond)(e);
    // Neither side is printed: each is a million levels deep.
    EXPECT_TRUE(offset == parts[0]) << "the offset";
    EXPECT_TRUE(linear == parts[1]) << "the linear part";
    EXPECT_TRUE(remainder == parts[2]) << "the remainder";
}

INSTANTIATE_TEST_SUITE_P(OfEachKind, AffineNest, ::testing::ValuesIn(nests),
                         [](auto const& nest) { return nest.param.name; });

} // namespace
} // namespace kx::core
