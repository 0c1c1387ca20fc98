#pragma once

#include <kx/core/ExpressionType.hpp>
#include <kx/core/Var.hpp>

#include <algorithm>
#include <span>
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

/// The derivatives of one node while the recursion runs. Most nodes reach few variables, so it is a sorted list.
///
/// Entries are in *matrix form*: a scalar when node and variable are both scalars, else a matrix with a row for each
/// element of the node and a column for each of the variable. A tuple has a tuple of them.
class Derivatives {
public:
    struct Entry {
        Variable variable;
        Expression derivative;
    };

    Derivatives() = default;
    /// `entries` must be sorted by variable, and hold none twice.
    explicit Derivatives(std::vector<Entry> entries) : entries_(std::move(entries)) {}

    bool empty() const { return entries_.empty(); }
    std::size_t size() const { return entries_.size(); }
    std::vector<Entry> release() && { return std::move(entries_); }
    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }

    /// Null where the derivative is zero.
    Expression const* find(Variable const& v) const
    {
        auto const entry = std::ranges::lower_bound(entries_, v, std::less(), &Entry::variable);
        return entry != entries_.end() && entry->variable == v ? &entry->derivative : nullptr;
    }

    /// The same variables, each with `rule(variable, derivative)`.
    template <class Rule>
    Derivatives map(Rule rule) &&
    {
        for (Entry& entry : entries_)
            entry.derivative = rule(entry.variable, entry.derivative);
        return std::move(*this);
    }

    /// Every variable that one of `operands` reaches, each with `rule(variable)`.
    template <class Rule>
    static Derivatives combine(std::span<Derivatives const> operands, Rule rule)
    {
        vtf::SmallVector<Variable, 4> const variables = reachedBy(operands);
        std::vector<Entry> entries;
        entries.reserve(variables.size());
        for (Variable const& v : variables)
            entries.push_back({v, rule(v)});
        return Derivatives(std::move(entries));
    }

private:
    static vtf::SmallVector<Variable, 4> reachedBy(std::span<Derivatives const> operands);

    std::vector<Entry> entries_;
};

} // namespace kx::core
