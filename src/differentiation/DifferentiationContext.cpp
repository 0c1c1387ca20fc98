/*
 * Puts values and derivatives into the matrix form that the rules combine: one row for each
 * element of a node, one column for each element of a variable.
 */
#include "differentiation/DifferentiationContext.hpp"

#include "common/Builders.hpp"
#include "common/Shapes.hpp"
#include "common/Traversal.hpp"

namespace kx::core {

Expression const& realZero()
{
    static Expression const node = 0.0;
    return node;
}

Expression const& realOne()
{
    static Expression const node = 1.0;
    return node;
}

Expression DifferentiationContext::toColumnByType(Expression const& e)
{
    Type const type = types(e);
    return type.isScalar() ? e : Reshape(e, {numElements(type), 1});
}

Expression DifferentiationContext::expandByType(Expression const& d, std::size_t rows, Variable const& v)
{
    // Empty shapes are answered first, since the divisions below could otherwise meet an extent of
    // 0.
    if (rows == 0 || v.numElements == 0)
        return zeros({rows, v.numElements});
    Type const type = types(d);
    if (type.isScalar())
        return d;
    ArraySize const& size = type.get<ArrayType>().size();
    // A 4-by-1 column of partials for a variable of 3 elements is repeated {4 / 4, 3 / 1}: once
    // down, three times across.
    return Repmat(d, {rows / size.m(), v.numElements / size.n()});
}

Expression DifferentiationContext::entryOrZero(Derivatives const& known, Expression const& e, Variable const& v)
{
    Expression const* entry = known.find(v);
    return entry ? *entry : zeroDerivative(types(e), v);
}

Expression DifferentiationContext::zeroDerivative(Type const& type, Variable const& v) const
{
    // A tuple's zero is a `Join` with one zero for each element, nested tuples by recursion.
    if (auto const* tuple = type.getIf<TupleType>())
        return vtf::withStackRoom([&] {
            return Expression(
                Join(mapEach(tuple->types(), [&](Type const& element) { return zeroDerivative(element, v); })));
        });
    return type.isScalar() && v.isScalar ? zero : zeros({numElements(type), v.numElements});
}

} // namespace kx::core
