/*
 * Compares simplified expressions with the exact trees expected of them. Most tests are tables of
 * rows, each with a name, an input and its result, run through one simplifier that takes its types
 * from the fixture's model. The tests of chains build the same operation twice, as nested links
 * and in a form whose result is known or found link by link, and ask for equal trees. The laws at
 * the end do the same for expressions supplied by `checkLaw`, and also compare type and value.
 */
#include "support/Testing.hpp"

#include <kx/core/SimplifyExpression.hpp>

#include <array>
#include <deque>

namespace kx::core {
namespace {

// The types are needed for more than checking: they decide whether constants fold, whether a
// nested sum is spliced and whether a surviving operand has to be converted.
SimplifyExpression simplifierOf(Model const& model)
{
    SimplifyExpression simplify;
    simplify.expressionType(model.types());
    return simplify;
}

class Simplification : public Fixture {
protected:
    /// A row for an expression that is as simple as it gets.
    static Case stays(char const* name, Expression const& e) { return {name, e, e}; }
    // What remains when a scalar outlives an array operand. Without the repetition, dropping the
    // array would change the size of the result.
    static Expression spread(Expression const& e, ArraySize const& size) { return Repmat(toArray(e), size); }

    SimplifyExpression const simplify = simplifierOf(model);
    // Neither uniform nor spelled out, so the rows show which rules keep this compact form and
    // which have to list the elements.
    Expression const eye = Eye(Real, {2, 2});
};

TEST_F(Simplification, AssociativeOperatorsAreNormalised)
{
    Expression const sumA = Accum(accum::Id::Sum, 0, A);
    // Has the kind of `sumA` and another id, so in the row that sorts by kind and id, the id alone
    // orders these two.
    Expression const maxA = Accum(accum::Id::Max, 0, A);
    expectRewrites(
        simplify,
        {
            {"constants fold to the front", plus(x, 1.0, 2.0), plus(3.0, x)},
            {"uniform arrays stay uniform", plus(1.0, x, UniformArray(2.0, {3, 1})),
             plus(UniformArray(3.0, {3, 1}), x)},
            {"others are spelled out", plus(x, 1.0, eye), plus(array({2, 2}, {2.0, 1.0, 1.0, 2.0}), x)},
            {"nested nodes lose their tags", plus(z, atLine(1, plus(atLine(2, y), x))), plus(x, atLine(2, y), z)},
            {"by kind, then by id", times(y, maxA, sin(x), sumA, exp(x)), times(exp(x), sin(x), sumA, maxA, y)},
            stays("equivalent operands keep their order", plus(sin(y), sin(x), dot(y), dot(x))),
            {"the identity is dropped", plus(w, column({0.0, 0.0, 0.0})), w},
            {"logical identities", logicalAnd(logicalOr(c, logical(false)), logical(true)), c},
            {"nothing left", times(1.0, UniformArray(1.0, {2, 1})), UniformArray(1.0, {2, 1})},
            {"a scalar survivor broadcasts", plus(x, zeros({3, 1})), spread(x, {3, 1})},
            {"to one element", plus(x, zeros({1, 1})), toArray(x)},
            {"to none", plus(x, zeros({0, 2})), spread(x, {0, 2})},
            {"and so do several", plus(x, y, zeros({3, 1})), spread(plus(x, y), {3, 1})},
        });
}

TEST_F(Simplification, OperatorsMeetTheirNeutralsAndAnnihilators)
{
    // A uniform matrix product multiplies by the inner size: 2 * 5 * 3 = 30. With an inner size of
    // 0 the result is 0, although one factor is infinite, because nothing is added up; computing
    // infinity * 1 * 0 would give NaN instead. Zero minus an operand becomes a negation first,
    // which then cancels with one inside.
    expectRewrites(
        simplify,
        {
            {"times zero", times(log(z), atLine(1, 0.0)), 0.0},
            {"an array times zero", times(w, 0.0), column({0.0, 0.0, 0.0})},
            {"times zeros", times(w, zeros({3, 1})), zeros({3, 1})},
            {"and false", logicalAnd(c, logical(false)), logical(false)},
            {"or true", logicalOr(logical(true), lt(w, x)), column({true, true, true})},
            {"right neutrals", Join({divide(x, 1.0), power(x, 1.0), mod(x, 0.0), minus(x, 0.0)}), Join({x, x, x, x})},
            {"that broadcast", divide(x, UniformArray(1.0, {0, 2})), spread(x, {0, 2})},
            stays("no left neutrals", Join({divide(1.0, x), power(1.0, x), mod(0.0, x)})),
            {"zero minus", minus(0.0, uminus(x)), x},
            {"zero minus a constant", minus(0.0, 2.0), -2.0},
            {"identities cancel", minus(eye, eye), zeros({2, 2})},
            {"comparisons", lt(UniformArray(1.0, {2, 1}), 2.0), UniformArray(true, {2, 1})},
            {"uniform matrices", mtimes(UniformArray(2.0, {2, 3}), UniformArray(5.0, {3, 4})),
             UniformArray(30.0, {2, 4})},
            {"with nothing to add", mtimes(UniformArray(infinity, {2, 0}), UniformArray(1.0, {0, 4})), zeros({2, 4})},
        });
}

TEST_F(Simplification, MixedElementTypesKeepTheirPromotion)
{
    // The type of the whole node decides how constants fold. With a real `x`, -1 and an unsigned 3
    // meet as -1.0 + 3.0 = 2.0. In an unsigned sum -1 has no value, so it stays apart while the
    // others fold to 1 + 2 + 3 = 6. A nested sum of a narrower type is computed in that type
    // before it is promoted, and splicing it would add its operands as reals. Arrays without
    // elements convert in any case, since there is no -1 to fail on.
    expectRewrites(
        simplify,
        {
            stays("a narrower sum is not spliced", plus(plus(uminus(v), u), x)),
            {"constants fold in the node's type", times(x, integer(65536), integer(65536)), times(4294967296.0, x)},
            {"even where they could not meet", plus(integer(-1), unsignedInt(3), x), plus(2.0, x)},
            {"but not those that have no value of that type", Conditional(c, u, plus(u, integer(-1), integer(1))),
             Conditional(c, u, plus(integer(-1), integer(1), u))},
            {"which the others leave alone",
             plus(u, Conditional(c, unsignedInt(1), plus(integer(-1), integer(1), unsignedInt(2), unsignedInt(3)))),
             plus(Conditional(c, unsignedInt(1), plus(integer(-1), unsignedInt(6))), u)},
            stays("an integer zero annihilates no real", times(integer(0), x)),
            {"a survivor is converted", Join({plus(n, 0.0), divide(n, 1.0), mod(integer(2), 0.0)}),
             Join({toReal(n), toReal(n), 2.0})},
            {"survivors singly", plus(n, u, 0.0), plus(toReal(n), toReal(u))},
            {"before it is negated", minus(0.0, u), uminus(toReal(u))},
            {"an empty array has no element to convert", Conversion(UniformArray(-1, {0, 2}), Unsigned),
             array<std::uint64_t>({0, 2}, {})},
            {"nor to promote", minus(unsignedInt(1), UniformArray(-1, {0, 2})), array<std::uint64_t>({0, 2}, {})},
            {"nor to fold", plus(unsignedInt(1), unsignedInt(2), UniformArray(-1, {0, 2})), UniformArray(0UL, {0, 2})},
            {"the root of an identity is real", sqrt(Eye(Integer, {2, 2})), eye},
        });
}

TEST_F(Simplification, UnaryOperatorsFoldAndCancel)
{
    expectRewrites(
        simplify,
        {
            {"unary plus", Join({uplus(x), uplus(sin(x)), uplus(Colon(0, 2))}), Join({x, sin(x), Colon(0, 2)})},
            {"involutions", Join({uminus(uminus(x)), logicalNot(logicalNot(c))}), Join({x, c})},
            {"idempotence", Join({floor(sign(x)), round(ceil(x)), abs(abs(x))}), Join({sign(x), ceil(x), abs(x)})},
            stays("and nothing else", Join({uminus(atLine(1, uminus(x))), sign(floor(x)), transpose(transpose(A))})),
            {"an identity", abs(eye), eye},
            {"is transposed by its size", transpose(Eye(Integer, {2, 3})), Eye(Integer, {3, 2})},
            {"or spelled out", uminus(eye), array({2, 2}, {-1.0, 0.0, 0.0, -1.0})},
            {"a uniform array", transpose(uminus(UniformArray(2.0, {2, 3}))), UniformArray(-2.0, {3, 2})},
        });
}

TEST_F(Simplification, ReductionsOfLiteralsFold)
{
    using enum accum::Id;
    // A reduction along dimension 1 takes the 4 elements of a row, so the sum is 4 * 2 = 8 in each
    // of 3 rows; along dimension 0 it would take 3.
    Expression const twos = UniformArray(2.0, {3, 4});
    // Holds no elements, so its NaN must not reach a result: an empty sum is 0 and an empty
    // product 1.
    Expression const nothing = UniformArray(notANumber, {0, 2});
    // The count 4294967297 is 2^32 + 1. Cut to 32 bits it would be 1 and the product 2, whereas so
    // many factors of 2 leave 0 in an integer. `Colon(2, 3, 11)` holds 2, 5 and 8, so its maximum
    // is at index 2. Extrema give positions, and among equal elements the first one, 0. An empty
    // maximum has no value to give and stays as it is.
    expectRewrites(
        simplify,
        {
            {"sum", Accum(Sum, 1, twos), UniformArray(8.0, {3, 1})},
            {"integer product", Accum(Product, 0, UniformArray(-2, {3, 4})), UniformArray(-8, {1, 4})},
            {"of more than 2^32 copies", Accum(Product, 0, UniformArray(2, {4294967297, 1})), UniformArray(0, {1, 1})},
            {"minimum", Accum(Min, 1, twos), UniformArray(2.0, {3, 1})},
            {"beyond the rank", Accum(Sum, 1, Colon(0, 5)), Colon(0, 5)},
            {"a range", Accum(Sum, 0, Colon(0, 5)), column({10UL})},
            {"an empty sum", Accum(Sum, 0, nothing), zeros({1, 2})},
            {"an empty product", Accum(Product, 0, nothing), UniformArray(1.0, {1, 2})},
            stays("other empty reductions", Join({Accum(Max, 0, nothing), Extrema(extrema::Id::Min, 0, nothing),
                                                  Extrema(extrema::Id::Max, 0, Colon(0, 0))})),
            {"the end of a range", Extrema(extrema::Id::Max, 0, Colon(2, 3, 11)), column({2UL})},
            {"across a range", Extrema(extrema::Id::Max, 1, Colon(2, 3, 11)), UniformArray(0UL, {3, 1})},
            {"the first of equals", Extrema(extrema::Id::Max, 1, twos), UniformArray(0UL, {3, 1})},
        });
}

TEST_F(Simplification, StructureFolds)
{
    // The first row holds an index outside `eye` in the branch not taken; simplifying that branch
    // would throw, as the last check of this test shows. Selecting 3 and 0 from the range 5 to 8
    // gives 5 + 3 = 8 and 5. Repetitions multiply by dimension: {1, 1}, {2, 1} and {1, 2} make {2,
    // 2}. Two reshapes merge into one that is kept even if it restores the size of `A`, though a
    // single reshape to that size is dropped.
    expectRewrites(simplify,
                   {
                       {"the other branch is not looked at",
                        Conditional(atLine(1, logical(false)), sin(elementOf(eye, 9)), plus(x, 0.0)), x},
                       stays("only a logical scalar chooses",
                             Join({Conditional(integer(1), x, y), ArrayConditional(column({true}), x, y)})),
                       {"tags leave constants", atLine(1, atLine(2, eye)), eye},
                       {"selections", BlockIndex(Colon(5, 9), array({1, 2}, {3UL, 0UL})), array({1, 2}, {8UL, 5UL})},
                       {"one piece", Concatenate({w}, 1), w},
                       {"one constant piece", Concatenate({zeros({2, 1})}, 1), column({0.0, 0.0})},
                       {"a constant tuple", Extract(Join({1.0, Colon(0, 2)}), 1), column({0UL, 1UL})},
                       stays("another tuple", Extract(Join({x, y}), 1)),
                       {"to an array", Join({toArray(3.0), toArray(eye)}), Join({column({3.0}), toArray(eye)})},
                       {"a reshape to the same size", Join({Reshape(A, {2, 3}), Reshape(eye, {2, 2})}), Join({A, eye})},
                       {"merged reshapes are not tested", Reshape(Reshape(A, {6, 1}), {2, 3}), Reshape(A, {2, 3})},
                       {"a reshaped identity", Reshape(eye, {4, 1}), column({1.0, 0.0, 0.0, 1.0})},
                       {"repetitions", Repmat(Repmat(Repmat(w, {1, 1}), {2, 1}), {1, 2}), Repmat(w, {2, 2})},
                       {"a repeated range", Repmat(Colon(0, 2), {1, 2}), array({2, 2}, {0UL, 1UL, 0UL, 1UL})},
                       {"a retyped identity", Conversion(eye, Logical), Eye(Logical, {2, 2})},
                       {"a range in its own type", Conversion(Colon(0, 2), Unsigned), Colon(0, 2)},
                       stays("nested conversions", toReal(Conversion(x, Integer))),
                   });
    EXPECT_THROW(simplify(Reshape(x, {1, 1})), vtf::BadGet);
    // The identity has 4 elements, so 4 is the first index past its end.
    EXPECT_THROW(simplify(elementOf(eye, 4)), lang::core::IndexError);
}

TEST_F(Simplification, TimeDerivativesOfLeavesReduce)
{
    // Level 0 leaves the operand but makes it real, element by element in a tuple. Levels of
    // nested derivatives add, 2 + 1 = 3 for `x`. Time differs from the start time, which is kept
    // as a symbolic derivative, in having the known derivatives 1 and then 0.
    expectRewrites(
        simplify,
        {
            {"level 0", Der(0, sin(x)), sin(x)},
            {"is real", Join({Der(0, n), Der(0, integer(2))}), Join({toReal(n), 2.0})},
            {"element by element", Join({Der(0, pair), Der(0, Join({x, n})), Der(0, tuple({1.0, 2}))}),
             Join({Join({Extract(pair, 0), toReal(Extract(pair, 1))}), Join({x, toReal(n)}), tuple({1.0, 2.0})})},
            {"unless it is real", Der(0, Join({x, w})), Join({x, w})},
            {"a constant", Der(1, integer(5)), 0.0},
            {"a range", Der(3, Colon(0, 2)), zeros({2, 1})},
            {"a tuple", Der(1, tuple({true, column({1, 2})})), tuple({0.0, column({0.0, 0.0})})},
            {"time", Join({Der(1, Time()), Der(2, Time())}), tuple({1.0, 0.0})},
            {"a value", Der(2, Der(1, x)), dot(x, 3)},
            {"levels add", Der(1, Der(1, StartTime())), Der(2, StartTime())},
            stays("not through a tag, nor in a subsystem", plus(Der(1, atLine(1, x)), Der(2, inner))),
        });
}

TEST_F(Simplification, TakesLargeAndIllTypedInput)
{
    // All eight threads use the one const simplifier, so a call must not leave anything in it that
    // another thread could see half done.
    onEightThreads([&] { EXPECT_EQ(simplify(sharedGraph(1000, plus(x, 0.0), y)), simplify(sharedGraph(1000, x, y))); });
    onDeepChains(x, simplify);
    // Both sums are spliced into the outer one, and since equal operands are not merged, the
    // 100000 of each add up.
    EXPECT_EQ(operands(simplify(plus(longSum(x), longSum(y)))).size(), 200000U);
    checkSurvivesIllTyped([](Expression const& e, Model const& m) { simplifierOf(m)(e); });
}

TEST_F(Simplification, AChainOfAnyLengthIsOneNode)
{
    Expression chain = x;
    for (int i = 0; i < 100000; ++i)
        chain = plus(chain, i % 2 == 0 ? y : sin(x));
    // One operand per link and the `x` at the start.
    EXPECT_EQ(operands(simplify(chain)).size(), 100001U);
}

/// The ways a front end nests a chain: the links so far on the left, on the right, or in the middle of three.
enum class Nesting { Left, Right, Middle };

// Builds one link around the chain so far. `b` is used by `Middle` alone; the other two ways
// ignore it.
Expression nestedLink(op::Id id, Nesting nesting, Expression const& chain, Expression const& a, Expression const& b)
{
    switch (nesting) {
    case Nesting::Left: return makeOp(id, {chain, a});
    case Nesting::Right: return makeOp(id, {a, chain});
    case Nesting::Middle: return makeOp(id, {a, chain, b});
    }
    // Reached only for a value outside the enumeration, as each enumerator returns above.
    return chain;
}

ExpressionType realScalars()
{
    ExpressionType et;
    // Answers for any name, so a test can invent thousands of symbols without declaring them in a
    // model.
    et.symbolTypeFcn([](ValuePath const&) { return scalarOf(Real); });
    return et;
}

TEST(SimplificationOfChains, ALongChainGivesTheTreeOfOneNodeOfItsOperands)
{
    // Constants among the links, whose running fold meets the identity now and then, and operands that the canonical
    // order sorts, or leaves in place.
    constexpr std::size_t links = 30000;
    std::vector<Expression> paths;
    // 7919 has no factor in common with 30000, so the products modulo `links` give each number
    // once, in scrambled order. The names are therefore distinct and the sort has real work to do.
    for (std::size_t i = 0; i < links; ++i)
        paths.push_back(ValuePath("x" + std::to_string(i * 7919 % links)));
    auto const term = [&](op::Id id, std::size_t i) {
        // Taken in turn, the sums run through 1, 0, 0.5, 0 and the products through 2, -2, -1, 1.
        // Each round ends at the identity, where the folded constant disappears and the next one
        // has to start afresh. `Max` uses the second list, of which it keeps the 2.
        std::array<double, 4> const sums = {1.0, -1.0, 0.5, -0.5};
        std::array<double, 4> const products = {2.0, -1.0, 0.5, -1.0};
        double const constant = (id == op::Id::Plus ? sums : products).at(i / 4 % 4);
        switch (i % 4) {
        case 0: return Expression(constant);
        case 1: return sin(paths[i]);
        default: return paths[i];
        }
    };
    SimplifyExpression simplify;
    simplify.expressionType(realScalars());
    for (op::Id const id : {op::Id::Plus, op::Id::Times, op::Id::Max}) {
        for (Nesting const nesting : {Nesting::Left, Nesting::Right, Nesting::Middle}) {
            // The operands in the order in which flattening lists them.
            std::deque<Expression> flat = {term(id, 0)};
            Expression chain = flat.front();
            // Two links are added per step, so the bound on `i + 1` keeps `b` within `paths`; the
            // last index, 29999, has no partner and is left out.
            for (std::size_t i = 1; i + 1 < links; i += 2) {
                Expression const a = term(id, i);
                Expression const b = term(id, i + 1);
                // The outer link takes `a` and `b` in exchanged places. In the middle nesting this
                // gives b, a, chain, b, a, and the insertions into `flat` below must mirror
                // exactly that order.
                chain = nestedLink(id, nesting, nestedLink(id, nesting, chain, a, b), b, a);
                switch (nesting) {
                case Nesting::Left: flat.insert(flat.end(), {a, b}); break;
                case Nesting::Right: flat.insert(flat.begin(), {b, a}); break;
                case Nesting::Middle: flat.insert(flat.begin(), {b, a}), flat.insert(flat.end(), {b, a}); break;
                }
            }
            SCOPED_TRACE(testing::Message() << op::name(id) << " nested " << static_cast<int>(nesting));
            // The right side is a single node with all operands side by side, so nothing needs to
            // be flattened there.
            EXPECT_EQ(simplify(chain), simplify(makeOp(id, Expressions(flat.begin(), flat.end()))));
        }
    }
}

TEST(SimplificationOfChains, LongChainsOfSumsDifferencesAndProductsTakeNoStackForTheirLength)
{
    // f = ((c + a0*exp(x0)) - a1*exp(x1)) + ..., whose links keep their shape and sort only their two operands.
    constexpr std::size_t links = 1000000;
    std::vector<Expression> a;
    Expression const c = ValuePath("c");
    Expression f = c;
    Expression expected = c;
    for (std::size_t i = 0; i < links; ++i) {
        a.push_back(ValuePath("a" + std::to_string(i)));
        Expression const term = times(a[i], exp(ValuePath("x" + std::to_string(i))));
        // The expected order of the factors, as an operator sorts before a plain value. Taking the
        // `exp` out of `term` shares the node instead of building it again.
        Expression const sorted = times(operands(term)[1], a[i]);
        // Sums and differences alternate, so no sum has another sum directly below it and nothing
        // is spliced.
        f = i % 2 == 0 ? plus(f, term) : minus(f, term);
        // At the first link `c` moves behind the product, being a plain value. From then on the
        // left operand is an operator as well and keeps its place.
        expected = i == 0 ? plus(sorted, c) : i % 2 == 0 ? plus(expected, sorted) : minus(expected, sorted);
    }
    SimplifyExpression simplify;
    simplify.expressionType(realScalars());
    EXPECT_EQ(simplify(f), expected);

    // Far deeper than a recursion could go, too.
    Expression product = c;
    std::deque<Expression> factors = {c};
    for (std::size_t i = 0; i < links / 5; ++i) {
        // Links alternate between growing on the right and on the left, so following one side
        // alone would not reach the bottom. `factors` gets each new factor at the same end.
        product = i % 2 == 0 ? times(product, a[i]) : times(a[i], product);
        factors.insert(i % 2 == 0 ? factors.end() : factors.begin(), a[i]);
    }
    EXPECT_EQ(simplify(product), simplify(times(Expressions(factors.begin(), factors.end()))));
}

TEST_F(Simplification, AChainOfMixedLinksGivesTheTreeOfItsLinksOneByOne)
{
    // Each link in a conditional on a constant is simplified on its own: that is the tree to match. The operands
    // widen the element type, bring constants that fold, cancel, or cannot be converted, broadcast, and annihilate.
    auto const wrapped = [](Expression const& e) { return Conditional(logical(true), e, e); };
    struct Chain {
        op::Id id;
        std::vector<Expression> operands;
    };
    // Each list mixes cases that interact: `-1` cannot become unsigned, 2.0 and -2.0 cancel, a
    // uniform array of ones broadcasts before it goes, and zeros, false or true annihilate what
    // came before and meet further operands afterwards.
    Chain const chains[] = {
        {op::Id::Plus, {n, u, 1.0, integer(-2), x, -1.0, plus(n, v), unsignedInt(3), zeros({3, 1}), w, y, 0.0}},
        {op::Id::Plus, {u, v, integer(-1), unsignedInt(1), n, x, zeros({1, 1}), sin(y), 2.0, -2.0}},
        {op::Id::Times, {x, 2.0, n, 0.5, UniformArray(1.0, {3, 1}), y, sin(x), times(u, v), w, 1.0}},
        {op::Id::Times, {y, x, integer(2), w, zeros({3, 1}), z}},
        {op::Id::Max, {n, integer(3), x, y, u, 1.0, w}},
        {op::Id::And, {c, logical(true), lt(x, y), c, logical(false), c}},
        {op::Id::Or, {c, logical(false), lt(w, x), logical(true), c}},
    };
    for (Chain const& chain : chains) {
        for (Nesting const nesting : {Nesting::Left, Nesting::Right, Nesting::Middle}) {
            Expression linked = chain.operands.front();
            Expression oneByOne = linked;
            // Goes round the operands about four times, so that constants reappear after earlier
            // ones were folded or the chain was annihilated.
            for (std::size_t i = 1; i < 4 * chain.operands.size(); ++i) {
                Expression const& a = chain.operands[i % chain.operands.size()];
                Expression const& b = chain.operands[(i + 1) % chain.operands.size()];
                linked = nestedLink(chain.id, nesting, linked, a, b);
                oneByOne = nestedLink(chain.id, nesting, wrapped(oneByOne), a, b);
                // A difference breaks the chain now and then.
                if (i % 7 == 0 && chain.id != op::Id::And && chain.id != op::Id::Or) {
                    linked = minus(linked, a);
                    oneByOne = minus(wrapped(oneByOne), a);
                }
            }
            SCOPED_TRACE(testing::Message() << op::name(chain.id) << " nested " << static_cast<int>(nesting));
            EXPECT_EQ(simplify(linked), simplify(oneByOne));
        }
    }
}

TEST(SimplificationLaw, AChainGivesTheSameTreeAsItsLinksOneByOne)
{
    checkLaw({}, [](Expression const& e, Model const& model) {
        auto const* node = e.getIf<Op>();
        // Takes operators that have a matching reduction, such as sums and products; there is
        // nothing to chain for the others.
        if (!node || !accum::from_base(node->id()))
            return Verdict::skipped();
        // A conditional on a constant goes without a trace, but until then it breaks the chain or hides a literal.
        auto const wrapped = [](Expression const& x) { return Conditional(logical(true), x, 0.0); };
        // The first operand starts the chain and is added again in each round. For `a + b` the
        // first round gives a, a, b and the second makes it b, a, a, a, b.
        Expression chain = node->operands().front();
        Expression broken = chain;
        for (int round = 0; round < 2; ++round) {
            for (Expression const& operand : node->operands()) {
                // The links so far on the left in the first round, on the right in the second.
                chain = round == 0 ? makeOp(node->id(), {chain, wrapped(operand)})
                                   : makeOp(node->id(), {wrapped(operand), chain});
                // Here the chain so far is wrapped as well, so every link is simplified as a node
                // of its own. In `chain` the operands alone are wrapped and the links stay
                // directly nested.
                broken = round == 0 ? makeOp(node->id(), {wrapped(broken), wrapped(operand)})
                                    : makeOp(node->id(), {wrapped(operand), wrapped(broken)});
            }
        }
        SimplifyExpression const simplify = simplifierOf(model);
        // Expressions without numbers or with a singularity are set aside before the trees are
        // compared.
        if (!numbersOf(chain, model) || isSingular(e, model))
            return Verdict::skipped();
        return simplify(chain) == simplify(broken) ? Verdict::held() : Verdict::broken("another tree");
    });
}

TEST(SimplificationLaw, KeepsTypeAndValue)
{
    checkLaw({.dynamicOperators = true}, [](Expression const& e, Model const& model) {
        // A failed conversion is the one exception handled here, and it is excused for singular
        // expressions alone; another exception leaves the lambda.
        try {
            return keepsTypeAndValue(e, model, simplifierOf(model));
        } catch (lang::core::ConversionError const& error) {
            // Constants are folded even in a branch that evaluation does not take.
            return isSingular(e, model) ? Verdict::skipped() : Verdict::broken(error.what());
        }
    });
}

} // namespace
} // namespace kx::core
