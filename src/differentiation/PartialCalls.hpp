#pragma once

#include "typing/TypeMemo.hpp"

#include <optional>

/// How both differentiators take the call of a user-defined function apart.
namespace kx::core {

/// The partial derivative by parameter `i` at the arguments of `call`, as a call; none if the function does not give
/// it.
std::optional<Expression> partialCall(Call const& call, std::size_t i);

/// For a tuple-valued call, one call for each element, with that element of each given partial derivative.
Expressions elementCalls(Call const& call, TupleType const& type);

/// One term of the chain rule: `partial` as a `rows`-by-`inner` matrix, times `derivative` as `inner` by `columns`.
Expression chainTerm(Expression const& partial, Expression const& derivative, std::size_t rows, std::size_t inner,
                     std::size_t columns, TypeMemo& types);

} // namespace kx::core
