#pragma once

#include "common/Traversal.hpp"

#include <kx/expr/Expression.hpp>
#include <lang/core/Indexable.hpp>

#include <vector>

/// Operations on constants that the evaluator and the simplifier share. Errors are those of the language kernel.
namespace kx::core {

/// One array of subscripts for each dimension.
using IndexRanges = std::vector<lang::core::Array<std::uint64_t>>;

ArraySize constantArraySize(Constant const& array);

/// The last subscript spans all remaining dimensions; with none, this is the first element.
Constant elementAt(Constant const& array, lang::core::Extents const& subscripts);

/// The result has the element type of the first constant.
Constant concatenateConstants(std::size_t dim, Constants const& arrays);

/// The grid of elements that the ranges span; with no range, the whole array.
Constant indexConstant(Constant const& array, IndexRanges const& ranges);

/// The value of a `BlockIndex`, `ArrayIndex` or `ScalarIndex` node. `valueOf` is asked for the indices, then the array.
template <class ValueOf>
Constant selectFromConstant(Expression const& e, ValueOf valueOf)
{
    namespace indexable = lang::core::indexable;
    Expression const& array = operands(e).front();
    std::span<Expression const> const indices = operands(e).subspan(1);
    if (e.id() == Kind::ScalarIndex) {
        auto const subscripts = mapEach<lang::core::Extents>(
            indices, [&](Expression const& index) { return indexable::ToIndex(valueOf(index)); });
        return elementAt(valueOf(array), subscripts);
    }
    auto const ranges =
        mapEach<IndexRanges>(indices, [&](Expression const& index) { return indexable::ToIndexRange(valueOf(index)); });
    Constant const selection = indexConstant(valueOf(array), ranges);
    return e.id() == Kind::BlockIndex ? indexable::Reshape(selection, ranges.front().size()) : selection;
}

} // namespace kx::core
