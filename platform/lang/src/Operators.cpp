/*
 * Answers questions about operators from the shared table and decides which element types they
 * accept. computationType reduces the operands to their narrowest and widest element types, has
 * requireAccepted judge these, and then picks the type to compute in. The accumulation functions
 * link each reduction to the binary operator that it repeats.
 */
#include "OperatorTable.hpp"

#include <lang/core/Errors.hpp>
#include <vtf/Text.hpp>

#include <algorithm>

namespace lang::core {
namespace {

[[noreturn]] void rejectElements(std::string_view expected, op::Id id, std::string_view found)
{
    throw TypeError(vtf::concat(expected, " for ", op::name(id)), found);
}

} // namespace

void requireAccepted(op::Id id, type::Id element)
{
    switch (traitsOf(id).family) {
    case Family::Arithmetic:
    case Family::RealFunction:
    case Family::Ordering:
        if (element == type::Id::Logical)
            rejectElements("numbers", id, "logical");
        return;
    case Family::Logic:
        if (element != type::Id::Logical)
            rejectElements("logicals", id, vtf::concat(element));
        return;
    // Equality accepts each element type by itself; computationType refuses the mix of logicals
    // and numbers.
    case Family::Equality:
    case Family::Layout: return;
    }
}

type::Id computationType(op::Id id, std::span<Type const> operands, bool promote)
{
    // Starting from opposite ends lets the first operand set both bounds.
    type::Id narrowest = type::Id::Real;
    type::Id widest = type::Id::Logical;
    for (Type const& operand : operands) {
        narrowest = std::min(narrowest, ground_type(operand));
        widest = std::max(widest, ground_type(operand));
    }
    requireAccepted(id, narrowest);
    if (narrowest != widest) {
        // A logic operator given a logical and a real passes the first check on its narrowest type
        // and fails only here.
        requireAccepted(id, widest);
        // Promotion never turns a logical into a number, so eq of a logical and a real is refused
        // even with promote.
        if (!promote || narrowest == type::Id::Logical)
            rejectElements("one element type", id, vtf::concat(narrowest, " and ", widest));
    }
    // Two integers raised to a power stay integers without promotion, so scalar::power multiplies
    // factors; with promotion they become real.
    bool const exponentIsCount = id == op::Id::Power && !promote;
    return traitsOf(id).family == Family::RealFunction && !exponentIsCount ? type::Id::Real : widest;
}

std::string_view op::name(Id id)
{
    return traitsOf(id).name;
}

std::size_t op::arity(Id id)
{
    return traitsOf(id).arity;
}

void op::check_arity(Id id, std::size_t count)
{
    if (!traitsOf(id).takes(count))
        throw InvalidOpArity(id, count);
}

// Must agree with the accumulation column of the operator table, which from_base reads for the
// opposite direction.
op::Id accum::base(Id id)
{
    switch (id) {
    case Id::Sum: return op::Id::Plus;
    case Id::Product: return op::Id::Times;
    case Id::Any: return op::Id::Or;
    case Id::All: return op::Id::And;
    case Id::Min: return op::Id::Min;
    case Id::Max: return op::Id::Max;
    }
    vtf::badVisit();
}

std::optional<accum::Id> accum::from_base(op::Id id)
{
    return traitsOf(id).accumulation;
}

accum::Id extrema::accumulation(Id id)
{
    switch (id) {
    case Id::Min: return accum::Id::Min;
    case Id::Max: return accum::Id::Max;
    }
    vtf::badVisit();
}

} // namespace lang::core
