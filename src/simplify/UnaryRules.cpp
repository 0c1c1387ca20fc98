/*
 * Folds an operator over its first operand by the kind of that operand. Constants and colon
 * literals are evaluated, identity matrices and uniform arrays stay compact where a rule allows
 * it, and an operator directly over another may cancel or collapse. Where no rule applies, the
 * expression comes back as it was given.
 */
#include "simplify/Simplifier.hpp"

namespace kx::core {
namespace {

bool rounds(op::Id id)
{
    return id == op::Id::Floor || id == op::Id::Ceil || id == op::Id::Round || id == op::Id::Trunc;
}

Expression foldOverEye(op::Id id, Expression const& x)
{
    auto const& eye = x.get<Eye>();
    // The entries are only 0 and 1, which these operators leave unchanged.
    if (id == op::Id::Sign || id == op::Id::Abs || rounds(id))
        return x;
    // The root keeps the entries too, but its result is real, so the element type may have to
    // change.
    if (id == op::Id::Sqrt)
        return Eye(type::Id::Real, eye.size());
    if (id == op::Id::Transpose)
        return Eye(eye.type(), eye.size().transpose());
    return apply(id, to_constant(eye));
}

Expression foldOverOp(Expression const& e, op::Id outer, Expression const& x)
{
    op::Id const inner = x.get<Op>().id();
    if (outer == inner && (outer == op::Id::Uminus || outer == op::Id::Not))
        return operands(x).front();
    // Sign yields only -1, 0 or 1, so rounding it changes nothing; likewise floor(ceil(x)) becomes
    // ceil(x).
    bool const alreadyWhole = rounds(outer) && (rounds(inner) || inner == op::Id::Sign);
    bool const alreadyAbsolute = outer == op::Id::Abs && inner == op::Id::Abs;
    return alreadyWhole || alreadyAbsolute ? x : e;
}

} // namespace

Expression foldUnaryOp(Expression const& e)
{
    op::Id const id = e.get<Op>().id();
    Expression const& x = operands(e).front();
    // A constant or uniform array goes on to the switch instead, where the operator is evaluated.
    if (id == op::Id::Uplus && x.id() != Kind::Constant && x.id() != Kind::UniformArray)
        return x;
    switch (x.id()) {
    case Kind::Constant: return apply(id, x.get<Constant>());
    case Kind::Colon: return apply(id, literalValue(x));
    case Kind::Eye: return foldOverEye(id, x);
    case Kind::UniformArray:
        if (id == op::Id::Transpose)
            return UniformArray(x.get<UniformArray>().value(), x.get<UniformArray>().size().transpose());
        return foldElementwise(id, operands(e));
    case Kind::Op: return foldOverOp(e, id, x);
    default: return e;
    }
}

} // namespace kx::core
