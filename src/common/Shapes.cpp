/*
 * Computes the size that a derivative takes, and builds arrays that repeat a value or another
 * array.
 */
#include "common/Shapes.hpp"

namespace kx::core {

ArraySize derivativeSize(Type const& value, Type const& variable)
{
    lang::core::Extents extents;
    auto const append = [&](ArraySize const& size) {
        extents.insert(extents.end(), size.extents().begin(), size.extents().end());
    };
    if (value.isScalar())
        extents.push_back(1);
    else
        append(value.get<ArrayType>().size());
    // For a 2 by 3 value and a 4 by 1 variable the extents are 2, 3, 4, 1; a scalar value gives 1,
    // 4, 1.
    if (variable.isArray())
        append(variable.get<ArrayType>().size());
    return ArraySize(std::move(extents));
}

Expression filledWith(ScalarConstant const& value, Type const& type)
{
    if (type.isScalar())
        return to_constant(value);
    return UniformArray(value, type.get<ArrayType>().size());
}

Expression repmatWithFactors(Expression const& x, ArraySize const& factors)
{
    if (auto const* uniform = x.getIf<UniformArray>())
        return UniformArray(uniform->value(), factors * uniform->size());
    // The recursion looks at the inner operand afresh, so a whole nest of repetitions collapses,
    // also onto a uniform array at its bottom.
    if (auto const* inner = x.getIf<Repmat>())
        return repmatWithFactors(inner->operand(), factors * inner->factors());
    return factors.numElements() == 1 ? x : Repmat(x, factors);
}

Expression broadcast(Expression scalar, ArraySize const& size)
{
    return Repmat(ToArray(std::move(scalar)), size);
}

} // namespace kx::core
