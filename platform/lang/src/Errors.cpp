/*
 * Derived errors hand a key, what was expected and what was found to their Cloneable base, and
 * KernelError puts the key behind a fixed prefix to form the message id.
 */
#include <lang/core/Errors.hpp>
#include <vtf/Text.hpp>

namespace lang::core {

using vtf::concat;

KernelError::KernelError(std::string_view key, std::string_view expected, std::string_view found)
    : AttributedException(
          vtf::Message(vtf::MessageId(concat("veltra:common:lang:core:kernel:", key)), vtf::mismatch(expected, found)))
{
}

UnexpectedNonScalarType::UnexpectedNonScalarType(Type const& found)
    : Cloneable("UnexpectedNonScalarType", "a scalar", concat(found))
{
}

// An operator with an accumulation takes more operands than its arity, so plus with none reads "at
// least 1 operand(s) for plus" against "0".
InvalidOpArity::InvalidOpArity(op::Id op, std::size_t count)
    : Cloneable("InvalidOpArity",
                concat(accum::from_base(op) ? "at least " : "", op::arity(op), " operand(s) for ", op::name(op)),
                concat(count))
{
}

InvalidExpressions1::InvalidExpressions1() : Cloneable("InvalidExpressions1", "at least one operand", "none") {}

InvalidExpressionsN::InvalidExpressionsN(std::size_t expected, std::size_t actual)
    : Cloneable("InvalidExpressionsN", concat(expected, " operand(s)"), concat(actual))
{
}

} // namespace lang::core
