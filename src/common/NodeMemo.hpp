#pragma once

#include <kx/expr/Expression.hpp>
#include <vtf/Stack.hpp>

#include <boost/unordered/unordered_flat_map.hpp>

#include <cstdint>

namespace kx::core {

/// Remembers, for the length of one application of a pass, what it computed for a node, so that a graph with shared
/// nodes costs its distinct nodes and not its size as a tree.
///
/// A caller may count on a hook being called, or an assert being listed, at each occurrence. A pass reports each such
/// step with `sideEffect()`, and a result that took one is not remembered.
///
/// A recursion through the memo raises `vtf::StackExhausted` rather than overrun the stack.
template <class Result>
class NodeMemo {
public:
    /// Trees below `smallestTree` nodes are cheaper to visit again than to remember.
    explicit NodeMemo(std::uint64_t smallestTree = 64) : smallestTree_(smallestTree) {}

    /// What is remembered for `e`, or else `compute()`. A pass that has several questions for a node numbers them.
    template <class Compute>
    Result operator()(Expression const& e, Compute&& compute, std::size_t question = 0)
    {
        bool const worthIt = e.treeSize() >= smallestTree_;
        if (Result const* known = worthIt ? find(e, question) : nullptr)
            return *known;
        vtf::requireStackRoom();
        std::uint64_t const sideEffectsBefore = sideEffects_;
        Result result = compute();
        if (worthIt && sideEffects_ == sideEffectsBefore)
            remember(e, question, result);
        return result;
    }

    void sideEffect() { ++sideEffects_; }

private:
    struct Key {
        void const* node;
        std::size_t question;

        friend bool operator==(Key, Key) = default;
        friend std::size_t hash_value(Key key)
        {
            return reinterpret_cast<std::size_t>(key.node) ^ (key.question << 40);
        }
    };

    struct Entry {
        Expression node; ///< Held so that no other node can take its address.
        Result result;
    };

    // Out of line to keep the frame of the recursion small.

    [[gnu::noinline]] Result const* find(Expression const& e, std::size_t question) const
    {
        auto const entry = entries_.find({e.identity(), question});
        return entry == entries_.end() ? nullptr : &entry->second.result;
    }

    [[gnu::noinline]] void remember(Expression const& e, std::size_t question, Result const& result)
    {
        entries_.try_emplace({e.identity(), question}, Entry{e, result});
    }

    boost::unordered_flat_map<Key, Entry> entries_;
    std::uint64_t smallestTree_;
    std::uint64_t sideEffects_ = 0;
};

} // namespace kx::core
