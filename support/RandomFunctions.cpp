#include "support/RandomExpressions.hpp"
#include "support/Terse.hpp"

// The functions that random expressions call. Their partial derivatives are written by hand, so that the laws test the
// differentiators against something other than themselves.
namespace kx::core {
namespace {

using enum type::Id;

ValuePath const p("p");
ValuePath const q("q");

/// p^3, with its derivative 3 p^2 given in one of the forms that are easily taken for a plain call.
Function cube(std::size_t form)
{
    Function const thriceSquared({q}, times(3.0, q, q), {times(6.0, q)});
    Function const thrice({q}, times(3.0, q), {3.0});
    Expression const partials[] = {times(3.0, p, p), atLine(9, Call(thriceSquared, {p})), times(p, Call(thrice, {p})),
                                   Call(thrice, {times(p, p)})};
    return {{p}, times(p, p, p), {partials[form]}};
}

ArraySize followedBy(ArraySize const& first, ArraySize const& second)
{
    lang::core::Extents extents = first.extents();
    extents.insert(extents.end(), second.extents().begin(), second.extents().end());
    return ArraySize(extents);
}

/// The sum of the squares of an array.
Function squaredNorm(ArraySize const& size)
{
    lang::core::Extents byArray = size.extents();
    byArray.insert(byArray.begin(), 1);
    Expression const sum = Accum(accum::Id::Sum, 0, Reshape(square(p), {size.numElements(), 1}));
    return {{p}, elementOf(sum, 0), {Reshape(times(2.0, p), ArraySize(byArray))}};
}

/// The partial derivative of an array p times a scalar q, by p.
Expression scalingByArray(ArraySize const& size)
{
    return Reshape(times(q, Eye(Real, {size.numElements(), size.numElements()})), followedBy(size, size));
}

/// (p q, 2) for an array p and a scalar q, behind an assert on q.
Function scaledWithCount(ArraySize const& size)
{
    Assert const finite(ne(q, 1e300), AssertType::Error, vtf::MessageId("test:finite"), u"too large");
    lang::core::Extents countByArray = size.extents();
    countByArray.insert(countByArray.begin(), 1);
    return {{p, q},
            Join({Assertion(times(p, q), {finite}), integer(2)}),
            {Join({scalingByArray(size), zeros(ArraySize(countByArray))}), Join({p, 0.0})}};
}

} // namespace

RandomExpressions::Made RandomExpressions::call(Type const& type)
{
    if (!coverage_.userFunctions || ground_type(type) != Real)
        return std::nullopt;
    if (auto const* array = type.getIf<ArrayType>()) {
        Expressions const arguments = makeEach({type, scalarOf(Real)});
        if (chance(0.5))
            return Extract(Call(scaledWithCount(array->size()), arguments), 0);
        return Call(Function({p, q}, times(p, q), {scalingByArray(array->size()), p}), arguments);
    }
    if (chance(0.3)) {
        ArraySize const size = anySize();
        return Call(squaredNorm(size), {make(arrayOf(Real, size))});
    }
    if (chance(0.3))
        return Call(Function({q, p}, times(q, sin(p)), {Expression(), times(q, cos(p))}),
                    makeEach({scalarOf(Integer), type}));
    Function const function = cube(below(4));
    return Call(function, {make(type)});
}

} // namespace kx::core
