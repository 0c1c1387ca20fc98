/*
 * Folds reshapes, repeats and element type conversions over simplified operands. Compact literals
 * are tried first, so that an array is expanded to its elements only when no shorter form applies.
 */
#include "simplify/Simplifier.hpp"

#include <lang/core/Indexable.hpp>

namespace kx::core {

namespace indexable = lang::core::indexable;

Expression foldReshape(Expression const& e, TypeMemo& types)
{
    ArraySize const& target = e.get<Reshape>().size();
    Expression const& x = e.get<Reshape>().operand();
    if (auto const* uniform = x.getIf<UniformArray>())
        return UniformArray(uniform->value(), target);
    // Reshaping keeps the order of the elements, so only the outermost size matters.
    if (auto const* inner = x.getIf<Reshape>())
        return Reshape(inner->operand(), target);
    if (types.arraySize(x) == target)
        return x;
    return isConstantLike(x) ? indexable::Reshape(literalValue(x), target) : e;
}

Expression foldRepmat(Expression const& e)
{
    ArraySize const& factors = e.get<Repmat>().factors();
    Expression const& x = e.get<Repmat>().operand();
    // Factors are whole numbers, so a product of 1 means that nothing is repeated.
    if (x.id() == Kind::UniformArray || x.id() == Kind::Repmat || factors.numElements() == 1)
        return repmatWithFactors(x, factors);
    return isConstantLike(x) ? indexable::Repmat(literalValue(x), factors) : e;
}

Expression foldConversion(Expression const& e)
{
    type::Id const target = e.get<Conversion>().target();
    Expression const& x = e.get<Conversion>().operand();
    // An identity matrix holds just 0 and 1, so changing its element type is enough.
    if (auto const* eye = x.getIf<Eye>())
        return Eye(target, eye->size());
    if (x.id() == Kind::Colon && target == type::Id::Unsigned)
        return x;
    auto const byElements = [&] { return convert(target, literalValue(x)); };
    auto const* uniform = x.getIf<UniformArray>();
    if (!uniform)
        return isConstantLike(x) ? byElements() : e;
    auto const byScalar = [&] {
        return UniformArray(ScalarConstant(convert(target, to_constant(uniform->value()))), uniform->size());
    };
    // A 0x3 array with the scalar -1 shows why the fallback matters: -1 has no unsigned value, but
    // the array has no element to convert.
    return foldUniform(byScalar, byElements);
}

} // namespace kx::core
