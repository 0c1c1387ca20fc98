/*
 * Runs passes over tables of rewrites, on several threads and over deep chains, and reports
 * failures through GoogleTest. An exception from a pass fails only its own row or chain, and the
 * loop goes on to the next. The deep chains grow in loops that wrap the expression made so far, so
 * building them needs no recursion here.
 */
#include "support/Testing.hpp"

#include <vtf/Text.hpp>

#include <latch>
#include <thread>

namespace kx::core {

void expectRewrites(std::function<Expression(Expression const&)> const& pass, std::initializer_list<Case> cases)
{
    for (Case const& row : cases) {
        SCOPED_TRACE(vtf::concat(row.name, ": ", row.input));
        EXPECT_NO_THROW(EXPECT_EQ(pass(row.input), row.expected));
    }
}

Assert check(Expression predicate, std::string const& text, AssertType type)
{
    return {std::move(predicate), type, vtf::MessageId("test:" + text), vtf::to_utf16(text)};
}

void onEightThreads(std::function<void()> const& work)
{
    constexpr int count = 8;
    // Declared before the threads, so it outlives them: each jthread joins in its destructor, and
    // the function returns once all calls of `work` have ended.
    std::latch start(count);
    std::vector<std::jthread> threads;
    for (int i = 0; i < count; ++i) {
        threads.emplace_back([&] {
            start.arrive_and_wait();
            work();
        });
    }
}

void onDeepChains(Expression const& x, std::function<void(Expression const&)> const& pass)
{
#ifdef NDEBUG
    constexpr std::size_t depth = 10000;
#else
    constexpr std::size_t depth = 200;
#endif
    ValuePath const p("p");
    Function const halve({p}, times(0.5, p), {0.5});
    Function const wrap({p}, Join({p}), {Join({1.0})});

    struct Chain {
        char const* name;
        std::size_t nodesPerLink;
        std::function<Expression(Expression const&)> link;
    };
    Chain const chains[] = {
        {"functions", 1, [](Expression const& e) { return sin(e); }},
        {"differences", 1, [](Expression const& e) { return minus(1.0, e); }},
        {"quotients", 1, [](Expression const& e) { return divide(e, 1.001); }},
        {"products and sums", 2, [](Expression const& e) { return plus(times(0.5, e), 1.0); }},
        {"maxima", 2, [](Expression const& e) { return max(uminus(e), 1.0); }},
        {"tags", 1, [](Expression const& e) { return atLine(1, e); }},
        {"conditionals", 1, [](Expression const& e) { return Conditional(lt(Time(), 1.0), e, 1.0); }},
        {"calls", 1, [&](Expression const& e) { return Call(halve, {e}); }},
        {"tuples", 2, [&](Expression const& e) { return Extract(Call(wrap, {e}), 0); }},
        {"arrays", 5,
         [&](Expression const& e) {
             // Keeps the value of `e`: the 2-by-2 array has `e` twice in its first row and zeros
             // in its second, so each column sums to `e` + 0.
             Expression const grown = Concatenate({Repmat(toArray(e), {1, 2}), zeros({1, 2})}, 0);
             return elementOf(Accum(accum::Id::Sum, 0, grown), 1);
         }},
    };
    for (Chain const& chain : chains) {
        SCOPED_TRACE(chain.name);
        Expression e = x;
        // `depth` counts nodes, not links: 10000 / 5 gives 2000 links of arrays.
        for (std::size_t links = depth / chain.nodesPerLink; links > 0; --links)
            e = chain.link(e);
        EXPECT_NO_THROW(pass(e));
    }
}

Expression Levels::graph(std::size_t levels, Expression const& bottom) const
{
    Expression e = bottom;
    // The lambda reads `e` by reference, so `level` must ask for the level below during the call
    // and not keep the function.
    for (std::size_t below = 0; below < levels; ++below)
        e = level([&] { return e; });
    return e;
}

Expression Levels::tree(std::size_t levels, Expression const& bottom) const
{
    // Each ask builds the level below afresh: with two asks a level, 3 levels reach `bottom` 8
    // times.
    return levels == 0 ? bottom : level([&] { return tree(levels - 1, bottom); });
}

Expression longSum(Expression const& x)
{
    Expressions terms;
    // The factors run from 2 to 100001, so no term is `x` times 0 or 1.
    for (int i = 0; i < 100000; ++i)
        terms.push_back(times(2.0 + i, x));
    return plus(std::move(terms));
}

} // namespace kx::core
