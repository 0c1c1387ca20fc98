#include "common/Promotion.hpp"
#include "differentiation/UniformExpression.hpp"
#include "simplify/Simplifier.hpp"

#include <kx/expr/Utilities.hpp>

namespace kx::core {
namespace {

/// The operands of `node`, with those of nested nodes of the same operator in their place. These are flat already. One
/// of a narrower element type stays whole, since it computes in that type.
Expressions flattenSameOp(Op const& node, type::Id element, TypeMemo& types)
{
    Expressions flat;
    for (Expression const& operand : node.operands()) {
        auto const* nested = pop_tags(operand).getIf<Op>();
        if (nested && nested->id() == node.id() && types.element(operand) == element)
            flat.insert(flat.end(), nested->operands().begin(), nested->operands().end());
        else
            flat.push_back(operand);
    }
    return flat;
}

/// Whether the literal `x` has a negative integer, which alone has no value of a wider type: no unsigned one.
bool hasNoValueIn(type::Id element, Expression const& x)
{
    if (element != type::Id::Unsigned)
        return false;
    if (auto const* uniform = x.getIf<UniformArray>())
        return uniform->value().id() == type::Id::Integer && to_constant(uniform->value()).get<std::int32_t>() < 0;
    auto const* constant = x.getIf<Constant>();
    if (constant && constant->id() == Constant::Id::Integer)
        return constant->get<std::int32_t>() < 0;
    if (constant && constant->id() == Constant::Id::IntegerArray)
        return std::ranges::any_of(constant->get<lang::core::Array<std::int32_t>>(),
                                   [](std::int32_t a) { return a < 0; });
    return false;
}

/// Two or more constants become one, computed in the node's type. One that has no value of that type stays as it is:
/// the node has no value either, and converting it would raise where evaluation might never go.
void foldConstants(op::Id id, type::Id element, Expressions& list, TypeMemo& types)
{
    auto const folds = [&](Expression const& x) { return isConstantLike(x) && !hasNoValueIn(element, x); };
    if (std::ranges::count_if(list, folds) < 2)
        return;
    auto const first = std::stable_partition(list.begin(), list.end(), std::not_fn(folds));
    Expressions const constants = promoteEach(std::span(first, list.end()), element, types);
    list.erase(first, list.end());
    list.push_back(foldElementwise(
        id, mapEach(constants, [](Expression const& c) { return isConstantLike(c) ? c : foldConversion(c); })));
}

/// By kind, which puts constants first; model values by their text, and operators and reductions by their id.
bool canonicalLess(Expression const& first, Expression const& second)
{
    Expression const& a = pop_tags(first);
    Expression const& b = pop_tags(second);
    if (a.id() != b.id())
        return a.id() < b.id();
    switch (a.id()) {
    case Kind::ValuePath: return a.get<ValuePath>().text() < b.get<ValuePath>().text();
    case Kind::Op: return a.get<Op>().id() < b.get<Op>().id();
    case Kind::Accum: return a.get<Accum>().id() < b.get<Accum>().id();
    case Kind::Extrema: return a.get<Extrema>().id() < b.get<Extrema>().id();
    default: return false;
    }
}

} // namespace

Expression simplifyAssociative(Expression const& e, TypeMemo& types)
{
    op::Id const id = e.get<Op>().id();
    Type const type = types(e);
    type::Id const element = ground_type(type);

    Expressions list = flattenSameOp(e.get<Op>(), element, types);
    foldConstants(id, element, list, types);
    if (!std::ranges::is_sorted(list, canonicalLess))
        std::stable_sort(list.begin(), list.end(), canonicalLess);

    // There is at most one constant now, and it stands first, unless one had no value of the node's type.
    ScalarConstant const identity = lang::core::accumulation_ident(*accum::from_base(id), element);
    if (!isUniformExpression(list.front(), identity)) {
        bool const sameCount = list.size() > 1 && list.size() == operands(e).size();
        return sameCount ? operands(e, std::move(list)) : joinOperands(id, std::move(list));
    }
    list.erase(list.begin());
    if (list.empty())
        return filledWith(identity, type);
    keepPromotion(list, element, types);
    return keepShape(joinOperands(id, std::move(list)), type, types);
}

} // namespace kx::core
