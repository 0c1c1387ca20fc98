/*
 * Builds the derivative of a product without dividing by any element, so zeros in `x` need no
 * special case.
 */
#include "differentiation/ProductRule.hpp"

#include "common/Builders.hpp"
#include "common/Traversal.hpp"

namespace kx::core {

Expression productRule(Expression const& x, Expression const& dx, lang::core::Extents const& extents, std::size_t dim,
                       Expression (*selectSlice)(std::size_t position))
{
    Expressions indices = mapEach(extents, [](std::size_t extent) { return Colon(0, extent); });
    // Only the index at `dim` is overwritten; the others keep selecting their full extent.
    auto const slice = [&](Expression const& array, Expression selection) {
        indices[dim] = std::move(selection);
        return ArrayIndex(array, indices);
    };

    std::size_t const count = extents[dim];
    Expressions terms;
    for (std::size_t j = 0; j < count; ++j) {
        // For three slices the terms are dx0 * x1 * x2, x0 * dx1 * x2 and x0 * x1 * dx2. Empty
        // ranges at either end are left out.
        Expressions factors;
        if (j > 0)
            factors.emplace_back(slice(x, Colon(0, j)));
        factors.emplace_back(slice(dx, selectSlice(j)));
        if (j + 1 < count)
            factors.emplace_back(slice(x, Colon(j + 1, count)));
        terms.emplace_back(Accum(accum::Id::Product, dim, Concatenate(std::move(factors), dim)));
    }
    return plus(std::move(terms));
}

} // namespace kx::core
