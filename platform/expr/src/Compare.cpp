/*
 * Orders two expressions by taking pairs of nodes from an explicit stack, so the depth of a tree
 * costs no recursion. `order` settles a pair by identity, kind or hash where it can and otherwise
 * queues it; `orderNodes` later compares what the two nodes hold, which may queue further pairs.
 * The first difference ends the walk, and an emptied stack means equality.
 */
#include "Attributes.hpp"

#include <boost/unordered/unordered_flat_set.hpp>

namespace kx::core {
namespace {

/// Walks two expressions side by side until they differ, without recursion.
class Comparison {
public:
    std::weak_ordering run(Expression const& a, Expression const& b)
    {
        std::weak_ordering result = order(a, b);
        while (std::is_eq(result) && !pending_.empty()) {
            auto const [left, right] = pending_.back();
            pending_.pop_back();
            result = orderNodes(*left, *right);
        }
        return result;
    }

private:
    /// Settles what kind and hash can settle, and leaves the rest for later.
    std::weak_ordering order(Expression const& a, Expression const& b)
    {
        if (a.identity() == b.identity())
            return std::weak_ordering::equivalent;
        // Only pairs of equal kind get past this, which lets `orderNodes` call `b.get<T>()`
        // without raising `BadGet`.
        if (auto const result = std::pair(a.id(), hash_value(a)) <=> std::pair(b.id(), hash_value(b)); result != 0)
            return result;
        // Small comparisons, which are nearly all, end before it pays to note the pairs that were met.
        constexpr std::size_t smallComparison = 64;
        // The first 64 pairs are queued unrecorded; from the 65th on, a pair already in `met_` is
        // skipped, which keeps shared subtrees from being walked repeatedly. Skipping loses
        // nothing, as the earlier entry either compared equal or is still pending.
        if (++pairCount_ <= smallComparison || met_.emplace(a.identity(), b.identity()).second)
            pending_.emplace_back(&a, &b);
        return std::weak_ordering::equivalent;
    }

    std::weak_ordering orderNodes(Expression const& a, Expression const& b)
    {
        std::weak_ordering const result = a.visit([&]<class T>(T const& node) { return order(node, b.get<T>()); });
        return std::is_eq(result) ? order(operands(a), operands(b)) : result;
    }

    // Nested expressions go to the non-template overload above, which queues them instead of
    // descending.
    template <class T>
    std::weak_ordering order(T const& a, T const& b)
    {
        std::weak_ordering result = std::weak_ordering::equivalent;
        if constexpr (HasAttributes<T>) {
            auto const left = a.attributes();
            auto const right = b.attributes();
            boost::mp11::mp_for_each<boost::mp11::mp_iota<std::tuple_size<decltype(left)>>>([&](auto i) {
                if (std::is_eq(result))
                    result = order(std::get<i>(left), std::get<i>(right));
            });
        } else if constexpr (List<T>) {
            // Sizes go first because the loop tests only `left` for its end and would otherwise
            // run past a shorter `b`.
            result = a.size() <=> b.size();
            for (auto left = a.begin(), right = b.begin(); std::is_eq(result) && left != a.end(); ++left, ++right)
                result = order(*left, *right);
        } else if constexpr (!Bare<T>) {
            result = a <=> b;
        }
        return result;
    }

    vtf::SmallVector<std::pair<Expression const*, Expression const*>, 16> pending_;
    boost::unordered_flat_set<std::pair<void const*, void const*>> met_;
    std::size_t pairCount_ = 0;
};

} // namespace

vtf::Order compare(Expression const& a, Expression const& b)
{
    return vtf::to_order(Comparison().run(a, b));
}

} // namespace kx::core
