/*
 * Translates between subscripts, linear positions and the source positions that indexing, tiling
 * and concatenation read, all counted from 0 in column-major order. IndexerBuilder checks its
 * ranges and then lists one source position per selected element. Concatenator lists where each
 * operand's elements land in the result, and InverseConcatenator leads from a result position back
 * to the operand. Both work from the same run ends, so a change to those affects the two
 * directions alike.
 */
#include <lang/core/Errors.hpp>
#include <lang/core/IndexMaps.hpp>
#include <vtf/Text.hpp>

#include <algorithm>
#include <numeric>

namespace lang::core {
namespace {

using vtf::concat;

/// The extent that subscript `dim` of `count` runs over.
std::size_t addressedExtent(ArraySize const& size, std::size_t dim, std::size_t count)
{
    std::size_t extent = size(dim);
    // Runs only for the last subscript, which also covers the dimensions after it: with two
    // subscripts into 2x3x4, the second stays below 3 * 4 = 12.
    for (std::size_t later = count; dim + 1 == count && later < size.size(); ++later)
        extent *= size(later);
    return extent;
}

/// In column-major order a concatenation takes one run of elements from each operand in turn, round after round.
/// This gives where each operand's run ends within a round.
std::vector<std::size_t> runEnds(std::size_t dim, std::span<ArraySize const> sizes)
{
    std::vector<std::size_t> ends;
    std::size_t end = 0;
    for (ArraySize const& size : sizes) {
        // Joining 2x3 and 1x3 along dimension 0 gives runs of 2 and 1, so the ends are 2 and 3.
        end += size.stride(dim) * size(dim);
        ends.push_back(end);
    }
    return ends;
}

} // namespace

std::optional<std::size_t> to_linear_index(ArraySize const& size, Extents const& subscripts)
{
    // Without this test an empty subscript list would skip the loop and give position 0 of an
    // array that has none.
    if (size.numElements() == 0)
        return std::nullopt;
    std::size_t index = 0;
    for (std::size_t dim = 0, stride = 1; dim < subscripts.size(); stride *= size(dim++)) {
        if (subscripts[dim] >= addressedExtent(size, dim, subscripts.size()))
            return std::nullopt;
        index += subscripts[dim] * stride;
    }
    return index;
}

std::optional<Extents> to_multi_index(ArraySize const& size, std::size_t index, vtf::Positive<std::size_t> count)
{
    // Passing this test also means that no extent is 0, which the modulo and division below depend
    // on.
    if (index >= size.numElements())
        return std::nullopt;
    Extents subscripts;
    for (std::size_t dim = 0; dim + 1 < count.get(); ++dim) {
        subscripts.push_back(index % size(dim));
        index /= size(dim);
    }
    // The last subscript keeps the whole remaining quotient: 23 in 2x3x4 with two subscripts gives
    // (1, 11), the form that to_linear_index takes back.
    subscripts.push_back(index);
    return subscripts;
}

std::size_t tiled_index(ArraySize const& tile, ArraySize const& factors, std::size_t index)
{
    std::size_t source = 0;
    std::size_t stride = 1;
    // The modulo folds a repeat back onto the tile, and the division moves on to the next
    // dimension of the tiled array. For a 2x3 tile repeated 2x2, index 6 is row 2, column 1 of 4x6
    // and maps to 0 + 1 * 2 = 2. The tile must have no extent of 0.
    for (std::size_t dim = 0; dim < tile.size(); stride *= tile(dim++)) {
        source += index % tile(dim) * stride;
        index /= tile(dim) * factors(dim);
    }
    return source;
}

// The positions are counted from size_, as the parameter has been moved from; size_ must therefore
// stay declared before positions_.
Indexer::Indexer(ArraySize size) : size_(std::move(size)), positions_(size_.numElements())
{
    std::iota(positions_.begin(), positions_.end(), std::size_t{0});
}

Indexer IndexerBuilder::build() const
{
    if (ranges_.empty())
        return Indexer(size_);

    Extents counts;
    for (std::size_t dim = 0; dim < ranges_.size(); ++dim) {
        std::size_t const extent = addressedExtent(size_, dim, ranges_.size());
        for (std::size_t const subscript : ranges_[dim]) {
            // All subscripts are checked here, before any position is computed from them.
            if (subscript >= extent)
                throw IndexError(concat("an index below ", extent, " along dimension ", dim, " of ", size_),
                                 concat(subscript));
        }
        counts.push_back(ranges_[dim].size());
    }

    ArraySize selection(std::move(counts));
    std::vector<std::size_t> positions(selection.numElements());
    // The strides of the source and of the selection along `dim`, kept as running products: a stride of its own for
    // each dimension would cost the square of the rank.
    std::size_t stride = 1;
    std::size_t period = 1;
    for (std::size_t dim = 0; dim < ranges_.size(); ++dim) {
        // Ranges {1} and {0, 2} into 2x3 add 1 to both positions, then 0 and 4, giving 1 and 5. An
        // empty range leaves no positions, so its length of 0 is never a divisor.
        for (std::size_t k = 0; k < positions.size(); ++k)
            positions[k] += stride * ranges_[dim][k / period % ranges_[dim].size()];
        stride *= size_(dim);
        period *= ranges_[dim].size();
    }
    return {std::move(selection), std::move(positions)};
}

ArraySize concatenated_size(std::size_t dim, std::span<ArraySize const> sizes)
{
    if (sizes.empty())
        throw InvalidExpressions1();
    // With dim set to 1, sizes that may be joined become equal: 2x3 and 2x4 along dimension 1 both
    // turn into 2x1, and the result is 2x7.
    ArraySize const slice = sizes.front().replace(dim, 1);
    std::size_t extent = 0;
    for (ArraySize const& size : sizes) {
        if (size.replace(dim, 1) != slice)
            throw SizeError(concat("sizes that differ only along dimension ", dim, " to concatenate"),
                            concat(sizes.front(), " and ", size));
        if (__builtin_add_overflow(extent, size(dim), &extent))
            throw SizeError("extents that fit 64 bits", concat("a longer concatenation along dimension ", dim));
    }
    return slice.replace(dim, extent);
}

// Computing size_ first rejects an empty list or mismatched sizes before the runs are laid out.
Concatenator::Concatenator(std::size_t dim, std::span<ArraySize const> sizes) : size_(concatenated_size(dim, sizes))
{
    std::vector<std::size_t> const ends = runEnds(dim, sizes);
    std::size_t begin = 0;
    for (std::size_t operand = 0; operand < sizes.size(); begin = ends[operand++]) {
        std::size_t const run = ends[operand] - begin;
        std::vector<std::size_t> positions(sizes[operand].numElements());
        // In the 2x3 and 1x3 example, element 1 of the second operand goes to 1 / 1 * 3 + 2 + 0 =
        // 5. An operand with a run of 0 has no elements, so nothing is divided by it.
        for (std::size_t k = 0; k < positions.size(); ++k)
            positions[k] = k / run * ends.back() + begin + k % run;
        entries_.emplace_back(operand, Indexer(sizes[operand], std::move(positions)));
    }
}

InverseConcatenator::InverseConcatenator(std::size_t dim, std::span<ArraySize const> sizes)
    : size_(concatenated_size(dim, sizes)), runEnds_(runEnds(dim, sizes))
{
}

InverseConcatenator::Source InverseConcatenator::operator()(std::size_t index) const
{
    size_.check(index);
    std::size_t const round = index / runEnds_.back();
    std::size_t const offset = index % runEnds_.back();
    // An offset equal to an end belongs to the next operand, and upper_bound also passes over
    // empty operands: with ends 2, 2, 3, offset 2 selects operand 2.
    auto const operand = static_cast<std::size_t>(std::ranges::upper_bound(runEnds_, offset) - runEnds_.begin());
    std::size_t const begin = operand == 0 ? 0 : runEnds_[operand - 1];
    return {operand, round * (runEnds_[operand] - begin) + offset - begin};
}

} // namespace lang::core
