/*
 * Checks the variability of expressions, the behaviour of Var as a value, and the size of
 * expressions. Variability is the highest level among the operands that a node looks at, with
 * symbols answered by a hook. Order, equality, text and digest of a Var all rest on its kind, path
 * and level.
 */
#include "support/Testing.hpp"

#include <kx/core/ExpressionSize.hpp>

namespace kx::core {
namespace {

using Variability = Fixture;
using Variables = Fixture;

TEST_F(Variability, IsTheHighestLevelOfTheOperands)
{
    using enum variability::Id;
    ExpressionVariability oracle;
    EXPECT_RAISES(oracle(x), ExpressionVariability::InvalidSymbolId, "found x");
    EXPECT_RAISES(oracle(inner), ExpressionVariability::InvalidSubsystemSymbolId, "found sub/x");

    // A level below Constant: a bare y returns it unchanged, but a node around y starts from
    // Constant, so atLine(1, y) gives Constant.
    constexpr variability::Id negative{-1};
    oracle.symbolVariabilityFcn([&](ValuePath const& path) { return path.text() == "x" ? Discrete : negative; });
    // Some nodes do not look at all they contain. Update gives Event even over the continuous
    // Time, dot(inner) never needs the subsystem hook that raised above, a call counts its
    // arguments but not its body, and an assertion ignores its checks.
    std::pair<Expression, variability::Id> const rows[] = {
        {plus(1.0, Colon(0, 2)), Constant},
        {plus(y, StartTime()), Initial},
        {plus(x, StartTime()), Discrete},
        {Update(Function({p}, p), Time()), Event},
        {Der(1, 1.0), Continuous},
        {dot(inner), Continuous},
        {y, negative},
        {atLine(1, y), Constant},
        {Call(Function({p}, Time()), {1.0}), Constant},
        {Assertion(1.0, {check(Sample(1.0), "unseen")}), Constant},
        {sharedGraph(1000, Time(), 1.0), Continuous},
    };
    for (auto const& [e, expected] : rows)
        EXPECT_EQ(oracle(e), expected) << e;
}

TEST_F(Variability, RemembersOnlyWhatWasAskedAtTheTop)
{
    int asked = 0;
    ExpressionVariability oracle;
    oracle.symbolVariabilityFcn([&](ValuePath const&) { return ++asked, variability::Id::Event; });
    Expression const e = deepChain(100, x);
    EXPECT_EQ(oracle(plus(e, e)), variability::Id::Event);
    EXPECT_EQ(asked, 1);

    oracle.symbolVariabilityFcn([](ValuePath const&) { return variability::Id::Discrete; });
    // The setter leaves remembered answers in place, so the old level comes back. Wrapping the sum
    // in sin forces a new walk, which asks the new hook.
    EXPECT_EQ(oracle(plus(e, e)), variability::Id::Event);
    EXPECT_EQ(oracle(sin(plus(e, e))), variability::Id::Discrete);
    onDeepChains(x, oracle);
}

TEST_F(Variability, AsksEachValueOnceAndWalksASharedNodeOnce)
{
    Asks<ValuePath> asks;
    ExpressionVariability oracle;
    oracle.symbolVariabilityFcn([&](ValuePath const& path) {
        asks(path);
        return path.text() == "x" ? variability::Id::Event : variability::Id::Discrete;
    });
    Levels const levels{[&](Levels::Below const& below) { return plus(times(below(), sin(below())), x); }};
    // Discrete ranks above Event, so the single y at the bottom decides the result although x
    // occurs on each level.
    EXPECT_EQ(oracle(levels.graph(1000, y)), variability::Id::Discrete);
    EXPECT_EQ(asks.distinct(), 2U);
    EXPECT_THAT(asks.repeated(), ::testing::IsEmpty());
}

TEST_F(Variables, AreOrderedByKindThenPathThenLevel)
{
    Var const ascending[] = {Var(), varOf(x), varOf(dot(x, 1)), varOf(dot(x, 2)), varOf(y), varOf(inner)};
    for (Var const& a : ascending) {
        for (Var const& b : ascending) {
            // The array is listed in ascending order, so the addresses of two elements compare as
            // their values should.
            EXPECT_EQ(compare(a, b), vtf::to_order(&a <=> &b)) << a << " and " << b;
            EXPECT_EQ(a == b, &a == &b);
        }
    }
    EXPECT_EQ(id(Var()), Expression());
    EXPECT_EQ(id(ascending[3]), x);
    static_assert(std::same_as<decltype(Var().id()), unsigned long>);
    EXPECT_EQ(Var().id(), 0UL);
    // The member id() tells the kind, 0 for time and 1 here, and not the level, which is 2.
    EXPECT_EQ(ascending[3].id(), 1UL);
    EXPECT_EQ(to_string(Var()), "$time");
    EXPECT_EQ(to_string(ascending[3]), "( x, 2 )");
    EXPECT_EQ(hash_value(Var()), 0xe6546b64U);
}

TEST_F(Variables, AnnotationsCountUntilTheyAreStripped)
{
    Var annotated = GeneralValuePathVar(ValuePath("x", "start"), 0);
    EXPECT_NE(annotated, varOf(x));
    EXPECT_TRUE(equal_ignore_annotation(annotated, varOf(x)));
    // Ignoring the annotation leaves level and kind in force.
    EXPECT_FALSE(equal_ignore_annotation(annotated, varOf(dot(x))));
    EXPECT_FALSE(equal_ignore_annotation(annotated, Var()));

    strip_annotation_inplace(annotated);
    EXPECT_EQ(annotated, varOf(x));
    EXPECT_EQ(hash_value(annotated), hash_value(varOf(x)));
}

TEST_F(Variables, FeedADigestWithBigEndianIntegers)
{
    auto const digest = [](auto const& value) {
        std::string bytes;
        vtf::DigestSink sink = [&](char const* data, unsigned long size) { bytes.append(data, size); };
        incorporate_data(sink, value);
        return bytes;
    };
    std::string const sixZeros(6, '\0');
    EXPECT_EQ(digest(Var()), std::string(8, '\0'));
    // The kind 1 takes 8 bytes, then comes the path, then the level 0x0102 in 8 bytes, high byte
    // first. The zero is appended as a character because a string literal would end at it.
    EXPECT_EQ(digest(varOf(dot(x, 0x0102))), sixZeros + '\0' + '\1' + digest(to_path(x)) + sixZeros + "\1\2");
}

TEST_F(Variables, SizeCountsOccurrencesAndSaturates)
{
    // The tag, the sum and two occurrences of x make 4. In the call below, the function body is
    // not counted.
    EXPECT_EQ(expression_size(atLine(1, plus(x, x))), 4U);
    EXPECT_EQ(expression_size(Call(Function({p}, sin(p)), {x})), 2U);
    // Each level doubles the size and adds 4, beyond what a node can count by itself.
    for (std::size_t levels : {16, 17, 40})
        EXPECT_EQ(expression_size(sharedGraph(levels, x, y)), (std::uint64_t{5} << levels) - 4) << levels;
    // The count must stop at the maximum: wrapping around would give UINT64_MAX - 3 instead.
    EXPECT_EQ(expression_size(sharedGraph(1000, x, y)), UINT64_MAX);
}

} // namespace
} // namespace kx::core
