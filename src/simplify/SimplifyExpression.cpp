#include "simplify/Simplifier.hpp"

#include <kx/core/SimplifyExpression.hpp>
#include <kx/expr/Utilities.hpp>

namespace kx::core {
namespace {

Expression simplifyConditional(Simplifier& simplify, Expression const& e)
{
    auto const& node = e.get<Conditional>();
    Expression const condition = simplify(node.condition());
    auto const* constant = condition.getIf<Constant>();
    if (constant && constant->id() == Constant::Id::Logical)
        return simplify(constant->get<bool>() ? node.whenTrue() : node.whenFalse());
    return operands(e, {condition, simplify(node.whenTrue()), simplify(node.whenFalse())});
}

Expression foldSelection(Expression const& e)
{
    if (!allConstantLike(operands(e)))
        return e;
    return selectFromConstant(e, literalValue);
}

Expression simplifyConcatenate(Expression const& e)
{
    if (allConstantLike(operands(e)))
        return concatenateConstants(e.get<Concatenate>().dim(), gatherConstants(operands(e)));
    return operands(e).size() == 1 ? operands(e).front() : e;
}

Expression simplifyJoin(Expression const& e)
{
    return allConstantLike(operands(e)) ? Constant(lang::core::Tuple(gatherConstants(operands(e)))) : e;
}

Expression foldExtract(Expression const& e)
{
    auto const& node = e.get<Extract>();
    auto const* tuple = node.operand().getIf<Constant>();
    return tuple ? extract(*tuple, node.index()) : e;
}

Expression simplifyToArray(Expression const& e)
{
    Expression const& x = e.get<ToArray>().operand();
    return is_scalar_constant(x) ? to_array(x.get<Constant>()) : e;
}

Expression simplifyTag(Expression const& e)
{
    return isConstantLike(e.get<Tag>().in()) ? e.get<Tag>().in() : e;
}

[[gnu::noinline]] Expression applyRule(Simplifier& simplifier, Expression const& e)
{
    switch (e.id()) {
    case Kind::Op: return applyOpRules(simplifier, e);
    case Kind::Accum: return foldAccum(e);
    case Kind::Extrema: return foldExtrema(e);
    case Kind::BlockIndex:
    case Kind::ArrayIndex:
    case Kind::ScalarIndex: return foldSelection(e);
    case Kind::Extract: return foldExtract(e);
    case Kind::Concatenate: return simplifyConcatenate(e);
    case Kind::Join: return simplifyJoin(e);
    case Kind::Reshape: return foldReshape(e, simplifier.types);
    case Kind::Repmat: return foldRepmat(e);
    case Kind::Conversion: return foldConversion(e);
    case Kind::ToArray: return simplifyToArray(e);
    case Kind::Tag: return simplifyTag(e);
    case Kind::Der: return simplifyDer(e, simplifier.types);
    default: return e;
    }
}

} // namespace

Expression Simplifier::rewriteNode(Expression const& e)
{
    if (e.id() == Kind::Conditional)
        return simplifyConditional(*this, e);
    if (endsChain(e))
        return simplifyChain(*this, e);
    return applyRule(*this, mapOperands(e, *this));
}

Expression SimplifyExpression::operator()(Expression const& e) const
{
    return Simplifier(et_)(e);
}

} // namespace kx::core
