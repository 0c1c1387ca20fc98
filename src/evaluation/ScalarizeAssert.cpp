/*
 * Reduces array-valued assert predicates to one scalar that holds when every element does; the
 * vector overload goes through the single-assert one to the predicate one, and a predicate that is
 * no array comes back unchanged.
 */
#include "common/Builders.hpp"
#include "common/Shapes.hpp"
#include "common/Traversal.hpp"
#include "evaluation/Origins.hpp"

#include <kx/core/ScalarizeAssert.hpp>
#include <vtf/Stack.hpp>

namespace kx::core {

Expression scalarize_assert(Expression const& predicate, ExpressionType const& et)
{
    Type const type = et(predicate);
    if (!type.isArray())
        return predicate;
    // A 2-by-3 predicate becomes 6-by-1 first, so one accumulation along dimension 0 covers all
    // elements.
    Expression const all = Accum(accum::Id::All, 0, Reshape(predicate, {numElements(type), 1}));
    return withOriginsOf(predicate, elementOf(all, 0));
}

Assert scalarize_assert(Assert const& original, ExpressionType const& et)
{
    return original.withPred(scalarize_assert(original.pred(), et));
}

Vector<Assert> scalarize_assert(Vector<Assert> const& originals, ExpressionType const& et)
{
    return vtf::withStackRoom([&] {
        return mapEach<Vector<Assert>>(originals,
                                       [&](Assert const& original) { return scalarize_assert(original, et); });
    });
}

} // namespace kx::core
