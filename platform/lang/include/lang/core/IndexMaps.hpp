#pragma once

#include <lang/core/ArraySize.hpp>
#include <vtf/Positive.hpp>

#include <optional>
#include <span>
#include <vector>

/// Where the elements of one array lie in another.
///
/// Subscripts need not match the rank: the last one spans all remaining dimensions, and one beyond the rank addresses
/// an extent of 1.
namespace lang::core {

/// Linear indices into an array, or subscripts along one dimension.
using Positions = std::span<std::size_t const>;

/// The linear index of the element at `subscripts`; none if they lie outside the array. No subscripts mean element 0.
KX_PLATFORM_EXPORT std::optional<std::size_t> to_linear_index(ArraySize const& size, Extents const& subscripts);

/// The `count` subscripts of the element at a linear index; none if it lies outside the array.
KX_PLATFORM_EXPORT std::optional<Extents> to_multi_index(ArraySize const& size, std::size_t index,
                                                         vtf::Positive<std::size_t> count);

/// Where element `index` of the transpose of a matrix lies in the matrix.
inline std::size_t transposed_index(ArraySize const& matrix, std::size_t index)
{
    return index % matrix.n() * matrix.m() + index / matrix.n();
}

/// Where element `index` of a repetition lies in the repeated array.
KX_PLATFORM_EXPORT std::size_t tiled_index(ArraySize const& tile, ArraySize const& factors, std::size_t index);

/// A selection from an array: its size, and the linear index of each selected element in the selection's order.
class KX_PLATFORM_EXPORT Indexer {
public:
    /// Selects every element, in order.
    explicit Indexer(ArraySize size);
    Indexer(ArraySize size, std::vector<std::size_t> positions)
        : size_(std::move(size)), positions_(std::move(positions))
    {
    }

    ArraySize const& size() const { return size_; }
    Positions positions() const { return positions_; }

private:
    ArraySize size_;
    std::vector<std::size_t> positions_;
};

/// Collects the subscripts to select along each dimension; the selection is their grid.
class KX_PLATFORM_EXPORT IndexerBuilder {
public:
    explicit IndexerBuilder(ArraySize size) : size_(std::move(size)) {}

    /// The subscripts along the next dimension.
    void append(Positions subscripts) { ranges_.emplace_back(subscripts.begin(), subscripts.end()); }
    /// Raises `IndexError` for a subscript outside its dimension. With nothing appended it selects the whole array.
    Indexer build() const;

private:
    ArraySize size_;
    std::vector<std::vector<std::size_t>> ranges_;
};

/// The size of a concatenation along `dim`. Raises `SizeError` unless all other extents agree.
KX_PLATFORM_EXPORT ArraySize concatenated_size(std::size_t dim, std::span<ArraySize const> sizes);

/// For each operand of a concatenation, where its elements go.
class KX_PLATFORM_EXPORT Concatenator {
public:
    class Entry {
    public:
        Entry(std::size_t src, Indexer destination)
            : src_(src), source_(destination.size()), destination_(std::move(destination))
        {
        }

        /// The number of the operand.
        std::size_t src() const { return src_; }
        Indexer const& srcIndexer() const { return source_; }
        Indexer const& dstIndexer() const { return destination_; }

    private:
        std::size_t src_;
        Indexer source_;
        Indexer destination_;
    };

    Concatenator(std::size_t dim, std::span<ArraySize const> sizes);

    ArraySize const& size() const { return size_; }
    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }

private:
    ArraySize size_;
    std::vector<Entry> entries_;
};

/// For each element of a concatenation, where it came from.
class KX_PLATFORM_EXPORT InverseConcatenator {
public:
    struct Source {
        std::size_t operand;
        std::size_t index;
    };

    InverseConcatenator(std::size_t dim, std::span<ArraySize const> sizes);

    /// Raises `IndexError` for an index outside the concatenation.
    Source operator()(std::size_t index) const;

private:
    ArraySize size_;
    std::vector<std::size_t> runEnds_;
};

} // namespace lang::core
