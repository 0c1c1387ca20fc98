#pragma once

#include "typing/TypeMemo.hpp"

/// How both differentiators take the call of a user-defined function apart.
namespace kx::core {

bool givesPartial(Function const& function, std::size_t i);

/// The given partial derivative by parameter `i` at the arguments of `call`, as a call.
Expression partialCall(Call const& call, std::size_t i);

/// A tuple-valued call as the `Join` of one call for each element, which has that element of each given partial.
Expression joinElementCalls(Call const& call, TupleType const& type);

/// One term of the chain rule: `partial` as a `rows`-by-`inner` matrix, times `derivative` as `inner` by `columns`.
Expression chainTerm(Expression const& partial, Expression const& derivative, std::size_t rows, std::size_t inner,
                     std::size_t columns, TypeMemo& types);

} // namespace kx::core
