#pragma once

#include "common/NodeMemo.hpp"

#include <kx/expr/Expression.hpp>

#include <array>
#include <span>
#include <vector>

namespace kx::core {

/// `function` of each element, called from first to last.
template <class List = Expressions, class Range, class Function>
List mapEach(Range const& elements, Function&& function)
{
    List results;
    results.reserve(elements.size());
    for (auto const& element : elements)
        results.push_back(function(element));
    return results;
}

/// `combine` of the span that holds `function` of each operand, called from first to last. It spares the usual one or
/// two operands a list, whose upkeep would cost more than typing or evaluating a scalar does.
template <class Function, class Combine>
auto combineEach(std::span<Expression const> operands, Function&& function, Combine combine)
{
    using Result = std::invoke_result_t<Function, Expression const&>;
    switch (operands.size()) {
    case 0: return combine(std::span<Result const>());
    case 1: return combine(std::array{function(operands[0])});
    case 2: return combine(std::array{function(operands[0]), function(operands[1])});
    default: return combine(mapEach<std::vector<Result>>(operands, function));
    }
}

inline Expressions toList(std::span<Expression const> elements)
{
    return {elements.begin(), elements.end()};
}

namespace detail {

/// The node `e` over `replacements`, which hold its first `begin` operands if any has changed, and over `rewrite` of
/// each later one.
template <class Rewrite>
Expression mapOperandsFrom(Expression const& e, std::size_t begin, Expressions replacements, Rewrite&& rewrite)
{
    std::span<Expression const> const originals = operands(e);
    // Most nodes come through most passes unchanged, so no list is begun before an operand differs.
    for (std::size_t i = begin; i < originals.size(); ++i) {
        Expression rewritten = rewrite(originals[i]);
        if (replacements.empty() && rewritten.identity() == originals[i].identity())
            continue;
        while (replacements.size() < i)
            replacements.push_back(originals[replacements.size()]);
        replacements.push_back(std::move(rewritten));
    }
    return replacements.empty() ? e : operands(e, std::move(replacements));
}

} // namespace detail

/// The node `e` over `rewrite` of each operand. If none changes it is `e` itself.
template <class Rewrite>
Expression mapOperands(Expression const& e, Rewrite&& rewrite)
{
    return detail::mapOperandsFrom(e, 0, {}, rewrite);
}

/// The same, with the rewrite of the first operand given: where a chain through first operands is rebuilt in a loop.
template <class Rewrite>
Expression mapOperands(Expression const& e, Expression first, Rewrite&& rewrite)
{
    Expressions replacements;
    if (first.identity() != operands(e).front().identity())
        replacements.push_back(std::move(first));
    return detail::mapOperandsFrom(e, 1, std::move(replacements), rewrite);
}

/// The node `e` with `first` in place of its first operand: another array under the same indices, say.
[[gnu::noinline]] inline Expression withFirstOperand(Expression const& e, Expression first)
{
    Expressions replacements = toList(operands(e));
    replacements.front() = std::move(first);
    return operands(e, std::move(replacements));
}

/// One application of a rewriting pass.
///
/// `Derived` names the kinds it changes in `static constexpr KindSet changes`, and has a member
/// `Expression rewriteNode(Expression const&)` that hands every other node to `mapOperands(e, *this)`. A sub-tree
/// without those kinds is not entered, and a shared one is rewritten once.
///
/// Two more facts, where a pass has them, spare it work:
/// - `static constexpr KindSet needs`: a sub-tree without one of these kinds is not changed either.
/// - `static constexpr bool entersEachOperandOnce = true`: each rule enters each operand of its node at most once.
///   Then only a node that something else holds too can be reached again, and no other is remembered.
template <class Derived>
class Rewriter {
public:
    Expression operator()(Expression const& e) { return mayChange(e) ? enter(e) : e; }

protected:
    explicit Rewriter(std::uint64_t smallestRemembered = worthRemembering) : memo_(smallestRemembered) {}

    /// The rewrite of a node is its question 0.
    NodeMemo<Expression>& memo() { return memo_; }

private:
    static bool mayChange(Expression const& e)
    {
        if constexpr (requires { Derived::needs; })
            return e.contains(Derived::changes) && e.contains(Derived::needs);
        else
            return e.contains(Derived::changes);
    }

    [[gnu::noinline]] Expression enter(Expression const& e)
    {
        if constexpr (requires { requires Derived::entersEachOperandOnce; }) {
            if (!e.isShared())
                return vtf::withStackRoom([&] { return static_cast<Derived&>(*this).rewriteNode(e); });
        }
        return memo_(e, [&] { return static_cast<Derived&>(*this).rewriteNode(e); });
    }

    NodeMemo<Expression> memo_;
};

} // namespace kx::core
