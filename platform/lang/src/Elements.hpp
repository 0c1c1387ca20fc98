#pragma once

#include <lang/core/Constant.hpp>

#include <boost/mp11/algorithm.hpp>

#include <type_traits>

// From an element type known at run time to code written once for all four.
namespace lang::core {

template <Element T>
consteval type::Id elementId()
{
    return static_cast<type::Id>(boost::mp11::mp_find<Constant::Value, T>::value);
}

/// Calls `visitor` with the zero of the element type.
template <class Visitor>
auto visitElementType(type::Id element, Visitor visitor)
{
    switch (element) {
    case type::Id::Logical: return visitor(false);
    case type::Id::Integer: return visitor(std::int32_t{0});
    case type::Id::Unsigned: return visitor(std::uint64_t{0});
    case type::Id::Real: return visitor(0.0);
    }
    vtf::invalidVisit();
}

/// Calls `visitor` with the `Array` inside `constant`. A scalar or a tuple raises `vtf::BadGet`.
template <class Visitor>
auto visitArray(Constant const& constant, Visitor visitor)
{
    return visitElementType(array_type(constant).base(), [&]<class T>(T) { return visitor(constant.get<Array<T>>()); });
}

/// Reads an array of `T`, or a scalar `T` as if it stood at every index.
template <Element T>
class Broadcast {
public:
    explicit Broadcast(Constant const& constant)
        : array_(constant.getIf<Array<T>>()), scalar_(array_ ? T{} : constant.get<T>())
    {
    }

    /// Null for a scalar.
    ArraySize const* size() const { return array_ ? &array_->size() : nullptr; }
    T operator[](std::size_t index) const { return array_ ? (*array_)[index] : scalar_; }

private:
    Array<T> const* array_;
    T scalar_;
};

/// `function` of each element of a scalar or an array of `T`.
template <Element T, class Function>
Constant mapElements(Constant const& operand, Function function)
{
    if (T const* scalar = operand.getIf<T>())
        return function(*scalar);
    auto const& array = operand.get<Array<T>>();
    return Array<std::invoke_result_t<Function, T>>::generate(array.size(),
                                                              [&](std::size_t k) { return function(array[k]); });
}

/// `function` of each pair of elements. Two arrays must have one size.
template <Element T, class Function>
Constant zipElements(Constant const& left, Constant const& right, Function function)
{
    Broadcast<T> const a(left);
    Broadcast<T> const b(right);
    ArraySize const* size = a.size() ? a.size() : b.size();
    if (!size)
        return function(a[0], b[0]);
    return Array<std::invoke_result_t<Function, T, T>>::generate(*size,
                                                                 [&](std::size_t k) { return function(a[k], b[k]); });
}

} // namespace lang::core
