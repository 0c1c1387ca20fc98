#pragma once

#include <lang/core/Type.hpp>
#include <vtf/DataHandle.hpp>
#include <vtf/SmallVector.hpp>

#include <boost/container/vector.hpp>

#include <compare>
#include <concepts>
#include <cstdint>
#include <span>
#include <variant>

namespace lang::core {

/// The C++ types of the four element types, in the order of `type::Id`.
template <class T>
concept Element =
    std::same_as<T, bool> || std::same_as<T, std::int32_t> || std::same_as<T, std::uint64_t> || std::same_as<T, double>;

/// Raises `SizeError` unless an array of `size` has `count` elements.
KX_PLATFORM_EXPORT void check_element_count(ArraySize const& size, std::size_t count);

/// Elements in column-major order. Copies share them.
template <Element T>
class Array {
public:
    using value_type = T;
    /// Not `std::vector`, which has no contiguous `bool`.
    using Elements = boost::container::vector<T>;

    /// Raises `SizeError` unless there are as many elements as the size says.
    Array(ArraySize size, Elements elements) : data_({std::move(size), std::move(elements)})
    {
        check_element_count(data_->size, data_->elements.size());
    }

    /// The array whose element k is `element(k)`.
    template <class Generator>
    static Array generate(ArraySize const& size, Generator element)
    {
        Elements elements(size.numElements(), boost::container::default_init);
        for (std::size_t k = 0; k < elements.size(); ++k)
            elements[k] = element(k);
        return {size, std::move(elements)};
    }

    ArraySize const& size() const { return data_->size; }
    T const* begin() const { return data_->elements.data(); }
    T const* end() const { return begin() + size().numElements(); }
    /// Not checked.
    T operator[](std::size_t index) const { return begin()[index]; }

    std::span<T const> elements() const { return {begin(), end()}; }
    /// For writing; other copies keep what they had.
    std::span<T> unsharedElements() { return {data_.unshared().elements.data(), size().numElements()}; }

private:
    struct Data {
        ArraySize size;
        Elements elements;
    };

    vtf::DataHandle<Data> data_;
};

class Constant;
using Constants = vtf::SmallVector<Constant, 3>;

class Tuple {
public:
    // A template only so that `Constants` is not instantiated before `Constant` is complete.
    template <std::same_as<Constants> List = Constants>
    explicit Tuple(List constants) : constants_(std::move(constants))
    {
    }

    Constants const& constants() const;

private:
    vtf::DataHandle<Constants> constants_;
};

/// A value of the language. The C++ type decides the element type: `true`, `1`, `1UL` and `1.0` are four constants.
///
/// Constants are equal when element type, size and elements are; NaN equals NaN, and 0.0 equals -0.0.
class Constant {
public:
    enum class Id : std::uint8_t {
        Logical = 0,
        Integer = 1,
        Unsigned = 2,
        Real = 3,
        LogicalArray = 4,
        IntegerArray = 5,
        UnsignedArray = 6,
        RealArray = 7,
        Tuple = 8,
    };
    using Value = std::variant<bool, std::int32_t, std::uint64_t, double, Array<bool>, Array<std::int32_t>,
                               Array<std::uint64_t>, Array<double>, Tuple>;

    template <Element T>
    Constant(T scalar) : value_(std::in_place_type<T>, scalar)
    {
    }
    template <Element T>
    Constant(Array<T> array) : value_(std::move(array))
    {
    }
    Constant(Tuple tuple) : value_(std::move(tuple)) {}

    Id id() const { return static_cast<Id>(value_.index()); }
    bool isScalar() const { return id() <= Id::Real; }

    Value const& value() const { return value_; }
    Value& value() { return value_; }

    /// Raises `std::bad_variant_access` for another alternative.
    template <class T>
    T const& get() const
    {
        return std::get<T>(value_);
    }

    template <class T>
    T const* getIf() const
    {
        return std::get_if<T>(&value_);
    }

private:
    Value value_;
};

inline Constants const& Tuple::constants() const
{
    return *constants_;
}

KX_PLATFORM_EXPORT bool operator==(Constant const& a, Constant const& b);
KX_PLATFORM_EXPORT std::weak_ordering operator<=>(Constant const& a, Constant const& b);
KX_PLATFORM_EXPORT std::size_t hash_value(Constant const& constant);

/// A constant that is known to be a scalar.
class KX_PLATFORM_EXPORT ScalarConstant {
public:
    template <Element T>
    ScalarConstant(T scalar) : constant_(scalar)
    {
    }
    /// Raises `UnexpectedNonScalarType` for an array or a tuple.
    explicit ScalarConstant(Constant constant);

    type::Id id() const { return static_cast<type::Id>(constant_.id()); }

    friend Constant to_constant(ScalarConstant const& scalar) { return scalar.constant_; }
    friend std::weak_ordering operator<=>(ScalarConstant const&, ScalarConstant const&) = default;
    friend std::size_t hash_value(ScalarConstant const& scalar) { return hash_value(scalar.constant_); }

private:
    Constant constant_;
};

Constant to_constant(ScalarConstant const& scalar);

KX_PLATFORM_EXPORT Type value_type(Constant const& constant);
/// Raises `vtf::BadGet` for a scalar or a tuple.
KX_PLATFORM_EXPORT ArrayType array_type(Constant const& constant);

KX_PLATFORM_EXPORT ScalarConstant zero(type::Id element);
KX_PLATFORM_EXPORT ScalarConstant one(type::Id element);
/// The zero of a type; for a tuple, the tuple of zeros.
KX_PLATFORM_EXPORT Constant make_constant(Type const& type);
/// Whether `constant` is `scalar`, or an array of its element type that holds nothing else.
KX_PLATFORM_EXPORT bool is_uniform(Constant const& constant, ScalarConstant const& scalar);

} // namespace lang::core
