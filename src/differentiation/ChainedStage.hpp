#pragma once

#include "common/Chains.hpp"
#include "common/Traversal.hpp"

#include <boost/container/small_vector.hpp>

#include <span>

namespace kx::core {

/// The operand through which the derivative of nested functions goes on: d sin(sin(x)) is cos(sin(x)) * (cos(x) * 1).
struct LastOperand {
    Expression const& operator()(Expression const& e) const { return operands(e).back(); }
};

/// A stage of the clean-up that walks a chain through last operands in a loop once its recursion is deep, with the
/// trees, errors and type questions of the recursion that it stands for.
///
/// `Derived` has, besides the `changes` and the other facts of a `Rewriter`:
/// - `bool isLink(Expression const& e)`: whether its call operator would apply `rule` to `e`;
/// - `void beforeOperands(Expression const& e)`: what `rule` asks of `e` before it visits an operand;
/// - `bool stopsAfter(Expression const& e, Expression const& rewritten)`: whether `rule` visits no operand of `e`
///   after one that it rewrote to `rewritten`;
/// - `Expression rule(Expression const& e, Visit&& visit)`: the rewrite of `e`, which rewrites the operands that it
///   visits, each at most once and in their order, by `visit`.
///
/// A link of a walk is held by the node above alone: a shared node ends the walk, and goes through the memo.
template <class Derived>
class ChainedStage : public Rewriter<Derived> {
public:
    Expression rewriteNode(Expression const& e)
    {
        if (nested_ >= nestingBeforeWalks) [[unlikely]] {
            std::span<Expression const> const links = operands(e);
            if (links.size() > 1 && goesOn(links.back()))
                return walk(e);
        }
        Nested const nested(nested_);
        return derived().rule(e, derived());
    }

protected:
    ChainedStage() = default;

private:
    /// How deep the recursion goes before it looks for chains to walk. Trees of ordinary depth never get there, and
    /// spare the look; the stack of a thread holds this many rules.
    static constexpr std::size_t nestingBeforeWalks = 4096;

    /// Counts a rule under way.
    class Nested {
    public:
        explicit Nested(std::size_t& count) : count_(count) { ++count_; }
        Nested(Nested const&) = delete;
        Nested& operator=(Nested const&) = delete;
        ~Nested() { --count_; }

    private:
        std::size_t& count_;
    };

    Derived& derived() { return static_cast<Derived&>(*this); }

    bool isWalked(Expression const& e) { return !e.isShared() && derived().isLink(e); }

    /// Whether `operand`, a last one, is a link whose own last operand is one too.
    bool goesOn(Expression const& operand) { return isWalked(operand) && isWalked(LastOperand{}(operand)); }

    /// The rewrite of `top`, whose last operand goes on.
    [[gnu::noinline]] Expression walk(Expression const& top)
    {
        // A link's rule visits its other operands before the last, and so on the way down: here are their rewrites,
        // link after link from the top.
        boost::container::small_vector<Expression, 4> before;
        // Hands the rule of `node` the rewrites that it has already: those of `before` from `first` on, and `below`
        // for its last operand.
        auto const handing = [](Expression const& node, Expression const* first, Expression const* below) {
            std::span<Expression const> const links = operands(node);
            return [links, first, below](Expression const& operand) -> Expression {
                auto const at = static_cast<std::size_t>(&operand - links.data());
                return at + 1 == links.size() ? *below : first[at];
            };
        };
        auto const drop = [&before](std::size_t first) {
            while (before.size() > first)
                before.pop_back();
        };
        auto const ends = [&](Expression const& node, bool isTop) -> std::optional<Expression> {
            if (!isTop && !isWalked(node))
                return derived()(node);
            derived().beforeOperands(node);
            std::span<Expression const> const links = operands(node);
            std::size_t const first = before.size();
            for (Expression const& operand : links.first(links.size() - 1)) {
                before.push_back(derived()(operand));
                if (derived().stopsAfter(node, before.back())) {
                    Expression result = derived().rule(node, handing(node, before.data() + first, nullptr));
                    drop(first);
                    return result;
                }
            }
            return std::nullopt;
        };
        auto const link = [&](Expression const& node, Expression const& below) {
            std::size_t const first = before.size() - (operands(node).size() - 1);
            Expression result = derived().rule(node, handing(node, before.data() + first, &below));
            drop(first);
            return result;
        };
        Nested const nested(nested_);
        return walkChain(top, ends, link, LastOperand{});
    }

    std::size_t nested_ = 0;
};

} // namespace kx::core
