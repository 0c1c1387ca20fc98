/*
 * Manages the counted block behind Derivatives and gathers the variables that several operands
 * reach.
 */
#include "differentiation/Derivatives.hpp"

#include <memory>

namespace kx::core {

Derivatives::Derivatives(std::vector<Entry>&& entries)
{
    // No block is made for an empty list, since empty() tests only the pointer.
    if (entries.empty())
        return;
    block_ = allocate(entries.size());
    for (Entry& entry : entries)
        append(std::move(entry));
}

std::vector<Derivatives::Entry> Derivatives::release() &&
{
    std::vector<Entry> entries;
    if (!block_)
        return entries;
    entries.reserve(block_->size);
    // Entries of a shared block are copied, because its other holders still read them.
    bool const unique = block_->references == 1;
    for (Entry& entry : std::span(block_->entries(), block_->size))
        entries.push_back(unique ? std::move(entry) : entry);
    return entries;
}

Derivatives::Block* Derivatives::allocate(std::size_t capacity)
{
    void* memory = ::operator new(sizeof(Block) + capacity * sizeof(Entry));
    // The size starts at 0 and grows with each append, so destroy touches only entries that were
    // really constructed.
    return new (memory) Block{1, 0};
}

void Derivatives::destroy(Block* block) noexcept
{
    std::destroy_n(block->entries(), block->size);
    ::operator delete(block);
}

vtf::SmallVector<Variable, 4> Derivatives::reachedBy(std::span<Derivatives const> operands)
{
    vtf::SmallVector<Variable, 4> variables;
    for (Derivatives const& operand : operands) {
        for (Entry const& entry : operand)
            variables.push_back(entry.variable);
    }
    // A single operand is sorted and free of duplicates already; several may share variables.
    if (operands.size() > 1) {
        std::sort(variables.begin(), variables.end());
        variables.erase(std::unique(variables.begin(), variables.end()), variables.end());
    }
    return variables;
}

Type varType(ExpressionType const& et, Var const& v)
{
    // Time is answered here, without asking et.
    return v.id() == Var::Id::Time ? ScalarType(type::Id::Real) : et(id(v));
}

} // namespace kx::core
