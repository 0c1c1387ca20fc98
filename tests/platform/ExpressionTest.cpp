/*
 * Checks the expression tree from its smallest promises to its behaviour under load. The first
 * tests compare, rebuild, search and refuse small expressions made from the fixture's values. The
 * middle ones build chains and shared graphs so large that a recursive or path-by-path walk would
 * fail, then pass nodes between threads and watch the memory of the process. The last ones check
 * how failed asserts, warnings and messages are worded.
 */
#include "support/Testing.hpp"

#include <kx/expr/AssertMessages.hpp>
#include <vtf/Text.hpp>
#include <vtf/Warning.hpp>

#include <unistd.h>

#include <array>
#include <fstream>
#include <thread>
#include <vector>

namespace kx::core {
namespace {

using Trees = Fixture;

TEST_F(Trees, EqualityOrderAndHashCoverEveryPayload)
{
    // Built twice, so that no two nodes are one.
    auto const distinct = [&] {
        Expression const a = ValuePath("a");
        Function const f({p}, p);
        Assert const holds = check(c, "holds");
        return Expressions{Expression(),
                           tuple({}),
                           a,
                           ValuePath("a", "note"),
                           ValuePath("a{note}"),
                           1.0,
                           integer(1),
                           notANumber,
                           Colon(0, 2),
                           Colon(0, 2, 2),
                           Eye(Real, {2, 2}),
                           Eye(Integer, {2, 2}),
                           zeros({2, 2}),
                           zeros({4, 1}),
                           plus(a, y),
                           plus(y, a),
                           times(a, y),
                           plus(a, y, y),
                           Accum(accum::Id::Sum, 0, a),
                           Accum(accum::Id::Sum, 1, a),
                           Extrema(extrema::Id::Min, 0, a),
                           Conditional(c, a, y),
                           ArrayConditional(c, a, y),
                           Extract(a, 0),
                           Extract(a, 1),
                           Join({a}),
                           Join({Join({a})}),
                           Call(f, {a}),
                           Call(Function({q}, p), {a}),
                           Call(Function({p}, sin(p)), {a}),
                           Call(Function({p}, p, {1.0}), {a}),
                           NamedCall(FunctionName("f"), {a}),
                           NamedCall(FunctionName("g.f"), {a}),
                           Reshape(a, {2, 1}),
                           Repmat(a, {2, 1}),
                           Assertion(a, {}),
                           Assertion(a, {holds}),
                           Assertion(a, {check(c, "other")}),
                           Assertion(a, {holds.withPred(y)}),
                           Assertion(a, {check(c, "holds", AssertType::Warning)}),
                           Assertion(a, {Assert(c, holds.type(), holds.id(), holds.msg(), {"flag"})}),
                           atLine(1, a),
                           atLine(2, a),
                           Tag(a, Origins{line(1)}),
                           Tag(a, TagData::unchecked()),
                           Der(1, a),
                           Der(2, a),
                           Integ(a),
                           Integ(a, y),
                           Delay(a, y, a),
                           Delay(a, y, a, y),
                           TransferFunction(p, f, f),
                           TransferFunction(q, f, f),
                           Edge(a),
                           Last(a),
                           InitialEvent(),
                           Update(f, a),
                           Sample(1.0),
                           Sample(notANumber),
                           SubsystemValuePath(p, q),
                           StartTime(),
                           Time(),
                           dot(a, 1),
                           dot(a, 2)};
    };
    // Each call makes its own `a`, `f` and `holds`, so equality has to look into the nodes rather
    // than rest on shared identity.
    Expressions const left = distinct();
    Expressions const right = distinct();
    for (std::size_t i = 0; i < left.size(); ++i) {
        // This holds for the entries with notANumber too, which must equal themselves although a
        // NaN compared as a double does not. Otherwise an expression that holds one could never be
        // found again by value.
        EXPECT_EQ(left[i], right[i]);
        EXPECT_EQ(compare(left[i], right[i]), vtf::Order::Equal) << left[i];
        EXPECT_EQ(hash_value(left[i]), hash_value(right[i])) << left[i];
        // Only j < i is visited, as the comparison below asks for both directions at once.
        for (std::size_t j = 0; j < i; ++j) {
            EXPECT_NE(left[i], right[j]);
            // Two unequal expressions must get different answers when swapped. Equal both ways
            // would contradict the inequality above, and Less both ways would break any sorted
            // container.
            EXPECT_NE(compare(left[i], right[j]), compare(right[j], left[i])) << left[i] << " and " << right[j];
        }
    }
}

TEST_F(Trees, RebuildingKeepsWhatIsNoOperandAndSharesWhatIsUnchanged)
{
    Expression const delay = Delay(x, y, z, k);
    EXPECT_TRUE(std::ranges::equal(operands(delay), Expressions{x, y, z, k}));
    // Rebuilding from unchanged operands must hand back the very same node, not an equal copy.
    // Passes that change nothing then keep the sharing in a graph.
    EXPECT_EQ(operands(delay, {x, y, z, k}).identity(), delay.identity());
    // The asserts are no operands, so a list of one replaces only x, and the check on c is carried
    // over. The dimension 2 of the concatenation below is kept in the same way.
    EXPECT_EQ(operands(Assertion(x, {check(c, "holds")}), {y}), Assertion(y, {check(c, "holds")}));
    EXPECT_EQ(operands(Concatenate({A, A}, 2), {B, B}), Concatenate({B, B}, 2));
    // The number of new operands must match exactly: four for this delay, none for x, which is a
    // leaf.
    EXPECT_RAISES(operands(delay, {x}), lang::core::InvalidExpressionsN, "expected 4 operand(s), found 1");
    EXPECT_RAISES(operands(x, {x}), lang::core::InvalidExpressionsN, "expected 0 operand(s), found 1");
    EXPECT_RAISES(x.get<Join>(), vtf::BadGet, "expected lang::core::tmpl::Join<kx::core::Expression>");
}

TEST_F(Trees, ANodeKnowsWhatLiesBelowIt)
{
    // One kind out of the set is enough: there is a tag here but no constant, and the answer is
    // still true.
    EXPECT_TRUE(sin(atLine(1, x)).contains({Kind::Tag, Kind::Constant}));
    EXPECT_FALSE(sin(x).contains({Kind::Constant, Kind::UniformArray}));
    // Only an operator that takes any number of operands is alone with one.
    EXPECT_TRUE(sin(atLine(1, plus(x))).contains(loneOperandOps));
    // The lone operand may sit anywhere below the root, here in the divisor.
    EXPECT_TRUE(divide(y, max(x)).contains(loneOperandOps));
    // logicalNot has one operand as well, but it can take no other number, so it does not count.
    EXPECT_FALSE(plus(x, logicalNot(c)).contains(loneOperandOps));
    EXPECT_FALSE(uminus(x).contains(loneOperandOps | KindSet{Kind::Constant}));

    // A zero of any element type, of either sign, or filling an array, but not one element of an array constant.
    for (Expression const& zero : {Expression(-0.0), integer(0), Expression(Constant(0UL)), logical(false),
                                   Expression(UniformArray(0.0, {2, 1}))})
        EXPECT_TRUE(atLine(1, zero).contains(zeroLiterals)) << zero;
    for (Expression const& other :
         {Expression(1.0), Expression(std::nan("")), Expression(column({0.0})), Expression(UniformArray(true, {2, 1}))})
        EXPECT_FALSE(atLine(1, other).contains(zeroLiterals)) << other;
}

TEST_F(Trees, ConstructorsRefuseWhatNoPassCouldHandle)
{
    // Errors are raised while the node is built, so an expression that exists has passed these
    // checks.
    EXPECT_RAISES(Op(op::Id::Sin, {x, y}), lang::core::InvalidOpArity, "expected 1 operand(s) for sin, found 2");
    EXPECT_RAISES(plus(Expressions()), lang::core::InvalidExpressions1, "at least one operand");
    EXPECT_RAISES(Join(Expressions()), lang::core::InvalidExpressions1, "at least one operand");
    // The ids here are cast from integers that name no enumerator. They must raise instead of
    // ending up in a node.
    EXPECT_RAISES(Op(op::Id{42}, {x}), std::logic_error, "bad visit");
    EXPECT_RAISES(Accum(accum::Id{6}, 0, A), std::logic_error, "bad visit");
    EXPECT_RAISES(Conversion(x, type::Id{4}), std::logic_error, "bad visit");
    // The step is the middle argument, 0 here; a range with that step would never reach its end.
    EXPECT_RAISES(Colon(0, 0, 3), lang::core::SizeError, "a step of at least 1");
    EXPECT_RAISES(Eye(Real, {2, 2, 2}), lang::core::SizeError, "a matrix");
    EXPECT_RAISES(check(c, "", AssertType{2}), std::invalid_argument, "found 2");
    // A function takes no more entries in its last list than it has parameters: {1.0} is accepted
    // for {p} in the first test, two entries are not.
    EXPECT_RAISES(Function({p}, p, {1.0, 1.0}), lang::core::InvalidExpressionsN, "found 2");
    // An empty part between dots is refused, while "g.f" is a good name.
    EXPECT_RAISES(FunctionName("a..b"), std::invalid_argument, "found 'a..b'");
}

TEST_F(Trees, DepthCostsNoStack)
{
    // The chains are compared and then freed at the end of the statement. Both must go down
    // without one stack frame for each level, or a million levels would exhaust the stack.
    EXPECT_EQ(deepChain(1000000, x), deepChain(1000000, x));

    // The same through what is no operand.
    auto const nestedAsserts = [&] {
        // Each round puts the previous expression into the predicate of a new assert, while the
        // operand stays c. A walk that is iterative over operands alone would still recurse here.
        Expression e = c;
        for (int i = 0; i < 100000; ++i)
            e = Assertion(c, {check(e, "")});
        return e;
    };
    EXPECT_TRUE(nestedAsserts() == nestedAsserts());
}

TEST_F(Trees, SharedGraphsCompareByTheirDistinctNodes)
{
    // With two uses of each level by the next, 1000 levels have 2^1000 paths, so a comparison must
    // remember the pairs of nodes it has met.
    EXPECT_EQ(sharedGraph(1000, x, y), sharedGraph(1000, x, y));
    // Only the x at the bottom differs, so the unequal case has to get all the way down as well.
    EXPECT_NE(sharedGraph(1000, x, y), sharedGraph(1000, z, y));
}

TEST_F(Trees, NodesMayBeFreedOnAnotherThreadAndOutliveTheThreadThatMadeThem)
{
    // Every thread's chains hold the same shared nodes, whose counts all threads change at once.
    Expression const shared = sharedGraph(100, x, y);
    // The seed sets the constants: chain(0) adds 0 to 1999 and chain(1) adds 1 to 2000, so chains
    // that were mixed up compare unequal.
    auto const chain = [&](int seed) {
        Expression e = shared;
        for (int i = 0; i < 2000; ++i)
            e = Op(op::Id::Plus, {e, static_cast<double>(seed + i)});
        return e;
    };
    constexpr int threadCount = 4;
    // Sized before any thread starts. Each thread then writes only its own element, which needs no
    // lock.
    std::vector<Expression> made(threadCount);
    {
        // The threads join at the end of this block, so `made` is complete before anything reads
        // it.
        std::vector<std::jthread> makers;
        for (int t = 0; t < threadCount; ++t)
            makers.emplace_back([&, t] { made[t] = chain(t); });
    }
    // The makers have ended. Each thread frees another's chain, then builds into the memory that it freed.
    std::array<bool, threadCount> intact{};
    std::vector<Expression> rebuilt(threadCount);
    {
        std::vector<std::jthread> freers;
        for (int t = 0; t < threadCount; ++t)
            freers.emplace_back([&, t] {
                // The shift by one is a permutation: threads 0 to 3 take the chains 1, 2, 3 and 0,
                // so no two touch the same element.
                int const other = (t + 1) % threadCount;
                // The exchange leaves an empty expression behind, so `theirs` is the last holder
                // of the chain and its nodes are freed on this thread.
                Expression theirs = std::exchange(made[other], Expression());
                // Elements of an array of bool are separate objects and may be written at once; a
                // vector<bool> packs them into shared words, which would be a data race.
                intact[t] = theirs == chain(other);
                // Must come before the rebuild. Otherwise the old chain would live until the
                // lambda returns and its memory could not be used again.
                theirs = Expression();
                // The seeds 4 to 7 differ from the makers' 0 to 3, so stale contents in reused
                // memory would show.
                rebuilt[t] = chain(t + threadCount);
            });
    }
    // Compared only after the freeing threads have ended, so the rebuilt nodes have outlived their
    // makers too.
    for (int t = 0; t < threadCount; ++t) {
        EXPECT_TRUE(intact[t]) << "thread " << t;
        EXPECT_EQ(rebuilt[t], chain(t + threadCount)) << "thread " << t;
    }
}

/// The memory that the process holds, in bytes.
std::size_t residentBytes()
{
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0;
    std::size_t resident = 0;
    // The first field is the total size of the program and the second the resident part, both in
    // pages.
    statm >> pages >> resident;
    // With pages of 4096 bytes, 1000 resident pages give 4,096,000 bytes.
    return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

TEST_F(Trees, MemoryThatOneThreadFreesServesAnotherThatBuilds)
{
    // A front end builds, a solver frees: 16 rounds of 100,000 nodes would take 100 MB if freed nodes stayed put.
    auto const build = [&] {
        Expression e = x;
        for (int i = 0; i < 100000; ++i)
            e = Op(op::Id::Plus, {e, y});
        return e;
    };
    // Taken before the first round, so that the limit of 32 MiB bounds the growth over all rounds
    // together.
    std::size_t const before = residentBytes();
    for (int round = 0; round < 16; ++round) {
        Expression built;
        // Joined at once, so building and freeing never overlap and each happens on a fresh
        // thread. Memory kept for the freeing thread alone would pile up round after round.
        std::jthread([&] { built = build(); }).join();
        std::jthread([&] { built = Expression(); }).join();
    }
// The sanitizers keep memory of their own: freed memory waits in quarantine, and each thread has its state.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    EXPECT_LT(residentBytes(), before + (std::size_t{32} << 20));
#else
    // Keeps `before` used where the comparison is compiled out.
    static_cast<void>(before);
#endif
}

TEST_F(Trees, FailedAssertsAreWordedWithTheirOriginsOutermostFirst)
{
    // Names every note alike, with a letter outside ASCII, so the UTF-16 name must come out as
    // UTF-8 in the message.
    NoteMapper const notes = [](unsigned) { return QuotedString(u"mödel"); };
    Assert const failed = check(atLine(1, Tag(Tag(c, Origins{line(2), line(3)}), TagData::unchecked())), "too hot");
    EXPECT_EQ(top_origin(failed.pred()).value(), line(1));
    // Only tags on top of the expression count; this one lies below the sine.
    EXPECT_FALSE(origin_stack(sin(atLine(1, x))));

    // The first assert gives the error its text and id, and the next one becomes a cause.
    vtf::MessageException const error = make_asserts_exception(notes, {failed, check(c, "too cold")});
    EXPECT_STREQ(error.clone()->what(), "too hot\n  at mödel:1:1\n  at mödel:2:1\n  at mödel:3:1");
    EXPECT_EQ(error.id(), failed.id());
    EXPECT_STREQ(error.cause(0).what(), "too cold");

    // With an empty second argument there is no name for the note, so the text falls back to its
    // number, as in "note 0:7:1".
    auto const [id, text] = assert_warning_message(check(atLine(7, c), "warm"), {});
    ::testing::internal::CaptureStderr();
    vtf::Warning::get().issuePreformattedWarning(id, text);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "warning: warm (at note 0:7:1) [test:warm]\n");
}

TEST(Messages, AreWordedFromTheCatalogueOrElseListed)
{
    // The key is found in the catalogue, and "real" fills the gap in its text.
    EXPECT_EQ(vtf::Message({{"real"}, "veltra:common:lang:core:check", "LogicalTypeRequired"}).text(),
              "Expected a logical value, found one of type real.");
    // No text exists for this key, so the id and the arguments are listed. The second argument is
    // a surrogate pair in UTF-16 and must come out as one character.
    EXPECT_EQ(vtf::Message({{7, u"\U0001F600"}, "mine", "Key"}).text(), "mine:Key 7 \U0001F600");
    // The byte 0xFF occurs in no valid UTF-8, so it becomes the replacement character instead of
    // raising.
    EXPECT_EQ(vtf::to_utf16("a\xff"), u"a\uFFFD");
}

} // namespace
} // namespace kx::core
