/*
 * Reduces an array along one dimension, either to accumulated values or to the positions of
 * extreme elements. The type rule runs first, so it rejects unsuitable operands and supplies the
 * result size. mapSlices then builds one strided view per result element and hands it to the fold
 * or search. An extent of 0 never reaches a slice: accumulations fill in their identity, and
 * extrema give an empty result.
 */
#include "Elements.hpp"
#include "OperatorTable.hpp"
#include "ScalarArithmetic.hpp"

#include <lang/core/Arithmetic.hpp>
#include <lang/core/TypeRules.hpp>

#include <limits>

namespace lang::core {
namespace {

/// The elements of an array along one dimension, with all other subscripts fixed.
template <Element T>
struct Slice {
    // Points into the array's own storage, so a slice must not outlive the array.
    T const* first;
    std::size_t stride;
    std::size_t length;

    T operator[](std::size_t position) const { return first[position * stride]; }
};

/// The array of type `result` that holds `reduce` of each slice. The extent along `dim` must not be 0.
template <Element T, class Reduce>
Constant mapSlices(Array<T> const& array, std::size_t dim, ArrayType const& result, Reduce reduce)
{
    std::size_t const stride = array.size().stride(dim);
    std::size_t const length = array.size()(dim);
    // k / stride counts the blocks before the slice and k % stride is the offset within one. Along
    // dimension 0 of 2x3, stride is 1 and length 2, so k = 2 starts at 2 * 1 * 2 + 0 = 4 and reads
    // elements 4 and 5.
    return Array<std::invoke_result_t<Reduce, Slice<T>>>::generate(result.size(), [&](std::size_t k) {
        return reduce(Slice<T>{array.begin() + k / stride * stride * length + k % stride, stride, length});
    });
}

template <Element T>
T foldSlice(Slice<T> slice, auto function)
{
    // Seeding with the first element requires a length of at least 1. The fold runs from left to
    // right, which fixes how real sums round.
    T result = slice[0];
    for (std::size_t position = 1; position < slice.length; ++position)
        result = function(result, slice[position]);
    return result;
}

template <Element T>
T accumulate(accum::Id id, Slice<T> slice)
{
    switch (id) {
    case accum::Id::Sum: return foldSlice(slice, scalar::add);
    case accum::Id::Product: return foldSlice(slice, scalar::multiply);
    // Compiled for each element type, but accum_type lets only logicals get this far for Any and
    // All.
    case accum::Id::Any: return foldSlice(slice, std::logical_or());
    case accum::Id::All: return foldSlice(slice, std::logical_and());
    case accum::Id::Min: return foldSlice(slice, scalar::min);
    case accum::Id::Max: return foldSlice(slice, scalar::max);
    }
    vtf::badVisit();
}

template <class Better, Element T>
std::uint64_t extremePosition(Slice<T> slice)
{
    std::size_t best = 0;
    for (std::size_t position = 1; position < slice.length; ++position) {
        // A tie does not displace the best, so the earliest position wins: the minimum of 3, 1, 1
        // is at position 1.
        if (scalar::displaces<Better>(slice[position], slice[best]))
            best = position;
    }
    return best;
}

template <Element T>
T identity(accum::Id id)
{
    using Limits = std::numeric_limits<T>;
    switch (id) {
    case accum::Id::Sum:
    case accum::Id::Any: return T{0};
    case accum::Id::Product:
    case accum::Id::All: return T{1};
    // For reals the largest finite value would not be neutral, since the minimum of it and
    // infinity is not infinity.
    case accum::Id::Min: return Limits::has_infinity ? Limits::infinity() : Limits::max();
    // For floating-point types Limits::min() is the smallest positive normal value, not the
    // lowest, hence the negated infinity.
    case accum::Id::Max: return Limits::has_infinity ? static_cast<T>(-Limits::infinity()) : Limits::min();
    }
    vtf::badVisit();
}

} // namespace

Constant apply(accum::Id id, std::size_t dim, Constant const& operand)
{
    Type const type = accum_type(id, dim, value_type(operand));
    auto const& result = type.get<ArrayType>();
    return visitArray(operand, [&]<class T>(Array<T> const& array) -> Constant {
        // The result still has extent 1 along dim, so summing 3x0 along dimension 1 gives 3x1
        // zeros.
        if (array.size()(dim) == 0)
            return Array<T>::generate(result.size(), [&](std::size_t) { return identity<T>(id); });
        return mapSlices(array, dim, result, [&](Slice<T> slice) { return accumulate(id, slice); });
    });
}

Constant apply(extrema::Id id, std::size_t dim, Constant const& operand)
{
    // Along an extent of 0 the result is empty too, so no slice is read.
    Type const type = extrema_type(id, dim, value_type(operand));
    return visitArray(operand, [&]<class T>(Array<T> const& array) {
        return mapSlices(array, dim, type.get<ArrayType>(), [&](Slice<T> slice) {
            return id == extrema::Id::Min ? extremePosition<std::less<>>(slice)
                                          : extremePosition<std::greater<>>(slice);
        });
    });
}

ScalarConstant accumulation_ident(accum::Id id, type::Id element)
{
    // Refuses pairs that have no meaning, such as a sum over logicals, before a value is made up
    // for them.
    requireAccepted(accum::base(id), element);
    return visitElementType(element, [&]<class T>(T) { return ScalarConstant(identity<T>(id)); });
}

} // namespace lang::core
