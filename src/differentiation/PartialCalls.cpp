#include "differentiation/PartialCalls.hpp"

#include "common/Builders.hpp"
#include "common/Traversal.hpp"

#include <kx/expr/Utilities.hpp>

#include <algorithm>

namespace kx::core {
namespace {

/// Whether the arguments of `call` are the parameters, in order. A parameter that is listed twice names just one of its
/// two arguments, so it does not pass them on.
bool passesOn(Call const& call, std::vector<ValuePath> const& parameters)
{
    return std::ranges::equal(call.operands(), parameters, [&](Expression const& argument, ValuePath const& parameter) {
        auto const* path = pop_tags(argument).getIf<ValuePath>();
        return path && *path == parameter && std::ranges::count(parameters, parameter) == 1;
    });
}

} // namespace

bool givesPartial(Function const& function, std::size_t i)
{
    return i < function.partialDerivatives().size() && function.partialDerivatives()[i] != Expression();
}

Expression partialCall(Call const& call, std::size_t i)
{
    Function const& function = call.callee();
    // A partial derivative that is just another function is called itself, which keeps that function's own partials.
    Expression const& partial = function.partialDerivatives()[i];
    auto const* inner = pop_tags(partial).getIf<Call>();
    bool const direct = inner && passesOn(*inner, function.ids());
    return Call(direct ? inner->callee() : Function(function.ids(), partial), toList(call.operands()));
}

Expression joinElementCalls(Call const& call, TupleType const& type)
{
    Function const& function = call.callee();
    Expressions calls;
    for (std::size_t j = 0; j < type.types().size(); ++j) {
        Expressions partials = mapEach(function.partialDerivatives(), [&](Expression const& partial) {
            return partial == Expression() ? partial : Extract(partial, j);
        });
        Function element(function.ids(), Extract(function.value(), j), std::move(partials));
        calls.emplace_back(Call(std::move(element), toList(call.operands())));
    }
    return Join(std::move(calls));
}

Expression chainTerm(Expression const& partial, Expression const& derivative, std::size_t rows, std::size_t inner,
                     std::size_t columns, TypeMemo& types)
{
    auto const reshapeToMatrix = [&](Expression const& e, ArraySize const& size) {
        return types.isScalar(e) ? toArray(e) : Reshape(e, size);
    };
    Expression left = reshapeToMatrix(partial, {rows, inner});
    return mtimes(std::move(left), reshapeToMatrix(derivative, {inner, columns}));
}

} // namespace kx::core
