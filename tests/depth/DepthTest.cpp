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

#include <cmath>

namespace kx::core {
namespace {

constexpr std::size_t depth = 1000000;

/// Every pass on a balance of a million links and on a million nested sines, on the default stack of the thread.
/// Every value is a continuous real scalar, and is 0.5.
class Depth : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        chain = new Chain(depth);
        nested = new Expression(deepChain(depth, x));
    }

    static void TearDownTestSuite()
    {
        delete chain;
        delete nested;
    }

    /// Both inputs, with what each must evaluate to.
    struct Input {
        char const* name;
        Expression const& e;
        double value;
    };
    static std::vector<Input> inputs()
    {
        double sine = 0.5;
        for (std::size_t level = 0; level < depth; ++level)
            sine = std::sin(sine);
        // The links alternate + and -, and an even count of them cancels.
        return {{"chain", chain->equation, 0.5}, {"nested", *nested, sine}};
    }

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

    static inline Chain* chain = nullptr;
    static inline Expression x = ValuePath("x");
    static inline Expression* nested = nullptr;
    ExpressionType const et = types();
};

TEST_F(Depth, Typing)
{
    for (Input const& input : inputs()) {
        SCOPED_TRACE(input.name);
        EXPECT_EQ(et(input.e), scalarOf(Real));
        EXPECT_EQ(variabilities()(input.e), variability::Id::Continuous);
        EXPECT_GT(expression_size(input.e), depth);
    }
}

TEST_F(Depth, Evaluation)
{
    for (Input const& input : inputs()) {
        SCOPED_TRACE(input.name);
        EXPECT_NEAR(evaluator()(input.e).get<double>(), input.value, 1e-9);
        EXPECT_TRUE(ImplicitAsserts(et, AssertType::Error)(input.e).empty());
        Vector<Assert> lifted;
        EXPECT_EQ(LowerAssertion(lifted)(Assertion(input.e, {check(Constant(true), "holds")})), input.e);
        EXPECT_EQ(scalarize_assert(input.e, et), input.e);
    }
}

TEST_F(Depth, Differentiation)
{
    boost::unordered_set<Var> selection{varOf(x)};
    for (Expression const& each : chain->x)
        selection.insert(varOf(each));
    Differentiate d;
    d.expressionType(et);
    d.vars(selection);
    DerSimplify const cleanUp(et);
    RemoveNeutrals removeNeutrals;
    removeNeutrals.expressionType(et);
    for (Input const& input : inputs()) {
        SCOPED_TRACE(input.name);
        DerivativeMap map = d(input.e);
        d.simplifyDerivatives(map);
        EXPECT_EQ(map.size(), &input.e == nested ? 1 : depth);
        EXPECT_NO_THROW(cleanUp(input.e));
        EXPECT_NO_THROW(removeNeutrals(input.e));
    }
}

TEST_F(Depth, Simplification)
{
    SimplifyExpression simplify;
    simplify.expressionType(et);
    for (Input const& input : inputs()) {
        SCOPED_TRACE(input.name);
        EXPECT_NEAR(evaluator()(simplify(input.e)).get<double>(), input.value, 1e-9);
    }
}

TEST_F(Depth, Lowering)
{
    LowerTimeDerivative lower;
    lower.typeChecker(et);
    lower.variabilityChecker(variabilities());
    LowerConstantScalarIndexing scalarIndexing;
    scalarIndexing.expressionType(et);
    Protect protect;
    protect.idProtect([](ValuePath const& path, Protect const&) { return path; });
    for (Input const& input : inputs()) {
        SCOPED_TRACE(input.name);
        EXPECT_FALSE(lower(Der(1, input.e)).contains({Kind::Der}));
        EXPECT_EQ(scalarIndexing(input.e), input.e);
        EXPECT_EQ(FunctionExpansion()(input.e), input.e);
        EXPECT_EQ(protect(input.e), input.e);
    }
}

TEST_F(Depth, Queries)
{
    Tolerance tolerance;
    tolerance.expressionType(et);
    tolerance.variabilityChecker(variabilities());
    tolerance.idTolerance([](ValuePath const& path, Tolerance const&) { return nvTolerancePair(path, 0.001); });
    auto const isX = [](Expression const& e) { return e == x; };
    FindExpressions find;
    find.selector([](Expression const&) { return true; });
    UsedValues used;
    for (Input const& input : inputs()) {
        SCOPED_TRACE(input.name);
        EXPECT_NO_THROW(tolerance(input.e));
        EXPECT_NO_THROW(ExtractAffineTerm(et, isX, isX)(input.e));
        OriginSet origins;
        find(input.e, origins);
        EXPECT_EQ(origins.size(), 1U);
        EXPECT_EQ(used(input.e).size(), &input.e == nested ? 1 : 2 * depth + 1);
    }
}

TEST_F(Depth, AnErrorDeepDownComesBackAndLeavesThePassUsable)
{
    ExpressionType failing;
    failing.symbolTypeFcn([](ValuePath const& path) -> Type {
        if (path == ValuePath("x"))
            throw std::runtime_error("no type for x");
        return scalarOf(Real);
    });
    EXPECT_RAISES(failing(*nested), std::runtime_error, "no type for x");
    EXPECT_EQ(failing(sin(ValuePath("y"))), scalarOf(Real));
}

} // namespace
} // namespace kx::core
