/*
 * Checks the split of an expression into a known offset, a part linear in the unknowns, and a
 * remainder. Two predicates on names decide what is known and what is unknown, and y is neither,
 * so it lands in the remainder. Tables of cases fix the exact shape of the parts, recording
 * predicates fix how often and in which order nodes are asked about, and two laws check the
 * meaning of the parts against values of a model.
 */
#include "common/Shapes.hpp"
#include "support/Testing.hpp"

#include <kx/core/ExtractAffineTerm.hpp>
#include <kx/core/UsedValues.hpp>
#include <lang/core/Arithmetic.hpp>
#include <vtf/Text.hpp>

namespace kx::core {
namespace {

using Output = ExtractAffineTerm::Output;

/// The unknowns are the values whose name begins with x or w. What uses neither them nor y is known.
bool isUnknown(Expression const& e)
{
    // Anything but a value path gives null here and is not unknown in itself, even if it contains
    // unknowns.
    auto const* path = e.getIf<ValuePath>();
    return path && (path->text().front() == 'x' || path->text().front() == 'w');
}

bool isKnown(Expression const& e)
{
    // An expression that uses no values, such as a constant, is known, since none_of holds for an
    // empty range.
    return std::ranges::none_of(UsedValues::topLevelValues(e), [](GeneralValuePath const& path) {
        return isUnknown(to_expression(path)) || std::string(path).front() == 'y';
    });
}

class Affine : public Fixture {
protected:
    // Packs the three parts into one expression, so that a single comparison covers them all and a
    // failure prints them together.
    static Expression parts(Expression const& offset, Expression const& linear, Expression const& remainder)
    {
        return Join({offset, linear, remainder});
    }

    // Stands for a part that the split did not return.
    Expression const absent;
    // Not const, as one test installs hooks on it.
    ExtractAffineTerm extract{et, isKnown, isUnknown};
    // Reads `extract` through `this` at each call, so hooks that a test installs later take effect
    // here too.
    std::function<Expression(Expression const&)> const split = [this](Expression const& e) {
        auto const [offset, linear, remainder] = extract(e);
        return parts(offset.value_or(absent), linear.value_or(absent), remainder.value_or(absent));
    };
};

TEST_F(Affine, SplitsByTheStructure)
{
    // Repeats a scalar to 3x1, the size of w. A scalar part must be written this way once its
    // sibling is an array, or its type would differ from the whole.
    auto const spread = [](Expression const& e) { return Repmat(toArray(e), {3, 1}); };
    // For cases in which nothing can be split off: the whole expression is the remainder.
    auto const rest = [&](char const* name, Expression const& e) { return Case{name, e, parts(absent, absent, e)}; };
    // Takes the place of w in the offset of a concatenation. In the linear part it is B whose
    // place is filled with zeros.
    Expression const zero = column({0.0, 0.0, 0.0});
    // An unsigned value that counts as unknown, because its name begins with x. Its arithmetic
    // wraps, so it may be negated only after its conversion to real, and a difference taken before
    // the conversion stays in one piece.
    Expression const count = model.declare("xn", 1UL);
    // In the case of one carrier, k * (z + x + y) gives the offset k * z, the linear part k * x
    // and the remainder k * y. With two factors that are not known, or an unknown divisor,
    // condition or index, the result is not linear and stays whole.
    expectRewrites(
        split,
        {
            {"a sum", plus(k, x, sin(x), z), parts(plus(k, z), x, sin(x))},
            {"scalar parts are repeated", plus(k, w), parts(spread(k), w, absent)},
            {"a difference", minus(w, minus(k, x)), parts(uminus(spread(k)), minus(w, uminus(x)), absent)},
            {"one carrier", times(k, plus(z, x, y)), parts(times(k, z), times(k, x), times(k, y))},
            {"matrices keep their sides", mtimes(A, w), parts(absent, mtimes(A, w), absent)},
            {"a quotient", divide(plus(x, k), z), parts(divide(k, z), divide(x, z), absent)},
            {"gaps are filled", Concatenate({B, w}, 1),
             parts(Concatenate({B, zero}, 1), Concatenate({make_constant(et(B)), w}, 1), absent)},
            {"from the first branch", ArrayConditional(lt(spread(k), z), k, w),
             parts(ArrayConditional(lt(spread(k), z), k, 0.0), ArrayConditional(lt(spread(k), z), 0.0, w), absent)},
            {"a selection", atLine(1, ScalarIndex(w, {v})), parts(absent, atLine(1, ScalarIndex(w, {v})), absent)},
            {"a sum along a dimension", Accum(accum::Id::Sum, 0, w),
             parts(absent, Accum(accum::Id::Sum, 0, w), absent)},
            rest("two carriers", times(x, x)),
            rest("an unknown divisor", divide(k, x)),
            rest("an unknown condition", Conditional(lt(x, k), x, k)),
            rest("an unknown index", ScalarIndex(A, {count})),
            rest("no linear part at all", plus(y, uminus(y))),
            {"a narrower operand is one leaf", plus(x, minus(u, count)), parts(absent, x, toReal(minus(u, count)))},
            {"converted before it is negated", minus(k, count), parts(k, uminus(toReal(count)), absent)},
        });
}

TEST_F(Affine, HooksReplaceLeavesAndSelections)
{
    // Splits y into the offset k and the linear part x, and returns nothing for other leaves. So 2
    // * y becomes 2 * k and 2 * x.
    extract.defaultExtractor([&](Expression const& e) {
        return boost::make_optional(e == y, Output{k, x, boost::none});
    });
    // Replaces element 0 of w by z, which is known and becomes the offset. For other selections it
    // returns a selection again, which is not taken up: element 1 of w stays as it is.
    extract.scalarIndexExtractor([&](Expression const& e) { return e == elementOf(w, 0) ? z : elementOf(A, 0); });
    expectRewrites(split, {
                              {"a leaf", times(2.0, y), parts(times(2.0, k), times(2.0, x), absent)},
                              {"a selection", elementOf(w, 0), parts(z, absent, absent)},
                              {"not by another selection", elementOf(w, 1), parts(absent, elementOf(w, 1), absent)},
                          });
    EXPECT_FALSE(extract(boost::optional<Expression>()).offset);
    // x satisfies both predicates here and ends up in the offset, so being known takes precedence.
    EXPECT_TRUE(ExtractAffineTerm(et, isUnknown, isUnknown)(x).offset);
    // Empty predicates are accepted by the constructor and raise only when a node is asked about.
    EXPECT_THROW(ExtractAffineTerm(et, {}, {})(x), boost::bad_function_call);
}

TEST_F(Affine, AsksOfEachNodeOnceAndSplitsASharedNodeOnce)
{
    Asks<Expression> askedIfKnown;
    Asks<Expression> askedIfUnknown;
    // Wraps a predicate so that each question is recorded before it is answered. The record is
    // held by reference and must outlive the extractor.
    auto const counting = [](Asks<Expression>& asks, auto const& predicate) {
        return [&asks, predicate](Expression const& e) {
            asks(e);
            return predicate(e);
        };
    };
    ExtractAffineTerm const counted(et, counting(askedIfKnown, isKnown), counting(askedIfUnknown, isUnknown));
    // Each part goes through the levels as the whole does.
    Levels const levels{[&](Levels::Below const& below) { return minus(times(k, below()), divide(below(), k)); }};
    auto const splitOf = [&](Expression const& e) {
        auto const [offset, linear, remainder] = counted(e);
        return parts(offset.value_or(absent), linear.value_or(absent), remainder.value_or(absent));
    };
    Expression const bottom = plus(x, y, k);

    // The bottom splits into k, x and y, and each part must come out with the sharing of the
    // whole, or it could not be built at all.
    EXPECT_EQ(splitOf(levels.graph(100, bottom)),
              parts(levels.graph(100, k), levels.graph(100, x), levels.graph(100, y)));
    // Must be checked before the splits below, which ask about the same nodes anew.
    EXPECT_THAT(askedIfKnown.repeated(), ::testing::IsEmpty());
    EXPECT_THAT(askedIfUnknown.repeated(), ::testing::IsEmpty());
    // Six levels are few enough to write out as a tree, with 2^6 = 64 copies of the bottom.
    // Sharing must not change the result.
    EXPECT_EQ(splitOf(levels.graph(6, bottom)), splitOf(levels.tree(6, bottom)));
}

TEST_F(Affine, AsksAboutNodesInTheOrderOfTheRules)
{
    // Every node that a predicate or a hook is asked about, once for each run of asks about it.
    std::vector<Expression> asked;
    // Several questions in a row about one node, by either predicate or a hook, leave one entry.
    // The tables below thus fix the order of the nodes and not which predicate comes first.
    auto const noting = [&](auto const& answer) {
        return [&asked, answer](Expression const& e) {
            if (asked.empty() || asked.back() != e)
                asked.push_back(e);
            return answer(e);
        };
    };
    ExtractAffineTerm noted(et, noting(isKnown), noting(isUnknown));
    // Returns no split, so leaves are treated as if there were no hook, but the question is
    // recorded.
    noted.defaultExtractor(noting([](Expression const&) { return boost::optional<Output>(); }));
    // Returns the selection itself, which replaces nothing, so the indices and the array are still
    // visited.
    noted.scalarIndexExtractor(noting([](Expression const& e) { return e; }));
    Expression const count = model.declare("xn", 1UL);
    Expression const spread = Repmat(toArray(k), {3, 1});
    struct Order {
        char const* name;
        Expression e;
        std::vector<Expression> asked;
    };
    // The order shows where the work stops. In x * y * (k * x) neither x nor y is known, so the
    // third factor is never looked at. An unknown divisor, condition or index likewise ends the
    // questions at once.
    Order const orders[] = {
        {"factors first to last, into the last", times(k, times(z, x)), {k, z, x}},
        {"and into the first", times(times(x, z), k), {x, z, k}},
        {"none after a second carrier", times(x, y, times(k, x)), {x, y}},
        {"terms first to last", plus(k, minus(z, plus(x, y))), {k, z, x, y}},
        {"a narrower term whole", plus(x, minus(u, count)), {x, minus(u, count)}},
        {"the divisor first", divide(plus(x, k), z), {z, x, k}},
        {"an unknown divisor alone", divide(plus(x, k), x), {x}},
        {"the condition first", Conditional(lt(k, z), plus(x, k), z), {lt(k, z), x, k, z}},
        {"an unknown condition alone", Conditional(lt(x, k), x, k), {lt(x, k)}},
        {"the hook, the indices, the array",
         ScalarIndex(plus(spread, w), {v}),
         {ScalarIndex(plus(spread, w), {v}), v, k, w}},
        {"no array after an unknown index",
         ScalarIndex(plus(spread, w), {count}),
         {ScalarIndex(plus(spread, w), {count}), count}},
        {"operands first to last", Concatenate({x, uminus(k), atLine(1, z)}, 0), {x, k, z}},
    };
    for (Order const& order : orders) {
        SCOPED_TRACE(order.name);
        // Without this the entries of earlier rows would remain, and the x that begins the second
        // row would merge with the x that ended the first.
        asked.clear();
        noted(order.e);
        EXPECT_EQ(asked, order.asked);
    }
}

TEST_F(Affine, TakesLargeAndIllTypedInput)
{
    // All threads use the one extractor of the fixture, so calling it must not change any state in
    // it.
    onEightThreads([&] { EXPECT_EQ(split(plus(times(k, w), z)), split(plus(times(k, w), z))); });
    onDeepChains(x, split);
    // A sum of unknowns alone stays as it was written, as the linear part.
    EXPECT_EQ(split(longSum(x)), parts(absent, longSum(x), absent));
    // The parts are dropped: what matters is that the split copes with expressions whose types do
    // not fit.
    checkSurvivesIllTyped([](Expression const& e, Model const& m) {
        ExpressionType const types = m.types();
        ExtractAffineTerm(types, isKnown, isUnknown)(e);
    });
}

TEST(AffineLaw, ThePartsAddUpToTheWhole)
{
    checkLaw({.dynamicOperators = true}, [](Expression const& e, Model const& model) {
        ExpressionType const et = model.types();
        // Tuples and logical values cannot be added, so the law says nothing about them.
        if (et(e).isTuple() || ground_type(et(e)) == Logical)
            return Verdict::skipped();
        auto const [offset, linear, remainder] = ExtractAffineTerm(et, isKnown, isUnknown)(e);
        Expressions present;
        for (auto const& part : {offset, linear, remainder}) {
            // Each part must have the type of the whole, so a scalar offset next to an array is an
            // error even if the sum would come out right.
            if (part && et(*part) != et(e))
                return Verdict::broken(vtf::concat("found the type ", et(*part), " for ", *part));
            if (part)
                present.push_back(*part);
        }
        // The value alone would not show an unknown that slipped into the offset, because the sum
        // would still be right.
        if (offset && !isKnown(*offset))
            return Verdict::broken(vtf::concat("the offset is ", *offset));
        // Adds up the parts that are present. plus refuses an empty list, so a split has to return
        // at least one part.
        return keepsTypeAndValue(e, model, [&](Expression const&) { return plus(present); });
    });
}

TEST(AffineLaw, TheLinearPartDoublesWithTheUnknowns)
{
    // Compares the linear part at doubled unknowns with twice its value at the original ones. A
    // constant that slipped in would show: k + x with k = 1 and x = 3 gives 7 when x is doubled,
    // but 8 when the sum is.
    checkLaw({.tupleValues = false, .realRoot = true}, [](Expression const& e, Model const& model) {
        ExpressionType const et = model.types();
        // Left empty for an expression that is not real, which skips the case at the end.
        auto const linear = isReal(et(e)) ? ExtractAffineTerm(et, isKnown, isUnknown)(e).linear : boost::none;
        Model doubled = model;
        // Integer arithmetic wraps, so an integer from 2^30 up in size has no double of its type.
        ValuePathSet wrapped;
        for (GeneralValuePath const& path : model.paths()) {
            Var const v = GeneralValuePathVar(path, 0);
            // Known values keep their value, since the linear part may use them as factors.
            // Logical unknowns have no double.
            if (!isUnknown(id(v)) || ground_type(et(id(v))) == Logical)
                continue;
            // Adds the value to itself in its own type, so that the doubled model keeps the types
            // of the original.
            Constant const twice = apply(op::Id::Plus, model.value(v), model.value(v));
            // The product with 2.0 is computed in real and does not wrap. For a 32-bit integer of
            // 2^30 it is 2147483648, which the integer sum cannot reach.
            if (convert(Real, twice) != apply(op::Id::Times, 2.0, model.value(v)))
                wrapped.insert(path);
            doubled.value(v, twice);
        }
        // A wrapped value matters only if the linear part uses it; otherwise the case still
        // counts.
        if (linear && std::ranges::any_of(UsedValues::topLevelValues(*linear),
                                          [&](GeneralValuePath const& path) { return wrapped.contains(path); }))
            return Verdict::skipped();
        // Evaluates the linear part in the doubled model. Where this gives no numbers, there is
        // nothing to compare and the case is skipped.
        auto const expected = linear ? numbersOf(*linear, doubled) : std::nullopt;
        return expected ? agree(e, model, *expected, times(2.0, *linear)) : Verdict::skipped();
    });
}

} // namespace
} // namespace kx::core
