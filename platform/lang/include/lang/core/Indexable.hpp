#pragma once

#include <lang/core/Constant.hpp>
#include <lang/core/IndexMaps.hpp>

/// Access to the elements of array constants. A scalar or a tuple in the place of an array raises `vtf::BadGet`, and a
/// position outside the array `IndexError`.
namespace lang::core::indexable {

/// The element at a linear index.
KX_PLATFORM_EXPORT Constant Get(Constant const& array, std::size_t index);
/// An array of zeros.
KX_PLATFORM_EXPORT Constant Create(ArrayType const& type);
/// Stores the elements of `source` at `from` into `target` at `to`, pairwise. A narrower element type is converted; a
/// wider one raises `TypeError`.
KX_PLATFORM_EXPORT void Assign(Constant& target, Positions to, Constant const& source, Positions from);
/// The same elements in the same order. Raises `SizeError` for another element count.
KX_PLATFORM_EXPORT Constant Reshape(Constant const& array, ArraySize const& size);
/// The array repeated along each dimension.
KX_PLATFORM_EXPORT Constant Repmat(Constant const& array, ArraySize const& factors);

/// The unsigned scalar inside; other element types raise `TypeError`.
KX_PLATFORM_EXPORT std::size_t ToIndex(Constant const& index);
/// The unsigned array inside; other element types raise `TypeError`.
KX_PLATFORM_EXPORT Array<std::uint64_t> ToIndexRange(Constant const& indices);

} // namespace lang::core::indexable
