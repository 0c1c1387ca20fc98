/*
 * Tests the search for selected subexpressions with their origins, and the collection of the
 * values that an expression uses. One fixture gives both searches the same propagator, which looks
 * a value up in a table of definitions, logs its name and can be told to throw. The tests fill
 * that table, run a search and compare the source lines or paths found; the log then shows which
 * definitions were followed, and in which order. Both searches keep what they learnt between
 * calls, so the order of the checks within a test matters.
 */
#include "support/Testing.hpp"

#include <kx/core/FindExpressions.hpp>
#include <kx/core/UsedValues.hpp>

#include <map>
#include <sstream>

namespace kx::core {
namespace {

using ::testing::ElementsAre;

/// Both searches, following one table of definitions. `FindExpressions` looks for square roots.
class Search : public Fixture {
protected:
    Search()
    {
        // The name is logged before its definition is searched, so the log is in the order of the
        // visits. The throw comes after that search: when `x` fails, the values its definition
        // uses have already been followed. The lambda holds the fixture's address, so a copy of a
        // search writes to the same log.
        auto const follow = [this](auto& search, auto const& path, auto& entry) {
            std::string const name(path);
            followed.push_back(name);
            if (definitions.contains(name))
                search(definitions.at(name), entry);
            if (name == failing)
                throw std::runtime_error("no definition");
        };
        find.selector([](Expression const& e) { return e.id() == Kind::Op && e.get<Op>().id() == op::Id::Sqrt; });
        find.propagator(follow);
        used.propagator(follow);
    }

    /// The lines of the origins found; 0 for none.
    std::vector<unsigned> linesIn(Expression const& e)
    {
        OriginSet origins;
        find(e, origins);
        return linesOf(origins);
    }

    static std::vector<unsigned> linesOf(OriginSet const& origins)
    {
        std::vector<unsigned> lines;
        for (auto const& origin : origins)
            lines.push_back(origin ? origin->range.beginLine : 0);
        return lines;
    }

    static ValuePathSet paths(Expressions const& nodes)
    {
        ValuePathSet set;
        for (Expression const& node : nodes)
            set.insert(to_path(node));
        return set;
    }

    std::map<std::string, Expression> definitions;
    std::vector<std::string> followed;
    std::string failing;
    FindExpressions find;
    UsedValues used;
};

TEST_F(Search, AsksOfEachNodeOnceAndWalksASharedNodeOncePerOrigin)
{
    Asks<Expression> selected;
    find.selector([&](Expression const& e) {
        selected(e);
        return e.id() == Kind::Op && e.get<Op>().id() == op::Id::Sqrt;
    });
    find.recursor([](FindExpressions& search, Expression const& e, OriginSet& out) {
        FindExpressions::defaultRecursor()(search, e, out);
    });
    Asks<Expression> walked;
    used.recursor([&](UsedValues& collect, Expression const& e, ValuePathSet& out) {
        walked(e);
        UsedValues::defaultRecursor()(collect, e, out);
    });
    definitions["x"] = plus(sqrt(y), atLine(3, sqrt(dot(z))));
    // Each level is met under the origin of the one above and under line 1.
    Levels const levels{[&](Levels::Below const& below) { return plus(atLine(1, below()), sin(below())); }};

    // A link uses the level below twice, so 100 levels hold 2^100 paths to the bottom. A walk that
    // did not recognise shared nodes would not end.
    EXPECT_THAT(linesIn(levels.graph(100, x)), ElementsAre(0, 1, 3));
    EXPECT_THAT(selected.repeated(), ::testing::IsEmpty());
    EXPECT_EQ(used(levels.graph(100, plus(x, k))), paths({x, y, z, k}));
    EXPECT_THAT(walked.repeated(), ::testing::IsEmpty());
    // The first two names come from `find`, which does not follow `z` under its `dot`; the other
    // four come from `used`, which does.
    EXPECT_THAT(followed, ElementsAre("x", "y", "x", "y", "z", "k"));

    Expression const inTag = atLine(2, Tag(y, TagData::unchecked()));
    EXPECT_EQ(linesIn(levels.graph(6, plus(x, inTag))), linesIn(levels.tree(6, plus(x, inTag))));
    EXPECT_EQ(used(levels.graph(6, inTag)), used(levels.tree(6, inTag)));
}

TEST_F(Search, TheInnermostOriginTagWins)
{
    EXPECT_THAT(linesIn(plus(sqrt(1.0), atLine(1, sin(atLine(2, Tag(sqrt(1.0), Origins{line(3)})))))),
                ElementsAre(0, 2));
    find.selector([](Expression const& e) { return e.id() == Kind::Tag; });
    EXPECT_THAT(linesIn(atLine(1, atLine(2, 1.0))), ElementsAre(0, 1));

    OriginSet kept = {line(9)};
    FindExpressions()(sqrt(x), kept);
    EXPECT_EQ(kept.size(), 1U);
}

TEST_F(Search, ADefinitionIsSearchedOnceAndAttributedToEachUse)
{
    definitions = {{"x", plus(sqrt(y), atLine(5, sqrt(y)))}, {"sub/x", sqrt(y)}};
    EXPECT_THAT(linesIn(plus(atLine(1, x), atLine(2, x))), ElementsAre(1, 2, 5));
    EXPECT_THAT(linesIn(x), ElementsAre(0, 5));
    // Neither a derivative nor a value of a subsystem is followed here, although `x` and `sub/x`
    // both have definitions with roots.
    EXPECT_THAT(linesIn(plus(dot(x), inner)), ElementsAre());
    EXPECT_THAT(followed, ElementsAre("x", "y"));
}

TEST_F(Search, UsedValuesFollowDefinitionsOnceAndPassTheSelector)
{
    EXPECT_EQ(UsedValues::topLevelValues(plus(x, x, dot(y), inner, Call(Function({p}, p), {1.0}))),
              paths({x, y, inner}));

    definitions = {{"x", plus(y, inner)}, {"sub/x", dot(z)}};
    // The selector decides what is reported, not what is followed: `sub/x` is missing from both
    // answers, yet the `z` of its definition is there.
    used.selector([&](GeneralValuePath const& path) { return path != to_path(inner); });
    EXPECT_EQ(used(plus(x, dot(x))), paths({x, y, z}));
    EXPECT_EQ(used(inner), paths({z}));
    EXPECT_THAT(followed, ElementsAre("x", "y", "sub/x", "z"));

    // Returning without a call of the default recursor prunes the subtree, here the `n` under
    // `Last`.
    used.recursor([](UsedValues& self, Expression const& e, ValuePathSet& out) {
        if (e.id() != Kind::Last)
            UsedValues::defaultRecursor()(self, e, out);
    });
    EXPECT_EQ(used(sin(plus(k, Last(n)))), paths({k}));
}

TEST_F(Search, CyclicDefinitionsEnd)
{
    definitions = {{"x", plus(sqrt(k), n, u, v, c, w, A, B, atLine(1, x), y)}, {"y", atLine(2, sqrt(x))}};
    EXPECT_THAT(linesIn(x), ElementsAre(0, 1, 2));
    EXPECT_EQ(used(x), paths({x, y, k, n, u, v, c, w, A, B}));
}

TEST_F(Search, ACallAfterAFailedOneGivesTheFullAnswer)
{
    definitions = {{"x", atLine(1, plus(y, sqrt(z)))}, {"y", atLine(2, sqrt(k))}};
    failing = "y";
    EXPECT_THROW(linesIn(atLine(7, x)), std::runtime_error);
    EXPECT_THROW(used(x), std::runtime_error);
    failing.clear();
    EXPECT_THAT(linesIn(sqrt(x)), ElementsAre(0, 1, 2));
    EXPECT_EQ(used(x), paths({x, y, z, k}));

    used.selector({});
    EXPECT_THROW(used(n), boost::bad_function_call);
    used.selector(UsedValues::defaultSelector());
    EXPECT_EQ(used(n), paths({n}));
}

TEST_F(Search, WalksAChainAsTheRecursorWouldAskingTheSameInTheSameOrder)
{
    definitions = {{"x", plus(sqrt(y), atLine(4, sqrt(z)))}, {"y", minus(x, atLine(5, sqrt(k)))}, {"z", sqrt(n)}};
    Expression const shared = atLine(2, sqrt(x));
    Expression chain = plus(shared, y);
    for (unsigned link = 0; link < 40; ++link) {
        Expression const term = link % 7 == 0 ? shared : link % 5 == 0 ? atLine(3, sqrt(dot(z))) : sin(u);
        chain = link % 2 == 0 ? minus(chain, term) : plus(chain, term);
        if (link % 9 == 0)
            chain = sin(atLine(link, chain));
    }
    Expression const nested = sin(sin(atLine(6, sin(sin(plus(shared, x))))));

    // The loop of the default recursor and a recursor that calls it at each node must meet the same nodes.
    auto const searched = [&](Expression const& e, bool ownRecursor) {
        std::vector<std::string> asked;
        // Copied before `find` itself has run in this test, so each run starts with nothing kept
        // and follows the definitions anew.
        FindExpressions search = find;
        search.selector([&](Expression const& node) {
            std::ostringstream os;
            os << node;
            asked.push_back(os.str());
            return node.id() == Kind::Op && node.get<Op>().id() == op::Id::Sqrt;
        });
        if (ownRecursor) {
            search.recursor([](FindExpressions& self, Expression const& node, OriginSet& out) {
                FindExpressions::defaultRecursor()(self, node, out);
            });
        }
        OriginSet origins;
        search(e, origins);
        // Searching again adds to `asked`, so both variants must also agree on what a second call
        // still asks.
        search(e, origins);
        return std::pair(asked, linesOf(origins));
    };
    auto const collected = [&](Expression const& e, bool ownRecursor) {
        std::vector<std::string> walked;
        UsedValues collect = used;
        collect.selector([&](GeneralValuePath const& path) {
            walked.emplace_back(to_expression(path).get<ValuePath>().text());
            return true;
        });
        if (ownRecursor) {
            collect.recursor([](UsedValues& self, Expression const& node, ValuePathSet& out) {
                UsedValues::defaultRecursor()(self, node, out);
            });
        }
        ValuePathSet const paths = collect(e);
        return std::pair(walked, paths);
    };
    for (Expression const& e : {chain, nested}) {
        followed.clear();
        auto const byLoop = searched(e, false);
        std::vector<std::string> const followedByLoop = followed;
        followed.clear();
        EXPECT_EQ(byLoop, searched(e, true));
        EXPECT_EQ(followedByLoop, followed);
        EXPECT_EQ(collected(e, false), collected(e, true));
    }
    EXPECT_THAT(linesIn(chain), ElementsAre(0, 2, 3, 4, 5));
    EXPECT_EQ(used(chain), paths({x, y, z, k, n, u}));
}

TEST_F(Search, AnErrorDeepInAChainLeavesNoOriginBehind)
{
    definitions = {{"x", sqrt(y)}};
    failing = "x";
    Expression chain = atLine(1, x);
    for (unsigned link = 2; link < 30; ++link)
        chain = link % 3 == 0 ? sin(atLine(link, chain)) : plus(chain, sqrt(1.0));
    EXPECT_THROW(linesIn(atLine(40, chain)), std::runtime_error);
    EXPECT_THROW(used(chain), std::runtime_error);
    // The origins in effect where it failed are gone, and x is followed anew, but not y, whose entry is whole.
    failing.clear();
    EXPECT_THAT(linesIn(sqrt(1.0)), ElementsAre(0));
    EXPECT_THAT(linesIn(atLine(7, x)), ElementsAre(7));
    EXPECT_THAT(followed, ElementsAre("x", "y", "x", "y", "x"));
}

TEST_F(Search, TakesLargeAndIllTypedInput)
{
    // The comma runs the search for origins for its effect and returns the values used.
    auto const both = [&](Expression const& e) { return linesIn(e), used(e); };
    onDeepChains(x, both);
    EXPECT_EQ(both(longSum(x)), paths({x}));
    EXPECT_EQ(used(sharedGraph(1000, x, y)), paths({x, y}));
    checkSurvivesIllTyped([&](Expression const& e, Model const&) { both(e); });
}

} // namespace
} // namespace kx::core
