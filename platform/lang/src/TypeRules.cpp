/*
 * Works out the type of each operation's result from the operand types alone and throws where the
 * operation does not apply. Index values are unknown at this stage, so only their element types
 * and counts are checked. Operators on real scalars take a short path in op_type; the rest go
 * through checkedOpType. Element-wise rules take their shape from commonShape and then swap the
 * element type with conversion_type.
 */
#include "OperandChecks.hpp"
#include "OperatorTable.hpp"

#include <lang/core/IndexMaps.hpp>
#include <lang/core/TypeRules.hpp>

#include <algorithm>

namespace lang::core {
namespace {

using vtf::concat;

ArraySize const& sizeOf(Type const& array)
{
    return array.get<ArrayType>().size();
}

/// The same elements as `array` in another size.
Type resized(Type const& array, ArraySize size)
{
    return ArrayType(ground_type(array), std::move(size));
}

/// The operand whose shape an element-wise result takes: the first array if there is one.
Type const& commonShape(std::string_view operation, std::span<Type const> operands)
{
    // Needs at least one operand. The choice moves on until it meets an array, and later arrays
    // must match it: a scalar, 2x3 and a scalar give 2x3, while 2x3 and 3x2 throw.
    Type const* shape = &operands.front();
    for (Type const& operand : operands.subspan(1)) {
        if (!shape->isArray())
            shape = &operand;
        else if (operand.isArray() && sizeOf(operand) != sizeOf(*shape))
            throw SizeError(concat("arrays of one size for ", operation), concat(*shape, " and ", operand));
    }
    return *shape;
}

void requireCondition(type::Id element)
{
    if (element != type::Id::Logical)
        throw TypeError("a logical condition", concat(element));
}

ArraySize const& indexArraySize(Type const& index)
{
    auto const& array = index.get<ArrayType>();
    requireIndexElements(array.base());
    return array.size();
}

[[gnu::noinline]] Type checkedOpType(op::Id id, std::span<Type const> operands, bool promote)
{
    // Comes first because the branches below read operands[0] and operands[1] without looking at
    // the count.
    op::check_arity(id, operands.size());
    // Transpose and Mtimes are handled apart, as their result sizes are not the common shape of
    // the operands.
    if (id == op::Id::Transpose)
        return resized(operands[0], sizeOf(operands[0]).transpose());
    if (id == op::Id::Mtimes) {
        ArraySize size = mtimes(sizeOf(operands[0]), sizeOf(operands[1]));
        return ArrayType(computationType(id, operands, promote), std::move(size));
    }
    OperatorTraits const& traits = traitsOf(id);
    type::Id const computed = computationType(id, operands, promote);
    // A comparison is computed in the operands' type but yields logicals: lt of a 2x3 integer
    // array and an integer scalar gives 2x3 logical.
    return conversion_type(traits.compares() ? type::Id::Logical : computed, commonShape(traits.name, operands));
}

} // namespace

ScalarType scalar_type(Type const& type)
{
    if (!type.isScalar())
        throw UnexpectedNonScalarType(type);
    return type.get<ScalarType>();
}

Type op_type(op::Id id, std::span<Type const> operands, bool promote)
{
    auto const isRealScalar = [](Type const& type) { return type.isScalar() && ground_type(type) == type::Id::Real; };
    // Empty for a wrong count as well, so checkedOpType gets to raise the error. With no operands
    // all_of would hold, but no operator takes 0.
    auto const result = resultForRealScalars(id, operands.size());
    if (result && std::ranges::all_of(operands, isRealScalar))
        return ScalarType(*result);
    return checkedOpType(id, operands, promote);
}

Type accum_type(accum::Id id, std::size_t dim, Type const& operand)
{
    auto const& array = operand.get<ArrayType>();
    // An accumulation accepts what its binary operator accepts, so Sum refuses logicals and Any
    // refuses numbers.
    requireAccepted(accum::base(id), array.base());
    return resized(operand, array.size().replace(dim, 1));
}

Type extrema_type(extrema::Id id, std::size_t dim, Type const& operand)
{
    // Computed even when the size is not used, because it checks the element type.
    Type const reduced = accum_type(extrema::accumulation(id), dim, operand);
    // An extent of 0 has no position to report, so 3x0 along dimension 1 stays 3x0, whereas
    // accum_type would give 3x1.
    return conversion_type(type::Id::Unsigned, sizeOf(operand)(dim) == 0 ? operand : reduced);
}

Type conditional_type(Type const& condition, Type const& whenTrue, Type const& whenFalse)
{
    requireCondition(scalar_type(condition)());
    // Whole types must match here, sizes included; array_conditional_type compares element types
    // and lets a scalar branch stand beside an array.
    if (whenTrue != whenFalse)
        throw TypeError("branches of one type", concat(whenTrue, " and ", whenFalse));
    return whenTrue;
}

Type array_conditional_type(Type const& condition, Type const& whenTrue, Type const& whenFalse)
{
    requireCondition(condition.get<ArrayType>().base());
    if (ground_type(whenTrue) != ground_type(whenFalse))
        throw TypeError("branches of one element type", concat(whenTrue, " and ", whenFalse));
    // The condition takes part in the shape, so a 2x3 condition with two scalar branches gives
    // 2x3.
    Type const operands[] = {condition, whenTrue, whenFalse};
    return conversion_type(ground_type(whenTrue), commonShape("an element-wise conditional", operands));
}

Type block_index_type(Type const& array, Type const& index)
{
    type::Id const element = array.get<ArrayType>().base();
    // The shape comes from the index and only the element type from the array: a 2x2 index into a
    // 1x9 array gives 2x2.
    return ArrayType(element, indexArraySize(index));
}

Type array_index_type(Type const& array, std::span<Type const> indices)
{
    type::Id const element = array.get<ArrayType>().base();
    // No indices select the whole array, as in IndexerBuilder::build.
    if (indices.empty())
        return array;
    Extents extents;
    // Only the number of elements in an index counts, not its shape: indices of 1x3 and 2x2 give
    // 3x4.
    for (Type const& index : indices)
        extents.push_back(indexArraySize(index).numElements());
    return ArrayType(element, ArraySize(std::move(extents)));
}

Type scalar_index_type(Type const& array, std::span<Type const> indices)
{
    type::Id const element = array.get<ArrayType>().base();
    for (Type const& index : indices)
        requireIndexElements(scalar_type(index)());
    return ScalarType(element);
}

Type extract_type(std::size_t index, Type const& tuple)
{
    Types const& elements = tuple.get<TupleType>().types();
    // Must precede the access below, which does no range check of its own.
    requireTupleElement(index, elements.size());
    return elements[index];
}

Type concatenate_type(std::size_t dim, std::span<Type const> operands)
{
    std::vector<ArraySize> sizes;
    for (Type const& operand : operands) {
        sizes.push_back(sizeOf(operand));
        if (ground_type(operand) != ground_type(operands.front()))
            throw TypeError("one element type to concatenate", concat(operands.front(), " and ", operand));
    }
    // Kept ahead of the return: with no operands the loop is skipped and this call throws, before
    // front() is read from an empty span.
    ArraySize size = concatenated_size(dim, sizes);
    return resized(operands.front(), std::move(size));
}

Type reshape_type(ArraySize const& target, Type const& operand)
{
    return resized(operand, sizeOf(operand).reshape(target));
}

Type repmat_type(ArraySize const& factors, Type const& operand)
{
    return resized(operand, sizeOf(operand) * factors);
}

Type conversion_type(type::Id target, Type const& operand)
{
    // Reading the ground type makes a tuple fail here, so the code below deals only with scalars
    // and arrays.
    if (ground_type(operand) == target)
        return operand;
    if (operand.isScalar())
        return ScalarType(target);
    return ArrayType(target, sizeOf(operand));
}

Type to_array_type(Type const& operand)
{
    // A scalar becomes a 1x1 array with the same element type.
    return operand.isArray() ? operand : resized(operand, {1, 1});
}

} // namespace lang::core
