#pragma once

#include "common/HookAnswers.hpp"
#include "common/NodeMemo.hpp"
#include "differentiation/Derivatives.hpp"
#include "typing/TypeMemo.hpp"

#include <kx/core/Differentiate.hpp>

namespace kx::core {

/// The real constants 0.0 and 1.0, one node each for the whole process.
Expression const& realZero();
Expression const& realOne();

/// What the rules share during one application of a `Differentiate`.
struct DifferentiationContext {
    explicit DifferentiationContext(Differentiate const& configured)
        : differentiate(configured), types(configured.expressionType())
    {
        types(zero);
        types(one);
    }

    Differentiate const& differentiate;
    TypeMemo types;
    NodeMemo<Derivatives> memo;
    /// The derivatives of the variables that are held more than once, which a large graph meets at every use.
    NodeMemo<Derivatives> variables{1};
    /// The hooks' answers, in matrix form, by the value they were asked about.
    HookAnswers<Expression, Derivatives> answers;
    /// A third of the nodes of a scalar derivative are one of these two. Every application shares them, so that the
    /// rows of a Jacobian do not each keep a `1.0` of their own.
    Expression const& zero = realZero();
    Expression const& one = realOne();
    /// The derivatives of the first operand of the link of a chain whose rule runs next, which the walk of that chain
    /// has found already, and the operand that they are for.
    Derivatives handed;
    Expression const* handedFor = nullptr;

    /// `node`, an arithmetic operator (negation, sum, difference, product or quotient) that a rule has just built,
    /// typed at once if its operands are known as real scalars, so that whatever takes the node up next finds its type.
    Expression typed(Expression node)
    {
        // Arithmetic over real scalars gives a real scalar.
        if (std::ranges::all_of(operands(node),
                                [&](Expression const& x) { return types.isKnownScalar(x, type::Id::Real); }))
            types.knowScalar(node, type::Id::Real);
        return node;
    }

    /// A scalar as it is; an array as one column.
    Expression toColumn(Expression const& e) { return types.isKnownScalar(e, type::Id::Real) ? e : toColumnByType(e); }

    /// Widens the derivative of an operand, or a column of partial derivatives, to the shape of the derivative by `v`
    /// of a node with `rows` elements. A scalar stays one, since the operator it goes into repeats it.
    Expression expandDerivative(Expression const& d, std::size_t rows, Variable const& v)
    {
        return rows != 0 && v.numElements != 0 && types.isKnownScalar(d, type::Id::Real) ? d : expandByType(d, rows, v);
    }

    /// The derivative of `e` by `v` out of `known`; zero, spelled out in matrix form, if `known` has none.
    Expression entryOrZero(Derivatives const& known, Expression const& e, Variable const& v);
    Expression zeroDerivative(Type const& type, Variable const& v) const;

private:
    // The same, for what is not known as a real scalar here.
    Expression toColumnByType(Expression const& e);
    Expression expandByType(Expression const& d, std::size_t rows, Variable const& v);
};

/// The hook that knows no derivatives.
DerivativeMap default_IdDifferentiator(Differentiate const&, ValuePath const&);

} // namespace kx::core
