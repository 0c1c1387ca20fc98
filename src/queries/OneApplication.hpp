#pragma once

#include "common/NodeMemo.hpp"

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace kx::core {

/// The state of one application of a pass object, which a hook that applies the same object again joins: the calls of
/// the object on this thread, from the outermost one on, share one `State`. A copy of the object starts its own.
template <class Pass, class State>
class OneApplication {
public:
    explicit OneApplication(Pass const& pass)
    {
        for (auto const& [applied, state] : inProgress()) {
            if (applied == &pass) {
                state_ = state;
                return;
            }
        }
        owned_ = std::make_unique<State>();
        state_ = owned_.get();
        inProgress().emplace_back(&pass, state_);
    }

    OneApplication(OneApplication const&) = delete;
    OneApplication& operator=(OneApplication const&) = delete;

    // The applications of different objects nest.
    ~OneApplication()
    {
        if (owned_)
            inProgress().pop_back();
    }

    /// Whether this is the outermost call.
    bool isOutermost() const { return owned_ != nullptr; }

    State& operator*() const { return *state_; }
    State* operator->() const { return state_; }

private:
    static std::vector<std::pair<Pass const*, State*>>& inProgress()
    {
        thread_local std::vector<std::pair<Pass const*, State*>> applications;
        return applications;
    }

    // On the heap, since every level of a recursion through the hooks holds one of these in its frame.
    std::unique_ptr<State> owned_;
    State* state_ = nullptr;
};

/// The output sets of one application of a search that live as long as it does: the set of the outermost call, and the
/// entries of the definitions followed. A node searched once into one of them, in the same context, is not searched
/// into it again, since that would add nothing.
template <class Set, class Path>
class LastingSets {
public:
    void add(Set const& set) { numbers_.insert_or_assign(&set, count_++); }

    /// `search()` of `node` into `set` in the given context, unless it was done before.
    template <class Search>
    void searchOnce(Expression const& node, Set const& set, std::size_t context, Search search)
    {
        std::optional<std::size_t> const number = numberOf(set);
        if (!number)
            return search();
        searched_(
            node,
            [&] {
                search();
                return std::monostate();
            },
            context << 32U | *number);
    }

    /// `follow()` fills the new `entry` of `path`, which is unfinished meanwhile. If it raises, the entry goes, and
    /// another set may take its place.
    template <class Follow>
    void fill(Path const& path, Set const& entry, Follow follow)
    {
        add(entry);
        unfinished_.insert(path);
        try {
            follow();
        } catch (...) {
            numbers_.erase(&entry);
            unfinished_.erase(path);
            throw;
        }
        unfinished_.erase(path);
    }

    /// Tells of a use of the entry of `path`. While the entry is unfinished what a use finds in it may grow, so the
    /// searches around this one are not remembered.
    void use(Path const& path)
    {
        if (unfinished_.contains(path))
            searched_.sideEffect();
    }

private:
    // Out of line, to keep the frame of the recursion small.
    [[gnu::noinline]] std::optional<std::size_t> numberOf(Set const& set) const
    {
        auto const number = numbers_.find(&set);
        return number == numbers_.end() ? std::nullopt : std::optional(number->second);
    }

    boost::unordered_flat_map<Set const*, std::size_t> numbers_;
    std::size_t count_ = 0;
    boost::unordered_flat_set<Path> unfinished_;
    NodeMemo<std::monostate> searched_{0};
};

} // namespace kx::core
