#include "Elements.hpp"
#include "OperandChecks.hpp"

#include <lang/core/Arithmetic.hpp>
#include <lang/core/TypeRules.hpp>

#include <cmath>
#include <iomanip>
#include <limits>
#include <utility>

namespace lang::core {
namespace {

template <Element To, Element From>
bool fits(From value)
{
    using Limits = std::numeric_limits<To>;
    if constexpr (std::same_as<To, bool> || std::same_as<To, double> || std::same_as<From, bool>)
        return true;
    else if constexpr (std::same_as<From, double>) // The upper limit itself may round up; the power of two is exact.
        return std::trunc(value) >= static_cast<double>(Limits::min()) && value < std::ldexp(1.0, Limits::digits);
    else
        return std::in_range<To>(value);
}

template <Element To, Element From>
To convertElement(From value)
{
    if (!fits<To>(value))
        throw ConversionError(vtf::concat("a value that ", elementId<To>(), " can hold"),
                              vtf::concat(std::setprecision(std::numeric_limits<double>::digits10), value));
    return static_cast<To>(value);
}

} // namespace

Constant convert(type::Id target, Constant const& operand)
{
    type::Id const source = ground_type(value_type(operand));
    if (source == target)
        return operand;
    return visitElementType(source, [&]<class From>(From) {
        return visitElementType(target,
                                [&]<class To>(To) { return mapElements<From>(operand, convertElement<To, From>); });
    });
}

Constant array_conditional(Constant const& condition, Constant const& whenTrue, Constant const& whenFalse)
{
    Type const type = array_conditional_type(value_type(condition), value_type(whenTrue), value_type(whenFalse));
    auto const& holds = condition.get<Array<bool>>();
    return visitElementType(ground_type(type), [&]<class T>(T) -> Constant {
        Broadcast<T> const a(whenTrue);
        Broadcast<T> const b(whenFalse);
        return Array<T>::generate(holds.size(), [&](std::size_t k) { return holds[k] ? a[k] : b[k]; });
    });
}

Constant extract(Constant const& tuple, std::size_t index)
{
    if (tuple.id() != Constant::Id::Tuple)
        throw vtf::BadGet(typeid(TupleType), tuple.isScalar() ? typeid(ScalarType) : typeid(ArrayType));
    Constants const& elements = tuple.get<Tuple>().constants();
    requireTupleElement(index, elements.size());
    return elements[index];
}

Constant to_array(Constant const& operand)
{
    type::Id const element = ground_type(value_type(operand));
    if (!operand.isScalar())
        return operand;
    return visitElementType(element, [&]<class T>(T) -> Constant { return Array<T>({1, 1}, {operand.get<T>()}); });
}

} // namespace lang::core
