/*
 * Checks Differentiate and chain_rule, mostly by comparing derivative trees node by node, and by
 * evaluating them in the fixture's model where the value matters more than the form. A pass is set
 * up with a type oracle, a selection of variables and optional hooks, then called on an expression
 * to give a map from variable to derivative, in which a missing entry stands for zero. The trees
 * come out unsimplified; simplifyDerivatives cleans such a map in place. Further tests fix the
 * order in which hooks are asked and errors raised, the sharing of nodes, the behaviour on very
 * large graphs, and use from several threads.
 */
#include "support/Testing.hpp"

#include <kx/core/ChainRule.hpp>
#include <kx/core/FunctionExpansion.hpp>

#include <set>

namespace kx::core {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;

// Holds one pass, d, that the tests configure and call directly or through the two helpers below.
// Its oracle is set here, so a test only has to choose variables and hooks.
class Differentiation : public Fixture {
protected:
    Differentiation() { d.expressionType(et); }

    /// The pass that gives the derivative by `variable`, or `Expression()` if there is no entry.
    std::function<Expression(Expression const&)> by(Expression const& variable)
    {
        // This also changes the selection of d itself, and later direct calls of d in a test see
        // it.
        d.var(varOf(variable));
        // The pass is captured by copy, so the function keeps the selection and hooks of this
        // moment. Hooks therefore have to be set before by is called, and a later change to d does
        // not reach functions already handed out.
        return [d = d](Expression const& e) {
            // With one variable selected there is at most one entry, so the first is the
            // derivative.
            DerivativeMap const map = d(e);
            return map.empty() ? Expression() : map.begin()->second;
        };
    }

    // Gives the value of the derivative in the model, after simplification. That step matters: it
    // can remove a zero factor whose partner would evaluate to NaN.
    std::function<Expression(Expression const&)> valueBy(Expression const& variable)
    {
        return [this, differentiate = by(variable)](Expression const& e) {
            // The variable was lost when by took the entry out of its map, so Var() serves merely
            // as a key to put it back under.
            DerivativeMap map = {{Var(), differentiate(e)}};
            d.simplifyDerivatives(map);
            return model.evaluate(map.at(Var()));
        };
    }

    // A repetition that changes nothing. The rules for arrays build such nodes, and since trees
    // are compared before any clean-up, the expected ones must hold them too.
    static Expression once(Expression const& e) { return Repmat(e, {1, 1}); }

    Differentiate d;
    // Equals what by returns when the map is empty, which is how the tests express that a
    // derivative is zero.
    Expression const noEntry;
    Expression const one = unsignedInt(1);
};

TEST_F(Differentiation, ScalarRulesBuildTheirTrees)
{
    Assert const guard = check(c, "holds");
    // The derivative of exp is exp itself, so this same tree turns up again as a factor in the
    // expected result.
    Expression const nest = exp(times(x, y));
    // Sums leave out terms without an entry, while differences and products write a zero for them.
    // The remainder avoids a division by zero: at x = 0 the divisor becomes 0 + 1 and ne(x, 0.0)
    // turns the factor into 0. Extrema of several operands nest to the right, and on a tie the
    // earlier operand's derivative is taken. A Conditional whose branches have equal derivatives
    // collapses to one of them.
    expectRewrites(
        by(x), {
                   {"unary plus adds no node", uplus(x), 1.0},
                   {"a sum has no zero terms", plus(y, x, uminus(x)), plus(1.0, uminus(1.0))},
                   {"a single term is still a sum", plus(y, x), plus(1.0)},
                   {"a difference has", minus(y, x), minus(0.0, 1.0)},
                   {"product", times(x, x), plus(times(x, 1.0), times(x, 1.0))},
                   {"a long product nests to the right", times(y, z, x),
                    plus(times(times(z, x), 0.0), times(y, plus(times(x, 0.0), times(z, 1.0))))},
                   {"by the dividend", divide(x, y), divide(1.0, y)},
                   {"by both", divide(x, x), plus(divide(1.0, x), times(divide(uminus(x), times(x, x)), 1.0))},
                   {"power", power(x, 2.0),
                    plus(times(times(2.0, power(x, minus(2.0, 1.0))), 1.0), times(times(log(x), power(x, 2.0)), 0.0))},
                   {"remainder", mod(y, x),
                    plus(times(1.0, 0.0),
                         times(uminus(times(toReal(ne(x, 0.0)), floor(divide(y, plus(x, toReal(eq(x, 0.0))))))), 1.0))},
                   {"atan2", atan2(x, y),
                    plus(times(divide(y, plus(square(x), square(y))), 1.0),
                         times(divide(uminus(x), plus(square(x), square(y))), 0.0))},
                   {"log10", log10(x), times(inv(times(log(10.0), x)), 1.0)},
                   {"acos", acos(x), times(uminus(inv(sqrt(minus(1.0, times(x, x))))), 1.0)},
                   {"abs", abs(x), times(sign(x), 1.0)},
                   {"a nest of functions", sin(cos(x)), times(cos(cos(x)), times(uminus(sin(x)), 1.0))},
                   {"a nest through products", times(nest, z),
                    plus(times(z, times(nest, plus(times(y, 1.0), times(x, 0.0)))), times(nest, 0.0))},
                   {"max", max(x, 3.0), Conditional(ge(x, 3.0), 1.0, 0.0)},
                   {"min of three", min(y, x, z), Conditional(le(y, min(x, z)), 0.0, Conditional(le(x, z), 1.0, 0.0))},
                   {"equal branches merge", Conditional(c, plus(x, 1.0), plus(x, 2.0)), plus(1.0)},
                   {"tags and asserts stay", atLine(1, Assertion(x, {guard})), atLine(1, Assertion(1.0, {guard}))},
                   {"an extraction is not reduced", Extract(Join({w, x}), 1), Extract(Join({zeros({3, 1}), 1.0}), 1)},
                   {"a tuple folds by element", Join({n, toArray(x)}), Join({0.0, Reshape(toArray(1.0), {1, 1})})},
               });
}

TEST_F(Differentiation, ArrayRulesBuildTheirTrees)
{
    // Array derivatives are worked out as a matrix with a row for each element of the value and a
    // column for each element of the variable. A has 2 * 3 = 6 elements, so its derivative by
    // itself is the 6x6 identity, folded at the end to the extents of the value followed by those
    // of the variable.
    Expression const dA = Eye(Real, {6, 6});
    Expression const dw = Eye(Real, {3, 3});
    Expression const slices = Colon(0, 3);
    // Turns the row of the minimum in each of the three columns into a position among the six
    // elements, counted down the columns. A minimum in row 1 of column 2 gives 1 * 1 + 2 * 2 = 5;
    // the term with mod(slices, one) adds 0.
    Expression const argmin =
        Reshape(minus(plus(times(one, Reshape(Extrema(extrema::Id::Min, 0, A), {3, 1})), times(unsignedInt(2), slices)),
                      times(one, mod(slices, one))),
                {1, 3});
    // Where the elements of the 3x2 transpose lie in A. The first column of the transpose is the
    // first row of A, at positions 0, 2 and 4, and the second is at 1, 3 and 5.
    Expression const order = array({1, 6}, {0UL, 2UL, 4UL, 1UL, 3UL, 5UL});
    // Operations that only pick or move elements become a choice of rows from dA, with Colon(0, 6)
    // keeping all the columns. Subscripts {v, v} select row v * 1 + v * 2, as stepping one column
    // in A skips two elements.
    expectRewrites(
        by(A),
        {
            {"folded to both extents", A, Reshape(dA, {2, 3, 2, 3})},
            {"a reshape changes only the fold", Reshape(A, {6, 1}), Reshape(dA, {6, 1, 2, 3})},
            {"sum", Accum(accum::Id::Sum, 0, A),
             Reshape(Reshape(Accum(accum::Id::Sum, 0, Reshape(dA, {2, 3, 6})), {3, 6}), {1, 3, 2, 3})},
            {"beyond the rank", Accum(accum::Id::Sum, 2, A), Reshape(dA, {2, 3, 2, 3})},
            {"minimum", Accum(accum::Id::Min, 0, A), Reshape(ArrayIndex(dA, {argmin, Colon(0, 6)}), {1, 3, 2, 3})},
            {"subscripts", ScalarIndex(A, {v, v}),
             Reshape(ArrayIndex(dA, {toArray(plus(times(v, one), times(v, unsignedInt(2)))), Colon(0, 6)}), {1, 2, 3})},
            {"transpose", transpose(A),
             Reshape(ArrayIndex(dA, {plus(once(Reshape(times(one, order), {6, 1}))), Colon(0, 6)}), {3, 2, 2, 3})},
        });
    // An element-wise factor belongs to a row of the matrix, so the 3x1 factor is repeated over
    // the three columns before it multiplies dw. A joined operand that does not depend on w still
    // needs its place: B contributes zeros({3, 2, 3}) beside the {3, 1, 3} of dw, which makes 9
    // rows by 3 columns.
    expectRewrites(
        by(w),
        {
            {"element-wise", sqrt(w),
             Reshape(times(Repmat(Reshape(inv(times(2.0, sqrt(w))), {3, 1}), {1, 3}), once(dw)), {3, 1, 3})},
            {"concatenation", Concatenate({w, B}, 1),
             Reshape(Reshape(Concatenate({Reshape(dw, {3, 1, 3}), zeros({3, 2, 3})}, 1), {9, 3}), {3, 3, 3})},
            {"repetition", Repmat(w, {1, 1, 2}),
             Reshape(Reshape(Repmat(Reshape(dw, {3, 1, 1, 3}), {1, 1, 2}), {6, 3}), {3, 1, 2, 3})},
            {"a scalar branch is repeated", ArrayConditional(lt(w, x), w, x),
             Reshape(ArrayConditional(Repmat(Reshape(lt(w, x), {3, 1}), {1, 3}), dw, Repmat(zeros({1, 3}), {3, 1})),
                     {3, 1, 3})},
            {"matrix product", mtimes(A, w), Reshape(mtimes(Concatenate({Concatenate({A}, 0)}, 1), dw), {2, 1, 3})},
        });

    Expression const two = Repmat(toArray(x), {2, 1});
    // Takes the derivative out of its outer fold, since the product rule cuts it into slices along
    // the first dimension.
    Expression const dTwo = Reshape(by(x)(two).get<Reshape>().operand(), {2, 1});
    auto const slice = [](Expression const& e, Expression const& rows) {
        return ArrayIndex(e, {rows, Colon(0, 1), Colon(0, 1)});
    };
    auto const product = [](Expression const& a, Expression const& b) {
        return Accum(accum::Id::Product, 0, Concatenate({a, b}, 0));
    };
    // The product of an array is differentiated without a division, so that it also holds when an
    // element is zero: for each slice there is one term in which that slice is replaced by its
    // derivative, and the terms are added. Here these are dx * x and x * dx.
    expectRewrites(
        by(x), {
                   {"a scalar term of an array sum", plus(x, w), Reshape(plus(Repmat(toArray(1.0), {3, 1})), {3, 1})},
                   {"product", Accum(accum::Id::Product, 0, two),
                    Reshape(Reshape(plus(product(slice(dTwo, toArray(unsignedInt(0))), slice(once(two), Colon(1, 2))),
                                         product(slice(once(two), Colon(0, 1)), slice(dTwo, toArray(one)))),
                                    {1, 1}),
                            {1, 1})},
               });
}

TEST_F(Differentiation, AChainOfSumsBuildsEachEntryAtItsTerms)
{
    // A chain of links through first operands, ((x + y) - z) + x. The first link gives plus(1.0),
    // the link with z has no entry and leaves that as it is, and the last adds its term around it:
    // plus(plus(1.0), 1.0).
    Expression const sum = plus(minus(plus(x, y), z), x);
    // Only the lowest link that is reached builds its full node. That is why minus(x, y) at the
    // bottom yields minus(1.0, 0.0), while subtracting z further up leaves no trace in the entry.
    expectRewrites(by(x),
                   {
                       {"the first link builds as a sum does", minus(plus(x, y), z), plus(1.0)},
                       {"a later link adds to it", sum, plus(plus(1.0), 1.0)},
                       {"the first link fills the gap", minus(plus(minus(y, x), z), y), minus(0.0, 1.0)},
                       {"a later link fills the gap", minus(plus(y, z), x), minus(0.0, 1.0)},
                       {"a link of three operands", plus(minus(x, y), z, x), plus(minus(1.0, 0.0), 1.0)},
                       {"a chain below a chain", minus(exp(sum), plus(sum, y)),
                        minus(times(exp(sum), plus(plus(1.0), 1.0)), plus(plus(1.0), 1.0))},
                       {"to the right, the lowest link builds as a sum does", plus(y, plus(z, plus(x, y))), plus(1.0)},
                       {"and a link above adds to it", plus(x, plus(y, plus(x, z))), plus(1.0, plus(1.0))},
                       {"a difference ends a chain to the right", plus(y, plus(z, minus(y, x))), plus(minus(0.0, 1.0))},
                       {"a chain to the left below one to the right", plus(x, plus(y, minus(plus(x, z), y))),
                        plus(1.0, plus(plus(1.0)))},
                   });
    // The scalar x + y is repeated to the size of w, so this link can't just pass its entry on:
    // the difference is written out with zeros for w and folded to 3x1.
    Expression const broadcast = Reshape(minus(plus(1.0), once(zeros({3, 1}))), {3, 1});
    expectRewrites(by(x),
                   {
                       {"a link that repeats a scalar builds all", minus(plus(x, y), w), broadcast},
                       {"the links above it do not", plus(minus(plus(x, y), w), y), broadcast},
                       {"an array term", plus(minus(plus(x, y), w), times(x, w)),
                        Reshape(plus(once(broadcast.get<Reshape>().operand()),
                                     once(plus(times(once(Reshape(w, {3, 1})), 1.0), times(x, once(zeros({3, 1})))))),
                                {3, 1})},
                   });

    // Below a link that is remembered, the walk takes what it remembers, which is what the walk would give.
    Expression const large = plus(minus(plus(x, deepChain(70, y)), z), y);
    auto const byX = by(x);
    // The expected tree is put together from two separate passes, so meeting `large` a second time
    // in one pass must not alter the form of either half.
    EXPECT_EQ(byX(minus(large, plus(large, x))), minus(byX(large), byX(plus(large, x))));

    // Without a recursion for each link, and in time linear in the links.
#ifdef NDEBUG
    constexpr std::size_t links = 100000;
#else
    constexpr std::size_t links = 10000;
#endif
    Chain const chain(links);
    boost::unordered_set<Var> selection;
    for (Expression const& each : chain.x)
        selection.insert(varOf(each));
    ExpressionType reals;
    // Answers for any path, so the many names of the chain need no declaration in the model.
    reals.symbolTypeFcn([](ValuePath const&) { return scalarOf(Real); });
    Differentiate byAll;
    byAll.expressionType(reals);
    byAll.vars(selection);
    // The derivative of a * exp(x) by x is a * exp(x) again, so after simplification the expected
    // entry is the term itself.
    auto const term = [&](std::size_t i) { return times(chain.a[i], exp(chain.x[i])); };
    Expression toTheRight = term(links - 1);
    // The last term seeds the sum, and the countdown tests before it decrements, so that the
    // unsigned index visits links - 2 down to 0 without wrapping.
    for (std::size_t i = links - 1; i-- > 0;)
        toTheRight = plus(term(i), toTheRight);
    DerivativeMap left = byAll(chain.equation);
    byAll.simplifyDerivatives(left);
    DerivativeMap right = byAll(toTheRight);
    byAll.simplifyDerivatives(right);
    // Stops the test on a wrong size, before the look-ups below.
    ASSERT_EQ(left.size(), links);
    ASSERT_EQ(right.size(), links);
    // Looks at ten entries spread over the chain; with 10000 links these are 0, 1000 and so on to
    // 9000.
    for (std::size_t i = 0; i < links; i += links / 10) {
        EXPECT_EQ(left.at(varOf(chain.x[i])), i % 2 == 0 ? term(i) : uminus(term(i))) << i;
        EXPECT_EQ(right.at(varOf(chain.x[i])), term(i)) << i;
    }
}

TEST_F(Differentiation, SomeThingsCountAsZero)
{
    // A call is differentiated through the partials given with its function, not through its body,
    // so without them it counts as constant even though the body is p.
    Function const withoutPartials({p}, p);
    for (Expression const& e :
         Expressions{lt(x, y), floor(x), toReal(Conversion(x, Integer)), Conditional(lt(x, y), y, z),
                     NamedCall(FunctionName("identity"), {x}), Der(1, x), Integ(x), Last(x), dot(x), Extract(pair, 0),
                     Call(withoutPartials, {x}), Call(Function({p}, p, {Expression()}), {x}),
                     Accum(accum::Id::Product, 0, times(x, none)), Accum(accum::Id::Max, 0, times(x, none)), Time()})
        EXPECT_EQ(by(x)(e), noEntry) << e;
    EXPECT_EQ(by(Time())(Time()), real(1));
    // The body uses time, but the one partial is zero and the argument is x, so nothing depends on
    // time as far as the pass can tell.
    EXPECT_EQ(by(Time())(Call(Function({p}, Time(), {0.0}), {x})), noEntry);
    // x, its first derivative and its second are separate variables, so only the middle term
    // contributes.
    EXPECT_EQ(by(dot(x))(plus(x, dot(x), dot(x, 2))), plus(1.0));
}

TEST_F(Differentiation, NarrowOperandsAndEdgesGiveTrueValues)
{
    // 65536 * 65536 is 2^32, which does not fit 32 bits, so the factors must become real before
    // they are multiplied.
    Expression const big = integer(65536);
    // The model has x = 2. The quotient gives -2 / 4 = -0.5, and atan2 gives -2 / (4 + 4) = -0.25;
    // negating the unsigned 2 before converting it would spoil both. The power gives 2 * (2 - 5) =
    // -6.
    expectRewrites(valueBy(x), {
                                   {"an unsigned dividend", divide(unsignedInt(2), x), -0.5},
                                   {"integer factors", times(x, big, big), 4294967296.0},
                                   {"atan2 of an unsigned", atan2(unsignedInt(2), x), -0.25},
                                   {"max among integers", max(x, integer(-1), v), 1.0},
                                   {"max of an integer array", max(x, column({1, 5})), column({1.0, 0.0})},
                                   {"an integer matrix", mtimes(array({1, 1}, {3}), Repmat(toArray(x), {1, 2})),
                                    array({1, 2}, {3.0, 3.0})},
                                   {"a divisor of zero", mod(y, minus(x, 2.0)), 0.0},
                                   {"a negative base", power(minus(x, 5.0), 2.0), -6.0},
                               });
    // Evaluated without simplification, the term for the exponent is still there: log of the
    // negative z is NaN, and NaN times 0 stays NaN.
    EXPECT_EQ(model.evaluate(by(z)(power(z, 2.0))), Constant(notANumber));
    // An operand without elements adds no rows, so the derivative is that of w alone.
    EXPECT_EQ(valueBy(w)(Concatenate({w, Reshape(none, {3, 1, 0})}, 2)), valueBy(w)(w));
}

TEST_F(Differentiation, CallsUseTheirPartialDerivatives)
{
    Function const g({q}, times(2.0, q), {2.0});
    // The body plays no part here; only the partial handed in decides what is built.
    auto const f = [&](Expression const& partial) { return Call(Function({p}, p, {partial}), {x}); };
    // A partial is applied as a matrix product even between scalars: both factors become 1x1
    // arrays and element 0 is taken back out.
    auto const through = [&](Function const& partial) {
        return elementOf(mtimes(toArray(Call(partial, {x})), toArray(1.0)), 0);
    };
    Expression const scaled = times(2.0, Call(g, {p}));
    Expression const composed = Call(g, {square(p)});
    // When the partial is itself a call on exactly the function's parameters, tags aside, its
    // function can be called straight on the argument. Otherwise the partial becomes the body of a
    // new function of p.
    expectRewrites(by(x), {
                              {"a plain call is made directly", f(atLine(1, Call(g, {atLine(2, p)}))), through(g)},
                              {"one that is scaled is wrapped", f(scaled), through(Function({p}, scaled))},
                              {"and one on other arguments", f(composed), through(Function({p}, composed))},
                          });

    // The partial by p passes its arguments in reverse and so yields q, here x + z = 2 - 3 = -1.
    // The partial by q is empty and counts as zero, so the dependence of the second argument on x
    // adds nothing.
    Function const swapped({p, q}, times(p, q), {Call(Function({p, q}, p), {q, p}), Expression()});
    EXPECT_EQ(valueBy(x)(Call(swapped, {x, plus(x, z)})), real(-1));
    // A tuple result takes a tuple of partials, one for each element: at x = 2 these are 2 * 2 = 4
    // and 0.
    Function const both({p}, Join({square(p), integer(1)}), {Join({times(2.0, p), 0.0})});
    EXPECT_EQ(valueBy(x)(Call(both, {x})), Expression(tuple({4.0, 0.0})));

    Expression const cube = Call(Function({p}, times(p, p, p), {times(3.0, p, p)}), {x});
    // The first derivative calls a function made from the partial, and that one carries no
    // partials of its own. A second derivative therefore finds nothing until the calls are
    // expanded; then 6 * x gives 12.
    EXPECT_EQ(by(x)(by(x)(cube)), noEntry);
    EXPECT_EQ(valueBy(x)(FunctionExpansion()(by(x)(cube))), real(12));
}

TEST_F(Differentiation, HooksAnswerForWhatIsNotSelected)
{
    Expression const single = model.declare("single", column({1.0}));
    std::vector<std::string> asked;
    // The hook may call the pass again, as it does for y. Its other answers carry an entry for k,
    // which is not selected and must not reach the result.
    d.idDifferentiator([&](Differentiate const& self, ValuePath const& path) -> DerivativeMap {
        asked.push_back(path.text());
        if (path.text() == "y")
            return self(square(x));
        return {{varOf(x), path.text() == "w" ? w : 5.0}, {varOf(k), 1.0}};
    });
    d.subsystemIdDifferentiator([&](Differentiate const&, SubsystemValuePath const&) {
        return DerivativeMap{{varOf(x), 7.0}};
    });
    // by(x) is called after both hooks are set, so its copy has them; it also leaves x selected in
    // d for the direct calls below.
    expectRewrites(by(x), {
                              {"a definition", y, plus(times(x, 1.0), times(x, 1.0))},
                              {"a Dot asks about its path", dot(z, 2), 5.0},
                              {"an array is unfolded", w, Reshape(Reshape(w, {3, 1}), {3, 1})},
                              {"a scalar for an array", single, Reshape(Reshape(toArray(5.0), {1, 1}), {1, 1})},
                              {"a subsystem value", inner, 7.0},
                          });

    // Asked once a value, in the order met, also where the graph shares its nodes: 2^1000 as a tree.
    asked.clear();
    Expression const large = deepChain(100, z);
    EXPECT_EQ(d(plus(large, toReal(n), large, x)).size(), 1U);
    EXPECT_EQ(d(sharedGraph(1000, z, y)).size(), 1U);
    // The first pass asks about z once although `large` occurs twice, and does not ask about the
    // selected x. The second pass asks about z afresh, so answers are not carried from one call to
    // the next.
    EXPECT_THAT(asked, ElementsAre("z", "z", "y"));
    asked.clear();
    DerivativeMap byX = d(sharedGraph(10, z, y));
    d.simplifyDerivatives(byX);
    EXPECT_THAT(asked, ElementsAre("z", "y"));
    double value = -3.0; // z, whose derivative is 5, while that of y = x^2 is 4.
    double slope = 5.0;
    for (int level = 0; level < 10; ++level) {
        // Follows sin(v) * v + y by hand: the slope becomes (cos(v) * v + sin(v)) * slope plus the
        // 4 from y. It has to be updated before the value, as it needs the value of the level
        // below.
        slope = (std::cos(value) * value + std::sin(value)) * slope + 4.0;
        value = std::sin(value) * value + 0.5;
    }
    EXPECT_NEAR(model.evaluate(byX.at(varOf(x))).get<double>(), slope, 1e-12 * std::abs(slope));

    // Answers that are not in folded form, given as a map of nodes.
    d.vars({varOf(x), varOf(w)});
    d.idDifferentiator([&](Differentiate const&, ValuePath const& path) {
        return boost::unordered_map<Var, Expression>{{varOf(path.text() == "y" ? x : w), v}};
    });
    // The answer v is an unsigned 1, which must be made real before the negation to give -1.0.
    EXPECT_EQ(model.evaluate(d(uminus(y)).at(varOf(x))), Constant(-1.0));
    // For z the hook gives a scalar as the derivative by w, which has three elements, so the sizes
    // disagree.
    EXPECT_THROW(d(z), lang::core::SizeError);
    d.idDifferentiator({});
    // An empty hook is still called, so an unselected value raises instead of counting as a
    // constant.
    EXPECT_THROW(d(y), std::bad_function_call);
}

// A nest through first operands is walked in a loop, and must ask and raise what the recursion that it stands for
// would: the lowest link's operands first, then those of each link above.
TEST_F(Differentiation, AChainAsksFromItsLowestLinkUp)
{
    Expressions p;
    for (std::size_t i = 0; i < 5; ++i)
        p.push_back(model.declare("p" + std::to_string(i), 1.5));
    std::vector<std::string> asked;
    std::set<std::string> failing;
    d.idDifferentiator([&](Differentiate const&, ValuePath const& path) -> DerivativeMap {
        // Noted before the failure is raised, so the list includes the path that fails.
        asked.push_back(path.text());
        if (failing.contains(path.text()))
            throw std::runtime_error("no derivative of " + path.text());
        return {{varOf(x), 1.0}};
    });
    d.var(varOf(x));
    // The main line runs through first operands from power down to the quotient, with p1, p2 and
    // p3 hanging off it at rising height and p0 inside a deeper graph at the bottom.
    Expression const e = power(sin(atLine(1, uminus(times(exp(divide(deepChain(10, p[0]), p[1])), p[2])))), p[3]);
    EXPECT_EQ(d(times(e, p[4])).size(), 1U);
    EXPECT_THAT(asked, ElementsAre("p0", "p1", "p2", "p3", "p4"));

    // The first error is the lowest, and the pass stays usable.
    failing = {"p1", "p3"};
    // Both p1 and p3 would fail, and p1 is nearer the bottom.
    EXPECT_RAISES(d(e), std::runtime_error, "no derivative of p1");
    failing = {"p3"};
    EXPECT_RAISES(d(e), std::runtime_error, "no derivative of p3");
    failing.clear();
    asked.clear();
    EXPECT_EQ(d(e).size(), 1U);
    // All four are asked again, so the passes that were cut short left no half-finished results
    // behind.
    EXPECT_THAT(asked, ElementsAre("p0", "p1", "p2", "p3"));
}

// A sum that nests to the right is differentiated from its lowest link up, but the whole expression is typed first, in
// the order of typing: an error of the top link's terms comes before one of a lower link, and before any hook is asked.
TEST_F(Differentiation, AnIllTypedSumRaisesWhatTypingRaises)
{
    d.var(varOf(x));
    // Raises a different type of error if it is ever asked, which would show up below in place of
    // the typing error.
    d.idDifferentiator([](Differentiate const&, ValuePath const& path) -> DerivativeMap {
        throw std::runtime_error("asked about " + path.text());
    });
    // Two terms are wrong: the negated logical in the top link and the sizes of w and A in the
    // link below. The first is the one reported.
    EXPECT_RAISES(d(plus(x, uminus(c), plus(w, A))), lang::core::TypeError,
                  "expected numbers for uminus, found logical");
    EXPECT_RAISES(d(plus(sin(minus(A, w)), plus(y, ScalarIndex(x, {v})))), lang::core::SizeError,
                  "expected arrays of one size for minus, found real[2x3] and real[3x1]");
}

// A node that is shared, on a chain and off it, is differentiated once, in whichever order the two are met.
TEST_F(Differentiation, AChainSharesItsLinksWithTheRestOfTheGraph)
{
    d.var(varOf(x));
    // Kept as one object, so that the products below hold the same node twice and not two equal
    // ones.
    Expression const s = deepChain(70, x);
    Expression const ds = d(s).at(varOf(x));
    auto const entry = [&](Expression const& e) { return d(e).at(varOf(x)); };

    Expression const onFirst = entry(times(sin(s), s));
    EXPECT_EQ(onFirst, plus(times(s, times(cos(s), ds)), times(sin(s), ds)));
    // Equal trees could still be two copies, so the identities are compared: the ds inside s *
    // (cos(s) * ds) must be the node used in sin(s) * ds.
    EXPECT_EQ(operands(operands(operands(onFirst)[0])[1])[1].identity(), operands(operands(onFirst)[1])[1].identity());

    // The factors are swapped, so s is now met by itself before it is met under the sine.
    Expression const offFirst = entry(times(s, sin(s)));
    EXPECT_EQ(offFirst, plus(times(sin(s), ds), times(s, times(cos(s), ds))));
    EXPECT_EQ(operands(operands(offFirst)[0])[1].identity(),
              operands(operands(operands(offFirst)[1])[1])[1].identity());
}

TEST_F(Differentiation, TuplesAreRefusedWhereTheyHaveNoMatrix)
{
    d.vars({varOf(x), Time()});
    EXPECT_RAISES(d.vars({varOf(y), varOf(pair)}), Differentiate::DifferentiationWrtTuple, "( pair, 0 )");
    // The refused call left the earlier selection in place, with y not taken in either; time
    // appears in it as Var().
    EXPECT_THAT(d.vars(), UnorderedElementsAre(varOf(x), Var()));
    EXPECT_RAISES(d(atLine(1, Join({x}))), vtf::BadGet, "Join");
    EXPECT_RAISES(d.foldedSize(pair, varOf(x)), vtf::BadGet, "ArrayType");
    EXPECT_THROW(d(ScalarIndex(toArray(x), {})), lang::core::InvalidExpressions1);

    // The extents of the value come first and those of the variable follow. A scalar value counts
    // as 1, so x by the 2x3 A gives {1, 2, 3}.
    EXPECT_EQ(d.foldedSize(x, varOf(A)), (ArraySize{1, 2, 3}));
    EXPECT_EQ(d.foldedSize(A, varOf(pair)), (ArraySize{2, 3}));
    Expression derivative = Join({1.0, w});
    // Works in place on its first argument, element by element: the scalar stays, and w is folded
    // to the 1x3 of transpose(w).
    d.foldDerivativeExpression(derivative, Join({x, transpose(w)}), Time());
    EXPECT_EQ(derivative, Join({1.0, Reshape(w, {1, 3})}));
}

TEST_F(Differentiation, TheChainRuleMultipliesAndSums)
{
    Expression const row = transpose(w);
    // The first map holds the outer derivatives and the second the inner ones for the same keys.
    // Between scalars the product is written with the inner factor first.
    EXPECT_THAT(chain_rule({{varOf(y), z}}, {{varOf(y), {{varOf(x), k}}}}, et, scalarOf(Real)),
                ElementsAre(Pair(varOf(x), times(k, z))));
    EXPECT_THAT(chain_rule({{varOf(w), row}}, {{varOf(w), {{Var(), w}}}}, et, scalarOf(Real)),
                ElementsAre(Pair(Var(), elementOf(mtimes(Reshape(row, {1, 3}), Reshape(w, {3, 1})), 0))));
    // A depends on the scalar y, which depends on the three elements of w: a 6x1 matrix times a
    // 1x3 one gives 6x3, folded to {2, 3, 3}.
    EXPECT_THAT(chain_rule({{varOf(y), A}}, {{varOf(y), {{varOf(w), row}}}}, et, et(A)),
                ElementsAre(Pair(varOf(w), Reshape(mtimes(Reshape(A, {6, 1}), Reshape(row, {1, 3})), {2, 3, 3}))));
    EXPECT_THAT(chain_rule({{varOf(y), z}}, {{varOf(y), {}}}, et, scalarOf(Real)), IsEmpty());
    // An inner map that is empty means no dependence, but a key that is absent altogether is an
    // error.
    EXPECT_RAISES(chain_rule({{varOf(y), z}}, {}, et, scalarOf(Real)), std::out_of_range,
                  "Unable to find key in unordered_map.");
    EXPECT_THROW(chain_rule({{varOf(y), Join({z})}}, {{varOf(y), {{varOf(x), k}}}}, et, et(Join({x}))), vtf::BadGet);
    // A tuple type is refused only once there is something to multiply; with empty maps it does no
    // harm.
    EXPECT_THAT(chain_rule({}, {}, et, et(Join({x}))), IsEmpty());
}

TEST_F(Differentiation, TakesLargeAndIllTypedInput)
{
    // Refers to d itself, so the selection made below is the one it uses.
    auto const jacobian = [&](Expression const& e) {
        DerivativeMap map = d(e);
        d.simplifyDerivatives(map);
        return map;
    };
    d.vars({varOf(x), varOf(y)});
    EXPECT_EQ(jacobian(sharedGraph(1000, x, y)).size(), 2U);
    EXPECT_EQ(jacobian(sharedGraph(1000, x, k)).size(), 1U);
    onDeepChains(x, jacobian);
    EXPECT_EQ(model.evaluate(jacobian(longSum(x)).at(varOf(x))), Constant(5000150000.0));

    checkSurvivesIllTyped([](Expression const& e, Model const& m) {
        Differentiate any;
        any.expressionType(m.types());
        // Ill-typed input may come from a model without paths, and then Var() is selected so that
        // there is still one variable.
        any.var(m.paths().empty() ? Var() : GeneralValuePathVar(m.paths().front(), 0));
        DerivativeMap map = any(e);
        any.simplifyDerivatives(map);
    });
}

TEST_F(Differentiation, ALongSumMayHaveAVariableInEachTerm)
{
    Expressions terms;
    boost::unordered_set<Var> selection;
    for (int i = 0; i < 100000; ++i) {
        terms.push_back(model.declare(std::to_string(i), 1.0));
        selection.insert(varOf(terms.back()));
    }
    d.vars(selection);
    // The sine is there so that the entry of every term has to pass through one more rule.
    EXPECT_EQ(d(sin(plus(terms))).size(), terms.size());
}

static_assert(std::is_same_v<DerivativeMap, boost::unordered_map<Var, Expression>>);

// Code that is right for Boost's map of nodes is right for the derivatives, and they go back in as they came out.
TEST_F(Differentiation, ItsMapsKeepTheGuaranteesOfAMapOfNodes)
{
    // Makes keys that differ by name only, without declaring anything in the model.
    auto const variable = [](std::size_t i) { return varOf(ValuePath("v" + std::to_string(i))); };
    for (std::vector<double> const& values : {std::vector{0.0, 1.0, 0.0, 1.0}, std::vector{1.0, 0.0}}) {
        DerivativeMap map;
        DerivativeMap ones;
        for (std::size_t i = 0; i < values.size(); ++i) {
            map.emplace(variable(i), values[i]);
            if (values[i] == 1.0)
                ones.emplace(variable(i), values[i]);
        }
        // The iterator moves on before its old position is erased, which relies on erasing one
        // entry leaving iterators to the others valid. From 0, 1, 0, 1 the two ones must remain.
        for (auto it = map.begin(); it != map.end();) {
            if (it->second == Expression(0.0))
                map.erase(it++);
            else
                ++it;
        }
        EXPECT_EQ(map, ones);
    }

    DerivativeMap map;
    // The reference is taken before eleven more entries go in, and must still point to the same
    // entry after the table has grown.
    Expression& first = map[variable(0)];
    first = 2.0;
    for (std::size_t i = 1; i <= 11; ++i)
        map.emplace(variable(i), 1.0);
    EXPECT_EQ(&first, &map.at(variable(0)));
    EXPECT_EQ(first, Expression(2.0));

    d.vars({varOf(x), varOf(y)});
    boost::unordered_map<Var, Expression> row = d(times(x, y));
    d.simplifyDerivatives(row);
    EXPECT_EQ(row, (DerivativeMap{{varOf(x), y}, {varOf(y), x}}));
    boost::unordered_map<Var, boost::unordered_map<Var, Expression>> const inner = {{varOf(x), {{Var(), 3.0}}},
                                                                                    {varOf(y), {}}};
    // The entry of x in row is y, multiplied by the inner 3.0; y has an empty inner map and
    // contributes nothing.
    EXPECT_EQ(chain_rule(row, inner, et, scalarOf(Real)), (DerivativeMap{{Var(), times(3.0, y)}}));
}

TEST_F(Differentiation, OneObjectServesEightThreads)
{
    d.vars({varOf(x), varOf(w)});
    // Built and selected before the threads start, so they share one tree and one pass and only
    // read the settings.
    Expression const e = times(sharedGraph(30, x, y), mtimes(A, sqrt(w)));
    auto const work = [&] {
        DerivativeMap map = d(e);
        d.simplifyDerivatives(map);
        return chain_rule(map, {{varOf(x), {{Var(), y}}}, {varOf(w), {}}}, et, et(e));
    };
    // Each thread does the whole work twice and compares its two results, so interference between
    // threads would show as a difference or an error.
    onEightThreads([&] { EXPECT_EQ(work(), work()); });
}

} // namespace
} // namespace kx::core
