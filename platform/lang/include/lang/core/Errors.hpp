#pragma once

#include <lang/core/Operators.hpp>
#include <lang/core/Type.hpp>
#include <vtf/Exception.hpp>

#include <cstddef>
#include <string_view>

namespace lang::core {

/// A model breaks a rule of the language. `what()` reads "expected ..., found ...".
class KX_PLATFORM_EXPORT KernelError : public vtf::AttributedException {
protected:
    KernelError(std::string_view key, std::string_view expected, std::string_view found);
};

/// An operand has the wrong element type, or is a tuple where none may stand.
class KX_PLATFORM_EXPORT TypeError : public vtf::Cloneable<TypeError, KernelError> {
public:
    TypeError(std::string_view expected, std::string_view found) : Cloneable("TypeError", expected, found) {}
};

/// Sizes do not fit together, or an element count overflows.
class KX_PLATFORM_EXPORT SizeError : public vtf::Cloneable<SizeError, KernelError> {
public:
    SizeError(std::string_view expected, std::string_view found) : Cloneable("SizeError", expected, found) {}
};

/// An index lies outside its array or tuple.
class KX_PLATFORM_EXPORT IndexError : public vtf::Cloneable<IndexError, KernelError> {
public:
    IndexError(std::string_view expected, std::string_view found) : Cloneable("IndexError", expected, found) {}
};

/// A value does not fit the element type that it is converted to.
class KX_PLATFORM_EXPORT ConversionError : public vtf::Cloneable<ConversionError, KernelError> {
public:
    ConversionError(std::string_view expected, std::string_view found) : Cloneable("ConversionError", expected, found)
    {
    }
};

/// An array or a tuple stands where only a scalar may.
class KX_PLATFORM_EXPORT UnexpectedNonScalarType : public vtf::Cloneable<UnexpectedNonScalarType, KernelError> {
public:
    explicit UnexpectedNonScalarType(Type const& found);
};

/// An operator was given the wrong number of operands.
class KX_PLATFORM_EXPORT InvalidOpArity : public vtf::Cloneable<InvalidOpArity, KernelError> {
public:
    InvalidOpArity(op::Id op, std::size_t count);
};

/// A list that needs at least one element has none.
class KX_PLATFORM_EXPORT InvalidExpressions1 : public vtf::Cloneable<InvalidExpressions1, KernelError> {
public:
    InvalidExpressions1();
};

/// A list of fixed length has another length.
class KX_PLATFORM_EXPORT InvalidExpressionsN : public vtf::Cloneable<InvalidExpressionsN, KernelError> {
public:
    InvalidExpressionsN(std::size_t expected, std::size_t actual);
};

} // namespace lang::core
