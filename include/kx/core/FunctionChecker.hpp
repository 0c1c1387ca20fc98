#pragma once

#include <kx/core/ExpressionType.hpp>

#include <boost/unordered/unordered_flat_map.hpp>

namespace kx::core {

/// Types the call of a user-defined function, and checks the types of the partial derivatives that it gives.
///
/// A body may refer to its parameters only: another model value raises `UndefinedParameterInFunction`, a subsystem
/// value `ExpressionType::InvalidSubsystemSymbolId`. Threads may share a checker if its callback allows it.
class KX_ANALYZE_EXPORT FunctionChecker {
public:
    class UndefinedParameterInFunction;
    class UnsupportedPartialDerivativeTuple;
    class WrongPartialDerivativeType;

    /// `callback` types the calls by name inside bodies.
    explicit FunctionChecker(ExpressionType::FunctionTypeFcn const& callback) : callback_(callback) {}

    /// The type of the body when each parameter has the type of its argument.
    Type operator()(Function const& function, Types const& argumentTypes) const;

    /// The type that the partial derivative of a value by a parameter must have.
    ///
    /// By an array it is a real array with the extents of the value (a single 1 for a scalar) followed by those of the
    /// parameter. By a scalar it is real for a scalar value, and the value's own type for an array. A tuple of values
    /// has a tuple of derivatives, and a parameter that is a tuple raises `UnsupportedPartialDerivativeTuple`.
    static Type expDerivativeType(Type const& value, Type const& parameter);

private:
    ExpressionType::FunctionTypeFcn callback_;
};

/// The symbol-type hook inside a function's body. A parameter that is listed twice takes its first argument's type.
class KX_ANALYZE_EXPORT FunctionContext {
public:
    class UnmatchedParameterNumber;

    /// Raises `UnmatchedParameterNumber` unless there is one type for each parameter.
    FunctionContext(Function const& function, Types const& argumentTypes);

    /// Raises `FunctionChecker::UndefinedParameterInFunction` for a path that is no parameter.
    Type operator()(ValuePath const& path) const;

private:
    boost::unordered_flat_map<ValuePath, Type> parameters_;
};

class KX_ANALYZE_EXPORT FunctionChecker::UndefinedParameterInFunction : public Error<UndefinedParameterInFunction> {
public:
    explicit UndefinedParameterInFunction(std::string_view found = "another value")
        : Error("UndefinedParameterInFunction", "a function to refer to its parameters only", found)
    {
    }
};

class KX_ANALYZE_EXPORT FunctionChecker::UnsupportedPartialDerivativeTuple
    : public Error<UnsupportedPartialDerivativeTuple> {
public:
    explicit UnsupportedPartialDerivativeTuple(std::string_view found = "a tuple")
        : Error("UnsupportedPartialDerivativeTuple", "a partial derivative by a scalar or an array", found)
    {
    }
};

class KX_ANALYZE_EXPORT FunctionChecker::WrongPartialDerivativeType : public Error<WrongPartialDerivativeType> {
public:
    WrongPartialDerivativeType() : WrongPartialDerivativeType("the derivative's type", "another") {}
    WrongPartialDerivativeType(std::string const& expected, std::string_view found)
        : Error("WrongPartialDerivativeType", "a partial derivative of " + expected, found)
    {
    }
};

class KX_ANALYZE_EXPORT FunctionContext::UnmatchedParameterNumber : public Error<UnmatchedParameterNumber> {
public:
    UnmatchedParameterNumber() : UnmatchedParameterNumber("one argument for each parameter", "another number") {}
    UnmatchedParameterNumber(std::size_t parameters, std::size_t arguments)
        : UnmatchedParameterNumber(std::to_string(parameters) + " argument(s)", std::to_string(arguments))
    {
    }

private:
    UnmatchedParameterNumber(std::string_view expected, std::string_view found)
        : Error("UnmatchedParameterNumber", expected, found)
    {
    }
};

} // namespace kx::core
