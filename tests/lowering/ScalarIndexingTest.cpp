/*
 * Tests the rewriting that moves a selection with constant indices inward through array operations
 * until it meets values, literals or scalars, comparing the resulting trees with hand-built ones.
 * In the fixture the pass also has an indexer that turns a path and a flat offset into a new path,
 * so element 2 of w becomes w2. Tests that want selections to stay on the path use a fresh pass
 * from loweringOf, which sets no indexer. Further tests cover refusals, shared and deep graphs,
 * and the law that type and value are kept.
 */
#include "common/Shapes.hpp"
#include "support/Testing.hpp"

#include <kx/core/LowerConstantScalarIndexing.hpp>
#include <vtf/Positive.hpp>
#include <vtf/Text.hpp>

namespace kx::core {
namespace {

// Sets the type source and nothing else. Without an indexer, a selection that reaches a path stays
// there as an index.
LowerConstantScalarIndexing loweringOf(Model const& model)
{
    LowerConstantScalarIndexing lower;
    lower.expressionType(model.types());
    return lower;
}

class ScalarIndexing : public Fixture {
protected:
    // The initializer of lower runs before this body, so the pass exists by the time its indexer
    // is set. The offset is flat and column-major: row 1, column 2 of the two-row A gives 1 + 2 *
    // 2 = 5, hence A5.
    ScalarIndexing()
    {
        model.declare("w0", 1.0);
        lower.valuePathIndexer(
            [](ValuePath const& path, std::size_t index) { return ValuePath(vtf::concat(path.text(), index)); });
    }

    static Expression named(char const* name) { return ValuePath(name); }
    static Expression at(Expression const& e, std::size_t row, std::size_t column)
    {
        return ScalarIndex(e, {unsignedInt(row), unsignedInt(column)});
    }

    LowerConstantScalarIndexing lower = loweringOf(model);
};

TEST_F(ScalarIndexing, BuildsJustTheSelectedElement)
{
    Assert const guard = check(c, "holds");
    // With fewer indices than dimensions, the last one runs over all that remain: in the 2x3x4
    // Repmat, column 5 is column 2 of page 1, so the element is A5. Colon(3, 2, 20) at 4 is 3 + 2
    // * 4 = 11. Concatenate puts the six elements of B before those of w, so offset 7 is w1. The
    // grid takes row 1 with columns 0 and 2, so its (0, 1) is A5 again.
    expectRewrites(
        lower,
        {
            {"the last index spans the rest", at(Repmat(A, {1, 1, 4}), 1, 5), named("A5")},
            {"an index that folds",
             ScalarIndex(w, {Conditional(logical(true), plus(unsignedInt(1), unsignedInt(1)), u)}), named("w2")},
            {"a range", elementOf(Colon(3, 2, 20), 4), unsignedInt(11)},
            {"an identity", Join({at(Eye(Integer, {2, 4}), 1, 1), at(Eye(Integer, {2, 4}), 0, 3)}),
             Join({integer(1), integer(0)})},
            {"scalars stand for every element", elementOf(times(elementOf(w, 0), A), 4),
             times(named("w0"), named("A4"))},
            {"transpose", at(transpose(A), 2, 1), named("A5")},
            {"matrix product", at(mtimes(A, B), 1, 0),
             plus(times(named("A1"), named("B0")), times(named("A3"), named("B1")), times(named("A5"), named("B2")))},
            {"accumulation", elementOf(Accum(accum::Id::Max, 1, A), 1), max(named("A1"), named("A3"), named("A5"))},
            {"of nothing", elementOf(Accum(accum::Id::Product, 0, none), 1), 1.0},
            {"concatenation", elementOf(Concatenate({B, w}, 1), 7), named("w1")},
            {"a grid", at(ArrayIndex(A, {column({1UL}), Colon(0, 2, 3)}), 0, 1), named("A5")},
            {"an index that is not constant", elementOf(BlockIndex(w, plus(v, Colon(0, 2))), 1),
             ScalarIndex(w, {plus(v, unsignedInt(1))})},
            {"element-wise choice", elementOf(ArrayConditional(lt(w, x), w, y), 1),
             Conditional(lt(named("w1"), x), named("w1"), y)},
            {"an array under ToArray", Join({elementOf(toArray(w), 2), elementOf(toArray(x), 0)}),
             Join({named("w2"), x})},
            {"wrappers", elementOf(atLine(1, Assertion(Der(1, Delay(w, x, w)), {guard})), 0),
             atLine(1, Assertion(Der(1, Delay(named("w0"), x, named("w0"))), {guard}))},
        });
}

TEST_F(ScalarIndexing, LeavesWhatIsNotConstantOrCannotBeTakenApart)
{
    lower.reductionExpansionLimit(2);
    // at(A, 2, 0) stays although its flat offset 2 lies within the six elements of A, so an index
    // has to fit its own dimension. A constant index of signed type stays too. The last two
    // entries would each need three terms, one over the limit of 2.
    for (Expression const& e :
         Expressions{elementOf(w, 3), at(A, 2, 0), at(A, 1, 3), ScalarIndex(w, {}), ScalarIndex(w, {v}),
                     ScalarIndex(w, {integer(1)}), ScalarIndex(w, {Conversion(Time(), Unsigned)}), elementOf(dot(w), 0),
                     elementOf(Accum(accum::Id::Sum, 0, w), 0), elementOf(mtimes(A, B), 0)})
        EXPECT_EQ(lower(e), e);
    EXPECT_EQ(loweringOf(model)(elementOf(uminus(w), 1)), uminus(elementOf(w, 1)));

    EXPECT_THROW(lower(elementOf(x, 0)), vtf::BadGet);
    EXPECT_THROW(lower(elementOf(ArrayIndex(w, {}), 0)), vtf::Positive<std::size_t>::NonPositiveValueFound);
    // An indexer set to an empty function is still called and throws, unlike one that was not set
    // at all, as in the fresh pass above.
    lower.valuePathIndexer({});
    EXPECT_THROW(lower(elementOf(w, 0)), std::bad_function_call);
}

TEST_F(ScalarIndexing, AsksEachElementOnceAndTakesASharedNodeApartOnce)
{
    Asks<std::pair<ValuePath, std::size_t>> asks;
    lower.valuePathIndexer([&](ValuePath const& path, std::size_t index) {
        asks({path, index});
        return ValuePath(vtf::concat(path.text(), index));
    });
    // Each level uses the one below twice, so 100 levels hold 2^100 paths down to the leaf. The
    // test can finish only if a shared node is handled once.
    Levels const levels{[&](Levels::Below const& below) { return plus(times(below(), w), below()); }};
    // Element (0, 0) of a column's transpose times the column is the sum of its squared elements,
    // hence the three terms in lowered.
    auto const squared = [](Expression const& column) { return at(mtimes(transpose(column), column), 0, 0); };
    auto const lowered = [&](std::size_t count) {
        Expressions terms;
        for (std::size_t j = 0; j < 3; ++j) {
            Expression const element = named(vtf::concat("w", j).c_str());
            Levels const elements{[&](Levels::Below const& below) { return plus(times(below(), element), below()); }};
            Expression const term = elements.graph(count, element);
            terms.push_back(times(term, term));
        }
        return plus(terms);
    };
    EXPECT_EQ(lower(squared(levels.graph(100, w))), lowered(100));
    EXPECT_EQ(asks.distinct(), 3U);
    EXPECT_THAT(asks.repeated(), ::testing::IsEmpty());
    EXPECT_EQ(lower(squared(levels.graph(6, w))), lower(squared(levels.tree(6, w))));
}

TEST_F(ScalarIndexing, WalksAChainWhoseLinksEachSelectAnElement)
{
    // A balance summed link by link, and a nest of selections, each link with an element to lower beside its chain.
    Expression chain = elementOf(w, 0);
    Expression expected = named("w0");
    Expression nest = w;
    for (std::size_t link = 0; link < 300; ++link) {
        // On every fourth link the term is the chain itself, so the chain doubles 75 times over
        // the 300 links. lowered is taken before expected changes, which keeps both sides in step.
        Expression const term = link % 4 == 0 ? chain : elementOf(times(w, y), link % 3);
        Expression const lowered = link % 4 == 0 ? expected : times(named(vtf::concat("w", link % 3).c_str()), y);
        chain = link % 2 == 0 ? plus(chain, term) : minus(chain, term);
        expected = link % 2 == 0 ? plus(expected, lowered) : minus(expected, lowered);
        // Link 0 selects element 0 of w and repeats it three times. Later links select from copies
        // of that one value, so w0 comes out whichever index they use.
        nest = Repmat(toArray(elementOf(nest, link % 3)), {3, 1});
    }
    EXPECT_EQ(lower(chain), expected);
    EXPECT_EQ(lower(plus(sin(chain), chain)), plus(sin(expected), expected));
    EXPECT_EQ(lower(elementOf(nest, 1)), named("w0"));
}

TEST_F(ScalarIndexing, TakesLargeAndIllTypedInput)
{
    // Replaces the fixture's pass, so that elements of w stay as elementOf(w, i) below and do not
    // become new paths.
    lower = loweringOf(model);
    // The body is a Repmat, which could be taken apart, yet an element of a call's result is
    // expected to stay as it is.
    Function const spread({p}, Repmat(toArray(p), {2, 1}));
    Expression calls = x;
    for (int i = 0; i < 100; ++i)
        calls = elementOf(Call(spread, {calls}), 1);
    onEightThreads([&] { EXPECT_EQ(lower(calls), calls); });

    EXPECT_EQ(lower(sharedGraph(1000, elementOf(uminus(w), 0), y)), sharedGraph(1000, uminus(elementOf(w, 0)), y));
    EXPECT_EQ(lower(elementOf(sharedGraph(1000, w, y), 2)), sharedGraph(1000, elementOf(w, 2), y));
    EXPECT_EQ(lower(elementOf(longSum(w), 1)), longSum(elementOf(w, 1)));
    onDeepChains(elementOf(w, 0), lower);
    checkSurvivesIllTyped([](Expression const& e, Model const& m) { loweringOf(m)(elementOf(toArray(e), 0)); });
}

TEST(ScalarIndexingLaw, KeepsTypeAndValue)
{
    // Empty index lists are excluded because selecting from ArrayIndex(w, {}) throws, as tested
    // above.
    checkLaw({.emptyIndexLists = false, .dynamicOperators = true}, [](Expression const& e, Model const& model) {
        // Selects every element, so that each rule is met at each position.
        Expressions selections = {e};
        if (Type const type = model.types()(e); type.isArray()) {
            for (std::size_t index = 0; index < numElements(type); ++index)
                selections.push_back(elementOf(e, index));
        }
        return keepsTypeAndValue(Join(selections), model, loweringOf(model));
    });
}

} // namespace
} // namespace kx::core
