#pragma once

#include "common/Traversal.hpp"

#include <kx/core/ExpressionType.hpp>
#include <kx/expr/Utilities.hpp>

#include <span>

namespace kx::core {

/// The kinds whose type follows from the types of their operands alone.
inline constexpr KindSet structuralKinds = {
    Kind::Constant,   Kind::Colon,       Kind::Eye,         Kind::UniformArray,     Kind::Op,
    Kind::Accum,      Kind::Extrema,     Kind::Conditional, Kind::ArrayConditional, Kind::BlockIndex,
    Kind::ArrayIndex, Kind::ScalarIndex, Kind::Extract,     Kind::Concatenate,      Kind::Join,
    Kind::Reshape,    Kind::Repmat,      Kind::Conversion,  Kind::ToArray,
};

/// A tag has its operand's type, so a chain that typing walks goes on at the first operand of what the tags hold.
struct FirstOperandPastTags {
    Expression const& operator()(Expression const& link) const { return operands(pop_tags(link)).front(); }
};

/// The type of a time derivative: the same shape, with real elements.
Type realTypeLike(Type const& type);

/// The type of a node of one of the `structuralKinds`, from the `types` of its operands.
Type structuralType(Expression const& e, std::span<Type const> types);

/// The same, with the operands typed by `typeOf`.
template <std::invocable<Expression const&> Oracle>
Type structuralType(Expression const& e, Oracle& typeOf)
{
    return combineEach(operands(e), typeOf, [&](std::span<Type const> types) { return structuralType(e, types); });
}

/// The type of `e` by the rule of its kind. Operands are typed through `et`, and so through its cache.
Type typeOfNode(ExpressionType const& et, Expression const& e);

} // namespace kx::core
