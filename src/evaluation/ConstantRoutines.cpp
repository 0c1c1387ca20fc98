/*
 * Reads, joins and selects elements of constant arrays. Each routine first works out positions
 * from the sizes alone, through the kernel's index maps, and then reads or copies the elements in
 * one go, whatever their type.
 */
#include "evaluation/ConstantRoutines.hpp"

#include <lang/core/Errors.hpp>
#include <lang/core/IndexMaps.hpp>
#include <lang/core/Indexable.hpp>
#include <vtf/Text.hpp>

namespace kx::core {

namespace indexable = lang::core::indexable;

ArraySize constantArraySize(Constant const& array)
{
    return array_type(array).size();
}

Constant elementAt(Constant const& array, lang::core::Extents const& subscripts)
{
    ArraySize const size = constantArraySize(array);
    // No linear index comes back for subscripts that do not fit the size, and only then is the
    // text of the error put together.
    if (auto const index = to_linear_index(size, subscripts))
        return indexable::Get(array, *index);
    std::ostringstream found;
    vtf::write_list(found << '(', subscripts) << ')';
    throw lang::core::IndexError(vtf::concat("subscripts inside an array of size ", size), found.str());
}

Constant concatenateConstants(std::size_t dim, Constants const& arrays)
{
    // The first array gives the element type below, so `arrays` must not be empty.
    lang::core::Concatenator const layout(dim, mapEach<std::vector<ArraySize>>(arrays, constantArraySize));
    Constant result = indexable::Create({array_type(arrays.front()).base(), layout.size()});
    for (auto const& entry : layout)
        indexable::Assign(result, entry.dstIndexer().positions(), arrays[entry.src()], entry.srcIndexer().positions());
    return result;
}

Constant indexConstant(Constant const& array, IndexRanges const& ranges)
{
    ArrayType const type = array_type(array);
    lang::core::IndexerBuilder builder(type.size());
    // Ranges are appended in the order of the dimensions, and their lengths give the size of the
    // result: 2 and 3 subscripts select a 2×3 array.
    for (auto const& range : ranges)
        builder.append(range.elements());
    lang::core::Indexer const selection = builder.build();

    Constant result = indexable::Create({type.base(), selection.size()});
    // The destination lists all its positions in order, so the k-th selected element lands in the
    // k-th place.
    indexable::Assign(result, lang::core::Indexer(selection.size()).positions(), array, selection.positions());
    return result;
}

} // namespace kx::core
