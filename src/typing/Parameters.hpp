#pragma once

#include <kx/core/FunctionChecker.hpp>

#include <boost/unordered/unordered_flat_map.hpp>

namespace kx::core {

template <class Argument>
using ParameterBindings = boost::unordered_flat_map<ValuePath, Argument>;

/// Each parameter with its argument; one that is listed twice takes the later. Surplus arguments are ignored, and too
/// few raise `FunctionContext::UnmatchedParameterNumber`.
template <class List>
ParameterBindings<typename List::value_type> bindParameters(Function const& function, List const& arguments)
{
    if (arguments.size() < function.ids().size())
        throw FunctionContext::UnmatchedParameterNumber(function.ids().size(), arguments.size());
    ParameterBindings<typename List::value_type> bindings;
    for (std::size_t i = 0; i < function.ids().size(); ++i)
        bindings.insert_or_assign(function.ids()[i], arguments[i]);
    return bindings;
}

} // namespace kx::core
