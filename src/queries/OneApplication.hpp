#pragma once

#include "common/NodeMemo.hpp"

#include <boost/container/small_vector.hpp>
#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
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

    /// The nodes still to search, last first, and the returns from a change of context.
    class Walk {
    public:
        /// Searches `nodes` next, first to last, before what was handed on earlier.
        void into(std::span<Expression const> nodes)
        {
            for (auto node = nodes.rbegin(); node != nodes.rend(); ++node)
                steps_.push_back({&*node, 0, 0, Step::Enter});
        }

        /// Once what is handed on from here on has been searched, `visit.resume()` is called.
        void thenResume() { steps_.push_back({nullptr, 0, 0, Step::Resume}); }

    private:
        friend class LastingSets;

        struct Step {
            enum What : std::uint8_t { Enter, Leave, Resume };
            Expression const* node;
            std::uint64_t key;
            std::uint64_t sideEffects;
            What what;
        };

        boost::container::small_vector<Step, 8> steps_;
    };

    /// Searches `top` into `set` by `visit.enter(node, walk)` of each node, which hands on the nodes below that it
    /// searches into the same set through `walk`, in the order of a recursion that searches a node before those, and
    /// without a level of the stack for each level of the expression. `visit.context()` is the context of the node
    /// about to be entered. A node already searched into `set` in its context is not entered again.
    template <class Visit>
    void walk(Expression const& top, Set const& set, Visit& visit)
    {
        Walk walk;
        walk.steps_.push_back({&top, 0, 0, Walk::Step::Enter});
        try {
            while (!walk.steps_.empty()) {
                typename Walk::Step const step = walk.steps_.back();
                walk.steps_.pop_back();
                if (step.what == Walk::Step::Resume)
                    visit.resume();
                else if (step.what == Walk::Step::Leave)
                    leave(*step.node, step.key, step.sideEffects);
                else if (std::optional<std::uint64_t> const key = keyOf(set, visit.context())) {
                    if (searched_.find(*step.node, *key) != nullptr)
                        continue;
                    walk.steps_.push_back({step.node, *key, sideEffects_, Walk::Step::Leave});
                    visit.enter(*step.node, walk);
                } else
                    visit.enter(*step.node, walk);
            }
        } catch (...) {
            // As the recursion would unwind.
            for (auto step = walk.steps_.rbegin(); step != walk.steps_.rend(); ++step) {
                if (step->what == Walk::Step::Resume)
                    visit.resume();
            }
            throw;
        }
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
            ++sideEffects_;
    }

private:
    // Out of line, to keep the loop small.
    [[gnu::noinline]] std::optional<std::uint64_t> keyOf(Set const& set, std::size_t context) const
    {
        auto const number = numbers_.find(&set);
        if (number == numbers_.end())
            return std::nullopt;
        return std::uint64_t{context} << 32U | number->second;
    }

    /// A search that used no unfinished entry is remembered.
    void leave(Expression const& node, std::uint64_t key, std::uint64_t sideEffectsBefore)
    {
        if (sideEffects_ == sideEffectsBefore)
            searched_.remember(node, std::monostate(), key);
    }

    boost::unordered_flat_map<Set const*, std::size_t> numbers_;
    std::size_t count_ = 0;
    boost::unordered_flat_set<Path> unfinished_;
    NodeMemo<std::monostate> searched_{0};
    std::uint64_t sideEffects_ = 0;
};

} // namespace kx::core
