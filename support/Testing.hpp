#pragma once

#include "support/Laws.hpp"
#include "support/Model.hpp"
#include "support/Terse.hpp"
#include "support/Workloads.hpp"

#include <boost/unordered_map.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <vector>

namespace kx::core {

using enum type::Id;
using ::testing::HasSubstr;

inline constexpr double infinity = std::numeric_limits<double>::infinity();
inline constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();

/// The values that the tables are written over.
class Fixture : public ::testing::Test {
protected:
    Model model;
    Expression const x = model.declare("x", 2.0);
    Expression const y = model.declare("y", 0.5);
    Expression const z = model.declare("z", -3.0);
    Expression const k = model.declare("k", 4.0, variability::Id::Constant);
    Expression const n = model.declare("n", -2);
    Expression const u = model.declare("u", 3UL);
    Expression const v = model.declare("v", 1UL);
    Expression const c = model.declare("c", true);
    Expression const w = model.declare("w", column({1.0, 4.0, 9.0}));
    Expression const A = model.declare("A", array({2, 3}, {1.0, 2.0, 6.0, 4.0, 5.0, 3.0}));
    Expression const B = model.declare("B", array({3, 2}, {1.5, -1.0, 2.0, 0.5, 3.0, -2.0}));
    Expression const none = model.declare("none", array<double>({0, 2}, {}));
    Expression const pair = model.declare("pair", tuple({1.0, 2}));
    Expression const inner = model.declare(SubsystemValuePath(ValuePath("sub"), ValuePath("x")), 7.0);
    /// For the parameters of functions.
    ValuePath const p{"p"};
    ValuePath const q{"q"};
    ExpressionType const et = model.types();
};

/// One row of a table of rewrites.
struct Case {
    char const* name;
    Expression input;
    Expression expected;
};

void expectRewrites(std::function<Expression(Expression const&)> const& pass, std::initializer_list<Case> cases);

/// An assert whose identifier is "test:" and its text.
Assert check(Expression predicate, std::string const& text, AssertType type = AssertType::Error);

/// Runs `work` on eight threads at once.
void onEightThreads(std::function<void()> const& work);

/// Applies `pass` to one chain of each of several kinds over the real scalar `x`. They are 10,000 nodes deep,
/// or much less under a sanitizer, whose frames are larger.
void onDeepChains(Expression const& x, std::function<void(Expression const&)> const& pass);

/// The sum of 100,000 operands over `x`, no two alike.
Expression longSum(Expression const& x);

/// Levels that each use the level below several times, which `level` asks for through the function that it is given.
struct Levels {
    using Below = std::function<Expression()>;

    /// Every use of a level is the one node: a few nodes a level, but exponential as a tree.
    Expression graph(std::size_t levels, Expression const& bottom) const;
    /// The same value, with a node of its own for each use.
    Expression tree(std::size_t levels, Expression const& bottom) const;

    std::function<Expression(Below const&)> level;
};

/// Counts what a hook is asked, argument by argument.
template <class Argument>
class Asks {
public:
    void operator()(Argument const& argument) { ++counts_[argument]; }

    std::size_t distinct() const { return counts_.size(); }

    /// The arguments asked more than once.
    std::vector<Argument> repeated() const
    {
        std::vector<Argument> found;
        for (auto const& [argument, count] : counts_) {
            if (count > 1)
                found.push_back(argument);
        }
        return found;
    }

private:
    boost::unordered_map<Argument, int> counts_;
};

#define EXPECT_RAISES(expression, Error, text)                                                                         \
    EXPECT_THAT([&] { return expression; }, ::testing::ThrowsMessage<Error>(HasSubstr(text)))

} // namespace kx::core
