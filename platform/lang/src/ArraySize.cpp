#include <lang/core/ArraySize.hpp>
#include <lang/core/Errors.hpp>
#include <vtf/Hash.hpp>
#include <vtf/Text.hpp>

#include <algorithm>
#include <numeric>

namespace lang::core {
namespace {

using vtf::concat;

constexpr std::size_t matrixRank = 2;
/// Far beyond any model, yet it keeps a stray dimension from being taken for a number of extents to allocate.
constexpr std::size_t largestRank = 65536;

/// Raises `SizeError` for an extent other than 1 along `dim` at or beyond the largest rank.
void requireWithinRank(std::size_t dim)
{
    if (dim >= largestRank)
        throw SizeError(concat("a dimension below ", largestRank), concat(dim));
}

} // namespace

ArraySize::ArraySize(Extents extents) : extents_(std::move(extents))
{
    while (size() > matrixRank && extents_.back() == 1)
        extents_.pop_back();
    while (size() < matrixRank)
        extents_.push_back(1);
    requireWithinRank(size() - 1);

    if (std::ranges::find(extents_, 0U) != extents_.end()) {
        numElements_ = 0;
        return;
    }
    for (std::size_t const extent : extents_) {
        if (__builtin_mul_overflow(numElements_, extent, &numElements_))
            throw SizeError("an element count that fits 64 bits", concat("the size ", *this));
    }
}

std::size_t ArraySize::stride(std::size_t dim) const
{
    std::span const before(extents_.data(), std::min(dim, size()));
    return std::accumulate(before.begin(), before.end(), std::size_t{1}, std::multiplies());
}

Extents ArraySize::multipliers() const
{
    Extents strides(size());
    std::exclusive_scan(extents_.begin(), extents_.end(), strides.begin(), std::size_t{1}, std::multiplies());
    return strides;
}

ArraySize ArraySize::replace(std::size_t dim, std::size_t extent) const
{
    if ((*this)(dim) == extent)
        return *this;
    // Before the extents are made: a stray dimension would have them take all memory.
    requireWithinRank(dim);
    Extents extents = extents_;
    extents.resize(std::max(size(), dim + 1), 1);
    extents[dim] = extent;
    return ArraySize(std::move(extents));
}

ArraySize ArraySize::reshape(ArraySize const& target) const
{
    if (target.numElements() != numElements())
        throw SizeError(concat("a size of ", numElements(), " elements to reshape ", *this, " to"), concat(target));
    return target;
}

ArraySize ArraySize::transpose() const
{
    requireMatrix();
    return {n(), m()};
}

ArraySize& ArraySize::operator*=(ArraySize const& factors)
{
    Extents products(std::max(size(), factors.size()));
    for (std::size_t dim = 0; dim < products.size(); ++dim) {
        if (__builtin_mul_overflow((*this)(dim), factors(dim), &products[dim]))
            throw SizeError("extents that fit 64 bits", concat(*this, " repeated ", factors, " times"));
    }
    return *this = ArraySize(std::move(products));
}

void ArraySize::requireMatrix() const
{
    if (size() != matrixRank)
        throw SizeError("a matrix", concat("the size ", *this));
}

void ArraySize::check(std::size_t index) const
{
    if (index >= numElements())
        throw IndexError(concat("an index below ", numElements(), " into an array of size ", *this), concat(index));
}

ArraySize mtimes(ArraySize const& a, ArraySize const& b)
{
    a.requireMatrix();
    b.requireMatrix();
    if (a.n() != b.m())
        throw SizeError("equal inner extents for a matrix product", concat(a, " and ", b));
    return {a.m(), b.n()};
}

std::strong_ordering operator<=>(ArraySize const& a, ArraySize const& b)
{
    if (a == b)
        return std::strong_ordering::equal;
    return a.extents() < b.extents() ? std::strong_ordering::less : std::strong_ordering::greater;
}

std::size_t hash_value(ArraySize const& size)
{
    return std::accumulate(size.extents().begin(), size.extents().end(), std::size_t{0}, vtf::hash_combine);
}

std::ostream& operator<<(std::ostream& os, ArraySize const& size)
{
    return vtf::write_list(os, size.extents(), "x");
}

} // namespace lang::core
