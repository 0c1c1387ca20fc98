/*
 * Carries out element access, assignment, reshaping and tiling on array constants. Each operation
 * finds the element type at run time and then works on a typed array. Assign changes its target,
 * while the others return new values. The two index conversions check the element type before they
 * read unsigned values.
 */
#include "Elements.hpp"
#include "OperandChecks.hpp"

#include <lang/core/Arithmetic.hpp>
#include <lang/core/Indexable.hpp>
#include <lang/core/TypeRules.hpp>

namespace lang::core::indexable {

Constant Get(Constant const& array, std::size_t index)
{
    return visitArray(array, [&](auto const& elements) -> Constant {
        elements.size().check(index);
        return elements[index];
    });
}

Constant Create(ArrayType const& type)
{
    return make_constant(type);
}

void Assign(Constant& target, Positions to, Constant const& source, Positions from)
{
    ArrayType const targetType = array_type(target);
    ArrayType const sourceType = array_type(source);
    // Element types compare in order of width, from logical up to real, so assignment may widen
    // values but never narrow them.
    if (sourceType.base() > targetType.base())
        throw TypeError(vtf::concat("elements that ", targetType.base(), " can hold"), vtf::concat(sourceType.base()));
    if (to.size() != from.size())
        throw SizeError(vtf::concat(to.size(), " elements to assign"), vtf::concat(from.size()));

    Constant const converted = convert(targetType.base(), source);
    visitElementType(targetType.base(), [&]<class T>(T) {
        std::span<T> const elements = std::get<Array<T>>(target.value()).unsharedElements();
        auto const& values = converted.get<Array<T>>();
        // Both sides hold the same T after the conversion. If a position occurs twice in `to`, the
        // later value stays.
        for (std::size_t k = 0; k < to.size(); ++k) {
            targetType.size().check(to[k]);
            sourceType.size().check(from[k]);
            elements[to[k]] = values[from[k]];
        }
    });
}

Constant Reshape(Constant const& array, ArraySize const& size)
{
    return visitArray(array, [&]<class T>(Array<T> const& elements) -> Constant {
        // The elements keep their linear order; only the size around them changes.
        return Array<T>(elements.size().reshape(size), typename Array<T>::Elements(elements.begin(), elements.end()));
    });
}

Constant Repmat(Constant const& array, ArraySize const& factors)
{
    return visitArray(array, [&]<class T>(Array<T> const& elements) -> Constant {
        ArraySize const& tile = elements.size();
        return Array<T>::generate(tile * factors,
                                  [&](std::size_t k) { return elements[tiled_index(tile, factors, k)]; });
    });
}

std::size_t ToIndex(Constant const& index)
{
    // scalar_type turns away arrays and tuples first, so the read below meets a single unsigned
    // value.
    requireIndexElements(scalar_type(value_type(index))());
    return index.get<std::uint64_t>();
}

Array<std::uint64_t> ToIndexRange(Constant const& indices)
{
    requireIndexElements(array_type(indices).base());
    return indices.get<Array<std::uint64_t>>();
}

} // namespace lang::core::indexable
