#pragma once

#include <kx/expr/Expression.hpp>
#include <vtf/Stack.hpp>

#include <boost/unordered/unordered_flat_map.hpp>

#include <cstdint>

namespace kx::core {

/// A tree of fewer nodes is cheaper to visit again than to remember.
inline constexpr std::uint64_t worthRemembering = 64;

/// Remembers, for the length of one application of a pass, what it computed for a node, so that a graph with shared
/// nodes costs its distinct nodes and not its size as a tree.
///
/// A hook that answers a question is asked once for each distinct argument (`HookAnswers`), which is no side effect. A
/// caller may count on a warning being reported, or an assert being listed, at each occurrence: a pass reports each
/// such step with `sideEffect()`, and a result that took one is not remembered.
///
/// A recursion through the memo goes on in a fresh segment of stack where the thread's own runs out.
template <class Result>
class NodeMemo {
public:
    /// Trees below `smallestTree` nodes are not remembered.
    explicit NodeMemo(std::uint64_t smallestTree = worthRemembering) : smallestTree_(smallestTree) {}

    /// What is remembered for `e`, or else `compute()`. A pass that has several questions for a node numbers them.
    template <class Compute>
    Result operator()(Expression const& e, Compute&& compute, std::size_t question = 0)
    {
        bool const worthIt = isWorthRemembering(e);
        if (Result const* known = worthIt ? find(e, question) : nullptr)
            return *known;
        std::uint64_t const sideEffectsBefore = sideEffects_;
        Result result = vtf::withStackRoom(compute);
        if (worthIt && sideEffects_ == sideEffectsBefore)
            remember(e, result, question);
        return result;
    }

    void sideEffect() { ++sideEffects_; }
    /// How many steps were reported so far: a result is remembered only where none was taken while it was computed.
    std::uint64_t sideEffects() const { return sideEffects_; }

    /// Whether the call operator would remember `e`.
    bool isWorthRemembering(Expression const& e) const
    {
        // The size counts neither bodies nor predicates, and rules may visit what lies below those nodes several times.
        return e.treeSize() >= smallestTree_ || e.contains({Kind::Call, Kind::Assertion});
    }

    // The two halves of the call operator, for a pass that has its own rule for what to remember. They are out of line
    // to keep the frame of a recursion small.

    [[gnu::noinline]] Result const* find(Expression const& e, std::size_t question = 0) const
    {
        if (entries_.empty())
            return nullptr;
        auto const entry = entries_.find({e.identity(), question});
        return entry == entries_.end() ? nullptr : &entry->second.result;
    }

    [[gnu::noinline]] void remember(Expression const& e, Result const& result, std::size_t question = 0)
    {
        entries_.try_emplace({e.identity(), question}, Entry{e, result});
    }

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

    boost::unordered_flat_map<Key, Entry> entries_;
    std::uint64_t smallestTree_;
    std::uint64_t sideEffects_ = 0;
};

} // namespace kx::core
