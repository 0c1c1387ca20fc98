#pragma once

#include <kx/platform_export.hpp>
#include <vtf/SmallVector.hpp>

#include <compare>
#include <cstddef>
#include <initializer_list>
#include <iosfwd>
#include <span>

namespace lang::core {

/// One number per dimension: extents, strides or subscripts.
using Extents = vtf::SmallVector<std::size_t, 4>;

/// The extents of an array, whose elements lie in column-major order and count from 0.
///
/// A size is normalised: it stores at least two extents and no further trailing ones, so {4} and {4, 1, 1} are both
/// 4x1. Whatever makes a size raises `SizeError` when the element count overflows, or when an extent other than 1 lies
/// along a dimension from 65,536 up.
class KX_PLATFORM_EXPORT ArraySize {
public:
    ArraySize(std::initializer_list<std::size_t> extents) : ArraySize(Extents(extents)) {}
    explicit ArraySize(Extents extents);

    /// The rank: how many extents are stored.
    std::size_t size() const { return extents_.size(); }
    Extents const& extents() const { return extents_; }
    /// The extent along `dim`, which is 1 at and beyond the rank.
    std::size_t operator()(std::size_t dim) const { return dim < size() ? extents_[dim] : 1; }
    std::size_t m() const { return extents_[0]; }
    std::size_t n() const { return extents_[1]; }
    std::size_t numElements() const { return numElements_; }

    /// The distance between neighbours along `dim`, for any dimension.
    std::size_t stride(std::size_t dim) const;
    /// The stride of each stored extent.
    Extents multipliers() const;

    /// A copy whose extent along `dim`, which may lie beyond the rank, is `extent`.
    [[nodiscard]] ArraySize replace(std::size_t dim, std::size_t extent) const;
    /// `target`, or `SizeError` if its element count differs.
    ArraySize reshape(ArraySize const& target) const;
    /// Raises `SizeError` unless this is a matrix.
    [[nodiscard]] ArraySize transpose() const;
    /// Multiplies extent by extent.
    ArraySize& operator*=(ArraySize const& factors);

    /// Raises `SizeError` unless the rank is 2.
    void requireMatrix() const;
    /// Raises `IndexError` unless `index` is the linear index of an element.
    void check(std::size_t index) const;

    friend bool operator==(ArraySize const&, ArraySize const&) = default;

private:
    Extents extents_;
    std::size_t numElements_ = 1;
};

inline ArraySize operator*(ArraySize size, ArraySize const& factors)
{
    size *= factors;
    return size;
}

/// The size of the matrix product, or `SizeError`.
KX_PLATFORM_EXPORT ArraySize mtimes(ArraySize const& a, ArraySize const& b);

KX_PLATFORM_EXPORT std::strong_ordering operator<=>(ArraySize const& a, ArraySize const& b);
KX_PLATFORM_EXPORT std::size_t hash_value(ArraySize const& size);
/// Writes "2x3".
KX_PLATFORM_EXPORT std::ostream& operator<<(std::ostream& os, ArraySize const& size);

} // namespace lang::core
