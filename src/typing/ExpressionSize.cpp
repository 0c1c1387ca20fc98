/*
 * Gives the number of nodes in an expression seen as a tree, so a shared node counts once for each
 * place it is used. Nodes hold their own size up to a limit; beyond it, an explicit stack and a
 * table of finished nodes do the counting.
 */
#include <kx/core/ExpressionSize.hpp>

#include <boost/unordered/unordered_flat_map.hpp>

#include <limits>
#include <optional>
#include <vector>

namespace kx::core {
namespace {

std::uint64_t saturatingSum(std::uint64_t a, std::uint64_t b)
{
    // An unsigned sum that wraps is smaller than either addend, so the count sticks at the maximum
    // instead.
    return a + b < a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

/// Counts a tree that is too large for its node to know its size: each distinct node once, without recursion.
std::uint64_t countLargeTree(Expression const& root)
{
    boost::unordered_flat_map<void const*, std::uint64_t> counted;
    auto const sizeOf = [&](Expression const& e) -> std::optional<std::uint64_t> {
        if (e.treeSize() < Expression::largestTreeSize)
            return e.treeSize();
        auto const found = counted.find(e.identity());
        return found == counted.end() ? std::nullopt : std::optional(found->second);
    };
    std::vector<Expression const*> pending{&root};
    while (!pending.empty()) {
        Expression const& e = *pending.back();
        // A node can be pending twice, pushed by two parents or by one that holds it twice. The
        // later visit finds it counted and drops it.
        if (sizeOf(e)) {
            pending.pop_back();
            continue;
        }
        // The node itself is the 1: a sum whose two operands are the same tree of 5 nodes has size
        // 1 + 5 + 5 = 11.
        std::uint64_t size = 1;
        bool ready = true;
        for (Expression const& operand : operands(e)) {
            if (std::optional<std::uint64_t> const known = sizeOf(operand)) {
                size = saturatingSum(size, *known);
            } else {
                // The parent stays below its operands on the stack and is summed afresh once they
                // are counted.
                pending.push_back(&operand);
                ready = false;
            }
        }
        if (ready) {
            counted.emplace(e.identity(), size);
            pending.pop_back();
        }
    }
    return *sizeOf(root);
}

} // namespace

std::uint64_t expression_size(Expression const& e)
{
    return e.treeSize() < Expression::largestTreeSize ? e.treeSize() : countLargeTree(e);
}

} // namespace kx::core
