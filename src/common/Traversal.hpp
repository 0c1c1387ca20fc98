#pragma once

#include "common/NodeMemo.hpp"

#include <kx/expr/Expression.hpp>

#include <span>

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

inline Expressions toList(std::span<Expression const> elements)
{
    return {elements.begin(), elements.end()};
}

/// The node `e` over `rewrite` of each operand. If none changes it is `e` itself.
template <class Rewrite>
Expression mapOperands(Expression const& e, Rewrite&& rewrite)
{
    if (operands(e).empty())
        return e;
    return operands(e, mapEach(operands(e), rewrite));
}

/// The node `e` with `first` in place of its first operand: another array under the same indices, say.
inline Expression withFirstOperand(Expression const& e, Expression first)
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
template <class Derived>
class Rewriter {
public:
    Expression operator()(Expression const& e)
    {
        if (!e.contains(Derived::changes))
            return e;
        return memo_(e, [&] { return static_cast<Derived&>(*this).rewriteNode(e); });
    }

protected:
    /// The rewrite of a node is its question 0.
    NodeMemo<Expression>& memo() { return memo_; }

private:
    NodeMemo<Expression> memo_;
};

} // namespace kx::core
