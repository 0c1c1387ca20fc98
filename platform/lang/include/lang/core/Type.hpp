#pragma once

#include <lang/core/ArraySize.hpp>
#include <vtf/DataHandle.hpp>
#include <vtf/SmallVector.hpp>
#include <vtf/Visit.hpp>

#include <concepts>
#include <cstdint>
#include <iosfwd>
#include <utility>
#include <variant>

namespace lang::core {

namespace type {

/// The element types, narrowest first.
enum class Id : std::uint8_t { Logical = 0, Integer = 1, Unsigned = 2, Real = 3 };

/// `id`, or `std::logic_error` with "bad visit" if it is no enumerator.
inline Id checked(Id id)
{
    if (id > Id::Real)
        vtf::badVisit();
    return id;
}

KX_PLATFORM_EXPORT std::ostream& operator<<(std::ostream& os, Id id);

} // namespace type

class Type;
using Types = vtf::SmallVector<Type, 3>;

class ScalarType {
public:
    explicit constexpr ScalarType(type::Id id) : id_(id) {}

    constexpr type::Id operator()() const { return id_; }

    friend bool operator==(ScalarType, ScalarType) = default;

private:
    type::Id id_;
};

class ArrayType {
public:
    ArrayType(type::Id base, ArraySize size) : base_(base), size_(std::move(size)) {}

    type::Id base() const { return base_; }
    ArraySize const& size() const { return size_; }

    friend bool operator==(ArrayType const&, ArrayType const&) = default;

private:
    type::Id base_;
    ArraySize size_;
};

class KX_PLATFORM_EXPORT TupleType {
public:
    explicit TupleType(Types types);

    Types const& types() const;

private:
    vtf::DataHandle<Types> types_;
};

/// The type of a value: a tuple, a scalar or an array. A scalar is not a 1x1 array.
class KX_PLATFORM_EXPORT Type {
public:
    enum class Id : std::uint8_t { Tuple = 0, Scalar = 1, Array = 2 };

    Type(ScalarType scalar) : id_(Id::Scalar), ground_(scalar) {}
    Type(ArrayType array);
    Type(TupleType tuple);

    Id id() const { return id_; }
    bool isTuple() const { return id_ == Id::Tuple; }
    bool isScalar() const { return id_ == Id::Scalar; }
    bool isArray() const { return id_ == Id::Array; }

    /// The `ScalarType`, `ArrayType` or `TupleType` inside, or null.
    template <class T>
    T const* getIf() const
    {
        if constexpr (std::same_as<T, ScalarType>)
            return isScalar() ? &ground_ : nullptr;
        else
            return isScalar() ? nullptr : std::get_if<T>(&*compound_);
    }

    /// Raises `vtf::BadGet` for another alternative.
    template <class T>
    T const& get() const
    {
        if (T const* alternative = getIf<T>())
            return *alternative;
        badGet(typeid(T));
    }

    /// The element type. A tuple has none and raises `TypeError`.
    friend type::Id ground_type(Type const& type)
    {
        if (type.isTuple())
            type.noGroundType();
        return type.ground_();
    }

    friend KX_PLATFORM_EXPORT bool operator==(Type const& a, Type const& b);

private:
    using Compound = std::variant<ArrayType, TupleType>;

    [[noreturn]] void badGet(std::type_info const& requested) const;
    [[noreturn]] void noGroundType() const;

    // Two words in all: types are copied at every node of every pass, and most are scalars.
    Id id_;
    ScalarType ground_{type::Id::Logical};
    vtf::DataHandle<Compound> compound_;
};

type::Id ground_type(Type const& type);

inline Types const& TupleType::types() const
{
    return *types_;
}

inline bool is_compound_type(Type const& type)
{
    return type.isTuple();
}

/// Writes "real", "integer[2x3]" or "(real, logical)".
KX_PLATFORM_EXPORT std::ostream& operator<<(std::ostream& os, Type const& type);

/// What a caller's resolver knows of a named function, once it has seen the argument types.
class ExternalFunctionInstance {
public:
    explicit ExternalFunctionInstance(Type returnType) : returnType_(std::move(returnType)) {}

    Type const& returnType() const { return returnType_; }

private:
    Type returnType_;
};

} // namespace lang::core
