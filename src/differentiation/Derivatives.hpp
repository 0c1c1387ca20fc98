#pragma once

#include <kx/core/ExpressionType.hpp>
#include <kx/core/Var.hpp>

#include <algorithm>
#include <span>
#include <utility>
#include <vector>

namespace kx::core {

/// Time is a real scalar, and a derivative of a value has the value's type.
Type varType(ExpressionType const& et, Var const& v);

/// A selected variable, with what the rules need to know of it.
struct Variable {
    std::size_t hash;
    Var const* key; ///< Points into the selection, so one variable has one address.
    std::size_t numElements;
    bool isScalar;

    friend bool operator==(Variable const& a, Variable const& b) { return a.key == b.key; }
    /// By hash first, so that the order does not change from run to run.
    friend bool operator<(Variable const& a, Variable const& b)
    {
        return a.hash != b.hash ? a.hash < b.hash : std::less()(a.key, b.key);
    }
};

/// The derivatives of one node while the recursion runs. Most nodes reach few variables, so it is a sorted list, in one
/// block that copies share: a node met again hands on what it remembered without copying it.
///
/// Entries are in *matrix form*: a scalar when node and variable are both scalars, else a matrix with a row for each
/// element of the node and a column for each of the variable. A tuple has a tuple of them.
///
/// Copies count their block without atomics, so they stay with the thread of the application that made them.
class Derivatives {
public:
    struct Entry {
        Variable variable;
        Expression derivative;
    };

    Derivatives() = default;
    /// `entries` must be sorted by variable, and hold none twice.
    explicit Derivatives(std::vector<Entry>&& entries);
    explicit Derivatives(Entry entry) : block_(allocate(1)) { append(std::move(entry)); }

    Derivatives(Derivatives const& other) noexcept : block_(other.block_)
    {
        if (block_)
            ++block_->references;
    }
    Derivatives(Derivatives&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
    Derivatives& operator=(Derivatives other) noexcept
    {
        std::swap(block_, other.block_);
        return *this;
    }
    ~Derivatives()
    {
        if (block_ && --block_->references == 0)
            destroy(block_);
    }

    bool empty() const { return !block_; }
    std::size_t size() const { return block_ ? block_->size : 0; }
    std::vector<Entry> release() &&;
    Entry const* begin() const { return block_ ? block_->entries() : nullptr; }
    Entry const* end() const { return begin() + size(); }

    /// Null where the derivative is zero.
    Expression const* find(Variable const& v) const
    {
        std::span<Entry const> const entries(begin(), size());
        if (entries.size() <= 4) {
            auto const entry = std::ranges::find(entries, v, &Entry::variable);
            return entry != entries.end() ? &entry->derivative : nullptr;
        }
        auto const entry = std::ranges::lower_bound(entries, v, std::less(), &Entry::variable);
        return entry != entries.end() && entry->variable == v ? &entry->derivative : nullptr;
    }

    /// The same variables, each with `rule(variable, derivative)`.
    template <class Rule>
    Derivatives map(Rule rule) &&
    {
        if (block_ && block_->references > 1) {
            Derivatives result;
            result.block_ = allocate(block_->size);
            for (Entry const& entry : *this)
                result.append({entry.variable, rule(entry.variable, entry.derivative)});
            return result;
        }
        for (Entry& entry : std::span(block_ ? block_->entries() : nullptr, size()))
            entry.derivative = rule(entry.variable, entry.derivative);
        return std::move(*this);
    }

    /// Every variable that one of `operands` reaches, each with `rule(variable)`.
    template <class Rule>
    static Derivatives combine(std::span<Derivatives const> operands, Rule rule)
    {
        Derivatives result;
        if (operands.size() == 2) {
            // Most nodes have two operands, whose variables are in order already: they are merged.
            std::size_t const most = operands[0].size() + operands[1].size();
            if (most == 0)
                return result;
            result.block_ = allocate(most);
            Entry const* a = operands[0].begin();
            Entry const* b = operands[1].begin();
            while (a != operands[0].end() || b != operands[1].end()) {
                bool const fromA = b == operands[1].end() || (a != operands[0].end() && !(b->variable < a->variable));
                bool const fromB = a == operands[0].end() || (b != operands[1].end() && !(a->variable < b->variable));
                Variable const& v = fromA ? a->variable : b->variable;
                a += fromA;
                b += fromB;
                result.append({v, rule(v)});
            }
            return result;
        }
        vtf::SmallVector<Variable, 4> const variables = reachedBy(operands);
        if (variables.empty())
            return result;
        result.block_ = allocate(variables.size());
        for (Variable const& v : variables)
            result.append({v, rule(v)});
        return result;
    }

private:
    /// A count of copies and a count of entries, followed by the entries.
    struct Block {
        std::size_t references;
        std::size_t size;

        Entry* entries() { return reinterpret_cast<Entry*>(this + 1); }
    };
    static_assert(sizeof(Block) % alignof(Entry) == 0);

    /// Room for `capacity` entries, of which none is there yet.
    static Block* allocate(std::size_t capacity);
    /// Into the room that `allocate` made.
    void append(Entry&& entry)
    {
        new (block_->entries() + block_->size) Entry(std::move(entry));
        ++block_->size;
    }
    static void destroy(Block* block) noexcept;
    static vtf::SmallVector<Variable, 4> reachedBy(std::span<Derivatives const> operands);

    Block* block_ = nullptr;
};

} // namespace kx::core
