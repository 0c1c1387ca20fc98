/*
 * Differentiates the leaves of an expression: time, and values named by a path. A leaf that is
 * itself selected gets an identity; for another path a hook is asked, and its answer is filtered
 * by the selection and reshaped into matrices. Results for shared nodes are kept in
 * `ctx.variables`, so that such a node goes through the rule once.
 */
#include "common/Hooks.hpp"
#include "common/Promotion.hpp"
#include "differentiation/Rules.hpp"

#include <kx/expr/Utilities.hpp>

namespace kx::core {
namespace {

/// Null unless `v` is selected.
Var const* findSelected(DifferentiationContext const& ctx, Var const& v)
{
    auto const selected = ctx.differentiate.vars().find(v);
    return selected == ctx.differentiate.vars().end() ? nullptr : &*selected;
}

Variable describe(Var const& selected, Type const& type)
{
    // The key is the address of the element in the selection, so the selection must outlive the
    // entries and stay unmoved.
    return {hash_value(selected), &selected, numElements(type), type.isScalar()};
}

Derivatives identity(DifferentiationContext const& ctx, Variable const& v)
{
    // A scalar takes the shared `one`; a variable of 3 elements takes a 3×3 identity, one row per
    // element of the value and one column per element of the variable.
    return Derivatives({v, v.isScalar ? ctx.one : Eye(type::Id::Real, {v.numElements, v.numElements})});
}

DerivativeMap askHook(DifferentiationContext const& ctx, Expression const& value)
{
    if (auto const* path = value.getIf<ValuePath>())
        return ctx.differentiate.idDifferentiator()(ctx.differentiate, *path);
    return ctx.differentiate.subsystemIdDifferentiator()(ctx.differentiate, value.get<SubsystemValuePath>());
}

/// Whether the hook for `value` is the caller's. The defaults' empty answers are not worth keeping.
bool hasOwnHook(DifferentiationContext const& ctx, Expression const& value)
{
    if (value.getIf<ValuePath>())
        return !isPlainly(ctx.differentiate.idDifferentiator(), default_IdDifferentiator);
    return !isPlainly(ctx.differentiate.subsystemIdDifferentiator(), Differentiate::default_SubsystemIdDifferentiator);
}

/// A hook's answer for a value of `type`, cut down to the selection and brought into matrix form.
Derivatives unfold(DifferentiationContext& ctx, DerivativeMap const& answer, Type const& type)
{
    std::vector<Derivatives::Entry> entries;
    for (auto const& [w, dw] : answer) {
        Var const* selected = findSelected(ctx, w);
        if (!selected)
            continue;
        Variable const v = describe(*selected, varType(ctx.types.shared(), w));
        // An answer holds the answers for all the definitions below it, which the shared cache has typed already.
        bool const allScalar = ctx.types.adopt(dw).isScalar() && type.isScalar() && v.isScalar;
        Expression const entry = promote(dw, type::Id::Real, ctx.types);
        // Rows count the elements of the value and columns those of the variable: a 2×2 value by a
        // variable of 3 elements gives 4×3. Only if value, variable and answer are all scalar does
        // the entry stay a scalar.
        entries.push_back(
            {v, allScalar ? entry : Reshape(ctx.types.asArray(entry), {numElements(type), v.numElements})});
    }
    // The map has an order of its own, while entries are kept in the order of their variables.
    std::ranges::sort(entries, std::less(), &Derivatives::Entry::variable);
    return Derivatives(std::move(entries));
}

Derivatives variableRule(DifferentiationContext& ctx, Expression const& e)
{
    auto const* dot = e.getIf<Dot>();
    Expression const value = dot ? to_expression(dot->id()) : e;
    Type const type = ctx.types(value);
    // A value that is not real has no derivatives, even if it is selected, and no hook is asked
    // for it.
    if (!isReal(type))
        return {};

    // The selection goes before the hook, so a selected variable is independent whatever a hook
    // would answer. The level is part of the lookup: selecting a path does not select its
    // derivative.
    if (Var const* selected = findSelected(ctx, GeneralValuePathVar(to_path(value), dot ? dot->level() : 0)))
        return identity(ctx, describe(*selected, type));
    auto const answer = [&] { return unfold(ctx, askHook(ctx, value), type); };
    return hasOwnHook(ctx, value) ? ctx.answers(value, answer) : answer();
}

} // namespace

Derivatives differentiateTime(DifferentiationContext& ctx)
{
    Var const* selected = findSelected(ctx, Time());
    return selected ? identity(ctx, describe(*selected, ScalarType(type::Id::Real))) : Derivatives();
}

Derivatives differentiateVariable(DifferentiationContext& ctx, Expression const& e)
{
    // A node that nothing else holds will not be met again through another parent, so remembering
    // it would gain nothing.
    if (!e.isShared())
        return variableRule(ctx, e);
    if (Derivatives const* known = ctx.variables.find(e))
        return *known;
    // An empty result is remembered too, and is then found as a non-null pointer to no entries.
    Derivatives result = variableRule(ctx, e);
    ctx.variables.remember(e, result);
    return result;
}

} // namespace kx::core
