#include "OperatorTable.hpp"

#include <lang/core/Errors.hpp>
#include <vtf/Text.hpp>

#include <algorithm>

namespace lang::core {
namespace {

/// In the order of `op::Id`.
constexpr OperatorTraits operators[] = {
    {"uplus", 1, Family::Arithmetic},
    {"uminus", 1, Family::Arithmetic},
    {"not", 1, Family::Logic},
    {"plus", 1, Family::Arithmetic, accum::Id::Sum},
    {"minus", 2, Family::Arithmetic},
    {"times", 1, Family::Arithmetic, accum::Id::Product},
    {"divide", 2, Family::RealFunction},
    {"mod", 2, Family::Arithmetic},
    {"power", 2, Family::RealFunction},
    {"lt", 2, Family::Ordering},
    {"le", 2, Family::Ordering},
    {"gt", 2, Family::Ordering},
    {"ge", 2, Family::Ordering},
    {"eq", 2, Family::Equality},
    {"ne", 2, Family::Equality},
    {"and", 1, Family::Logic, accum::Id::All},
    {"or", 1, Family::Logic, accum::Id::Any},
    {"inv", 1, Family::RealFunction},
    {"sqrt", 1, Family::RealFunction},
    {"exp", 1, Family::RealFunction},
    {"log", 1, Family::RealFunction},
    {"log10", 1, Family::RealFunction},
    {"sin", 1, Family::RealFunction},
    {"cos", 1, Family::RealFunction},
    {"tan", 1, Family::RealFunction},
    {"asin", 1, Family::RealFunction},
    {"acos", 1, Family::RealFunction},
    {"atan", 1, Family::RealFunction},
    {"sinh", 1, Family::RealFunction},
    {"cosh", 1, Family::RealFunction},
    {"tanh", 1, Family::RealFunction},
    {"floor", 1, Family::Arithmetic},
    {"ceil", 1, Family::Arithmetic},
    {"round", 1, Family::Arithmetic},
    {"trunc", 1, Family::Arithmetic},
    {"atan2", 2, Family::RealFunction},
    {"sign", 1, Family::Arithmetic},
    {"abs", 1, Family::Arithmetic},
    {"max", 1, Family::Arithmetic, accum::Id::Max},
    {"min", 1, Family::Arithmetic, accum::Id::Min},
    {"transpose", 1, Family::Layout},
    {"mtimes", 2, Family::Arithmetic},
};
static_assert(std::size(operators) == static_cast<std::size_t>(op::Id::Mtimes) + 1);

[[noreturn]] void rejectElements(std::string_view expected, op::Id id, std::string_view found)
{
    throw TypeError(vtf::concat(expected, " for ", op::name(id)), found);
}

} // namespace

OperatorTraits const& traitsOf(op::Id id)
{
    if (id > op::Id::Mtimes)
        vtf::badVisit();
    return operators[static_cast<std::size_t>(id)];
}

std::optional<type::Id> resultForRealScalars(op::Id id, std::size_t count)
{
    OperatorTraits const& traits = traitsOf(id);
    if (!traits.takes(count) || traits.family == Family::Logic || id >= op::Id::Transpose)
        return std::nullopt;
    return traits.compares() ? type::Id::Logical : type::Id::Real;
}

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
    case Family::Equality:
    case Family::Layout: return;
    }
}

type::Id computationType(op::Id id, std::span<Type const> operands, bool promote)
{
    type::Id narrowest = type::Id::Real;
    type::Id widest = type::Id::Logical;
    for (Type const& operand : operands) {
        narrowest = std::min(narrowest, ground_type(operand));
        widest = std::max(widest, ground_type(operand));
    }
    requireAccepted(id, narrowest);
    if (narrowest != widest) {
        requireAccepted(id, widest);
        if (!promote || narrowest == type::Id::Logical)
            rejectElements("one element type", id, vtf::concat(narrowest, " and ", widest));
    }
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
