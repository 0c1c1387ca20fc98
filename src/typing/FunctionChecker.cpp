/*
 * Types a call of a function by typing its body with the parameters bound to the argument types,
 * then checks each partial derivative that is given against the type expected from the value and
 * its parameter. The bindings act as the symbol hook of a local type oracle, while named functions
 * still go to the caller's hook.
 */
#include "common/Shapes.hpp"
#include "common/Traversal.hpp"

#include <kx/core/FunctionChecker.hpp>
#include <vtf/Stack.hpp>
#include <vtf/Text.hpp>

namespace kx::core {

Type FunctionChecker::operator()(Function const& function, Types const& argumentTypes) const
{
    // A cache of its own: the same parameter has other types in other calls.
    ExpressionType et;
    // Throws here, before anything is typed, if the numbers of parameters and arguments differ.
    et.symbolTypeFcn(FunctionContext(function, argumentTypes));
    et.functionTypeFcn(callback_);

    return vtf::withStackRoom([&] {
        Type value = et(function.value());
        for (std::size_t i = 0; i < function.partialDerivatives().size(); ++i) {
            Expression const& partial = function.partialDerivatives()[i];
            // A default expression stands for a partial derivative that is not given, and is not
            // checked.
            if (partial == Expression())
                continue;
            Type const found = et(partial);
            // Partial derivatives go by position: the one at i is taken by the parameter at i.
            Type const expected = expDerivativeType(value, et(function.ids()[i]));
            if (found != expected)
                throw WrongPartialDerivativeType(vtf::concat("type ", expected, " by ", function.ids()[i].text()),
                                                 vtf::concat(found));
        }
        return value;
    });
}

Type FunctionChecker::expDerivativeType(Type const& value, Type const& parameter)
{
    // This comes before the value is looked at, so a tuple parameter is refused whatever the value
    // is.
    if (parameter.isTuple())
        throw UnsupportedPartialDerivativeTuple(vtf::concat("one by ", parameter));
    // A tuple value has a tuple of derivatives, one for each element, and nested tuples recurse.
    if (auto const* tuple = value.getIf<TupleType>())
        return vtf::withStackRoom([&] {
            return Type(TupleType(mapEach<Types>(
                tuple->types(), [&](Type const& element) { return expDerivativeType(element, parameter); })));
        });
    if (parameter.isArray())
        return ArrayType(type::Id::Real, derivativeSize(value, parameter));
    return value.isArray() ? value : ScalarType(type::Id::Real);
}

FunctionContext::FunctionContext(Function const& function, Types const& argumentTypes)
{
    if (function.ids().size() != argumentTypes.size())
        throw UnmatchedParameterNumber(function.ids().size(), argumentTypes.size());
    // A parameter listed twice keeps the type of its first argument.
    for (std::size_t i = 0; i < argumentTypes.size(); ++i)
        parameters_.try_emplace(function.ids()[i], argumentTypes[i]);
}

Type FunctionContext::operator()(ValuePath const& path) const
{
    auto const parameter = parameters_.find(path);
    if (parameter == parameters_.end())
        throw FunctionChecker::UndefinedParameterInFunction(path.text());
    return parameter->second;
}

} // namespace kx::core
