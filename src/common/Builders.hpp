#pragma once

#include <kx/expr/Expression.hpp>

#include <concepts>
#include <cstddef>

/// Lets a rule read as its mathematics. Each builder makes exactly the node it names, and never simplifies.
///
/// C++ evaluates arguments in no fixed order. Where two operands each take a recursive visit, name them first.
namespace kx::core {

inline Expression real(double value)
{
    return value;
}

inline Expression unsignedInt(std::size_t value)
{
    return Constant(value);
}

inline Expression zeros(ArraySize size)
{
    return UniformArray(0.0, std::move(size));
}

inline Expression toReal(Expression x)
{
    return Conversion(std::move(x), type::Id::Real);
}

inline Expression toArray(Expression x)
{
    return ToArray(std::move(x));
}

/// The element at a linear index.
inline Expression elementOf(Expression array, std::size_t index)
{
    return ScalarIndex(std::move(array), {unsignedInt(index)});
}

/// The operator over a list. Out of line, so that a rule's frame holds handles only, and no node under construction.
[[gnu::noinline]] inline Expression makeOp(op::Id id, Expressions&& operands)
{
    return Expression(std::in_place_type<Op>, id, std::move(operands));
}

/// Builds the node of one operator, from its operands or from a list of them.
template <op::Id Id>
struct OpBuilder {
    template <std::convertible_to<Expression>... Operands>
    [[gnu::noinline]] Expression operator()(Operands&&... operands) const
    {
        Expressions list;
        (list.emplace_back(std::forward<Operands>(operands)), ...);
        return makeOp(Id, std::move(list));
    }

    Expression operator()(Expressions operands) const { return makeOp(Id, std::move(operands)); }
};

inline constexpr OpBuilder<op::Id::Uplus> uplus;
inline constexpr OpBuilder<op::Id::Uminus> uminus;
inline constexpr OpBuilder<op::Id::Not> logicalNot;
inline constexpr OpBuilder<op::Id::Plus> plus;
inline constexpr OpBuilder<op::Id::Minus> minus;
inline constexpr OpBuilder<op::Id::Times> times;
inline constexpr OpBuilder<op::Id::Divide> divide;
inline constexpr OpBuilder<op::Id::Mod> mod;
inline constexpr OpBuilder<op::Id::Power> power;
inline constexpr OpBuilder<op::Id::Less> lt;
inline constexpr OpBuilder<op::Id::LessEqual> le;
inline constexpr OpBuilder<op::Id::Greater> gt;
inline constexpr OpBuilder<op::Id::GreaterEqual> ge;
inline constexpr OpBuilder<op::Id::Equal> eq;
inline constexpr OpBuilder<op::Id::NotEqual> ne;
inline constexpr OpBuilder<op::Id::And> logicalAnd;
inline constexpr OpBuilder<op::Id::Or> logicalOr;
inline constexpr OpBuilder<op::Id::Inv> inv;
inline constexpr OpBuilder<op::Id::Sqrt> sqrt;
inline constexpr OpBuilder<op::Id::Exp> exp;
inline constexpr OpBuilder<op::Id::Log> log;
inline constexpr OpBuilder<op::Id::Log10> log10;
inline constexpr OpBuilder<op::Id::Sin> sin;
inline constexpr OpBuilder<op::Id::Cos> cos;
inline constexpr OpBuilder<op::Id::Tan> tan;
inline constexpr OpBuilder<op::Id::Asin> asin;
inline constexpr OpBuilder<op::Id::Acos> acos;
inline constexpr OpBuilder<op::Id::Atan> atan;
inline constexpr OpBuilder<op::Id::Sinh> sinh;
inline constexpr OpBuilder<op::Id::Cosh> cosh;
inline constexpr OpBuilder<op::Id::Tanh> tanh;
inline constexpr OpBuilder<op::Id::Floor> floor;
inline constexpr OpBuilder<op::Id::Ceil> ceil;
inline constexpr OpBuilder<op::Id::Round> round;
inline constexpr OpBuilder<op::Id::Trunc> trunc;
inline constexpr OpBuilder<op::Id::Atan2> atan2;
inline constexpr OpBuilder<op::Id::Sign> sign;
inline constexpr OpBuilder<op::Id::Abs> abs;
inline constexpr OpBuilder<op::Id::Max> max;
inline constexpr OpBuilder<op::Id::Min> min;
inline constexpr OpBuilder<op::Id::Transpose> transpose;
inline constexpr OpBuilder<op::Id::Mtimes> mtimes;

inline Expression square(Expression const& x)
{
    return times(x, x);
}

/// `x`, plus one wherever `test` is zero. It keeps a divisor or a logarithm finite where its term vanishes anyway.
inline Expression plusOneWhereZero(Expression const& x, Expression const& test)
{
    return plus(x, toReal(eq(test, 0.0)));
}

/// The operator over `operands`, or the operand itself if there is only one.
inline Expression joinOperands(op::Id id, Expressions&& operands)
{
    return operands.size() == 1 ? std::move(operands.front()) : makeOp(id, std::move(operands));
}

inline Expression sumOf(Expressions&& terms)
{
    return joinOperands(op::Id::Plus, std::move(terms));
}

} // namespace kx::core
