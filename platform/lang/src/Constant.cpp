#include "Elements.hpp"

#include <lang/core/ArrayLiterals.hpp>
#include <lang/core/Errors.hpp>
#include <vtf/Hash.hpp>
#include <vtf/Stack.hpp>
#include <vtf/Text.hpp>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

namespace lang::core {
namespace {

/// Orders two values of one alternative. NaN comes last and is equivalent to itself.
struct Ordering {
    template <Element T>
    std::weak_ordering operator()(T a, T b) const
    {
        if (a < b)
            return std::weak_ordering::less;
        if (b < a)
            return std::weak_ordering::greater;
        return std::isnan(a) <=> std::isnan(b);
    }

    template <Element T>
    std::weak_ordering operator()(Array<T> const& a, Array<T> const& b) const
    {
        if (a.size() != b.size())
            return a.size() <=> b.size();
        return std::lexicographical_compare_three_way(a.begin(), a.end(), b.begin(), b.end(), *this);
    }

    std::weak_ordering operator()(Tuple const& a, Tuple const& b) const
    {
        return vtf::withStackRoom([&] {
            return std::lexicographical_compare_three_way(a.constants().begin(), a.constants().end(),
                                                          b.constants().begin(), b.constants().end());
        });
    }
};

/// Agrees with `Ordering`: all NaNs hash alike, and so do both zeros.
struct Hash {
    std::size_t operator()(std::integral auto value) const { return static_cast<std::size_t>(value); }

    std::size_t operator()(double value) const
    {
        if (value == 0)
            return 0;
        return std::bit_cast<std::size_t>(std::isnan(value) ? std::numeric_limits<double>::quiet_NaN() : value);
    }

    template <Element T>
    std::size_t operator()(Array<T> const& array) const
    {
        std::size_t hash = hash_value(array.size());
        for (T const element : array)
            hash = vtf::hash_combine(hash, (*this)(element));
        return hash;
    }

    std::size_t operator()(Tuple const& tuple) const
    {
        return vtf::withStackRoom([&] {
            std::size_t hash = 0;
            for (Constant const& element : tuple.constants())
                hash = vtf::hash_combine(hash, hash_value(element));
            return hash;
        });
    }
};

Type tupleType(Tuple const& tuple)
{
    return vtf::withStackRoom([&] {
        Types types;
        for (Constant const& element : tuple.constants())
            types.push_back(value_type(element));
        return Type(TupleType(std::move(types)));
    });
}

Constant zeroTuple(TupleType const& type)
{
    return vtf::withStackRoom([&] {
        Constants zeros;
        for (Type const& element : type.types())
            zeros.push_back(make_constant(element));
        return Constant(Tuple(std::move(zeros)));
    });
}

} // namespace

void check_element_count(ArraySize const& size, std::size_t count)
{
    if (count != size.numElements())
        throw SizeError(vtf::concat(size.numElements(), " elements for the size ", size), vtf::concat(count));
}

ScalarConstant::ScalarConstant(Constant constant) : constant_(std::move(constant))
{
    if (!constant_.isScalar())
        throw UnexpectedNonScalarType(value_type(constant_));
}

bool operator==(Constant const& a, Constant const& b)
{
    return std::is_eq(a <=> b);
}

std::weak_ordering operator<=>(Constant const& a, Constant const& b)
{
    if (a.id() != b.id())
        return a.id() <=> b.id();
    return std::visit([&]<class T>(T const& value) { return Ordering()(value, b.get<T>()); }, a.value());
}

std::size_t hash_value(Constant const& constant)
{
    return vtf::hash_combine(constant.value().index(), std::visit(Hash(), constant.value()));
}

Type value_type(Constant const& constant)
{
    return std::visit(vtf::Overloaded{[]<Element T>(T) -> Type { return ScalarType(elementId<T>()); },
                                      []<Element T>(Array<T> const& array) -> Type {
                                          return ArrayType(elementId<T>(), array.size());
                                      },
                                      [](Tuple const& tuple) { return tupleType(tuple); }},
                      constant.value());
}

ArrayType array_type(Constant const& constant)
{
    return value_type(constant).get<ArrayType>();
}

ScalarConstant zero(type::Id element)
{
    return visitElementType(element, []<class T>(T) { return ScalarConstant(T{0}); });
}

ScalarConstant one(type::Id element)
{
    return visitElementType(element, []<class T>(T) { return ScalarConstant(T{1}); });
}

Constant make_constant(Type const& type)
{
    switch (type.id()) {
    case Type::Id::Tuple: return zeroTuple(type.get<TupleType>());
    case Type::Id::Scalar: return to_constant(zero(ground_type(type)));
    case Type::Id::Array: return to_constant(UniformArray(zero(ground_type(type)), type.get<ArrayType>().size()));
    }
    vtf::invalidVisit();
}

bool is_uniform(Constant const& constant, ScalarConstant const& scalar)
{
    Constant const wanted = to_constant(scalar);
    return visitElementType(scalar.id(), [&]<class T>(T) {
        auto const* array = constant.getIf<Array<T>>();
        if (!array)
            return constant == wanted;
        return std::ranges::all_of(*array, [&](T element) { return std::is_eq(Ordering()(element, wanted.get<T>())); });
    });
}

} // namespace lang::core
