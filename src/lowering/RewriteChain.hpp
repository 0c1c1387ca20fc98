#pragma once

#include "common/Chains.hpp"
#include "common/Traversal.hpp"

#include <optional>

namespace kx::core {
namespace detail {

/// Whether `node` is a link whose rewrite is not known yet.
template <class Pass, class IsLink>
bool continuesChain(NodeMemo<Expression>& memo, Expression const& node, IsLink const& isLink)
{
    if (operands(node).empty() || !node.contains(Pass::changes) || !isLink(node))
        return false;
    return !memo.isWorthRemembering(node) || !memo.find(node);
}

// Out of line, to keep the frame of the recursion small.
template <class Pass, class IsLink, class Finish, class SideEffects>
[[gnu::noinline]] Expression rewriteAlongChain(Pass& pass, NodeMemo<Expression>& memo, Expression const& e,
                                               IsLink const& isLink, Finish const& finish,
                                               SideEffects const& sideEffects)
{
    auto const before = sideEffects();
    return walkChain(
        e,
        [&](Expression const& node, bool isTop) -> std::optional<Expression> {
            if (!isTop && !continuesChain<Pass>(memo, node, isLink))
                return pass(node);
            return std::nullopt;
        },
        [&](Expression const& node, Expression below) {
            Expression rewritten = finish(node, mapOperands(node, std::move(below), pass));
            if (&node != &e && sideEffects() == before && memo.isWorthRemembering(node))
                memo.remember(node, rewritten);
            return rewritten;
        });
}

} // namespace detail

/// A node finished as it is rebuilt.
struct AsRebuilt {
    Expression operator()(Expression const& /*node*/, Expression rebuilt) const { return rebuilt; }
};

/// For a pass that reports nothing.
struct NoSideEffects {
    int operator()() const { return 0; }
};

/// The rewrite of `e` by the rewriting pass `pass`, whose rule for `e` rewrites its operands, first to last, and then
/// gives `finish(e, rebuilt)` of the node over them. `isLink(node)` tells the nodes of such a rule.
///
/// Where the first operand is such a node too and has something to change, the two are links of a chain through first
/// operands, such as a balance summed in a loop or a nest of functions. The chain is walked down in a loop and rebuilt
/// back up, in the order of the recursion that it stands for, and a link is remembered in `memo` as the recursion would
/// have remembered it: unless `sideEffects()`, the count of the steps that the pass reports, grew in its sub-tree.
template <class Pass, class IsLink, class Finish, class SideEffects>
Expression rewriteLink(Pass& pass, NodeMemo<Expression>& memo, Expression const& e, IsLink const& isLink,
                       Finish const& finish, SideEffects const& sideEffects)
{
    if (operands(e).empty() || !detail::continuesChain<Pass>(memo, operands(e).front(), isLink))
        return finish(e, mapOperands(e, pass));
    return detail::rewriteAlongChain(pass, memo, e, isLink, finish, sideEffects);
}

} // namespace kx::core
