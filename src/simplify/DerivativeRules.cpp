/*
 * Folds a derivative node whose operand is already simplified: nested levels add up, so level 1 of
 * level 2 becomes level 3, and literals become zeros of their own shape.
 */
#include "common/Levels.hpp"
#include "simplify/Simplifier.hpp"

namespace kx::core {
namespace {

/// A tuple can hold only constants, so its zeros are spelled out.
Expression zeroOfShape(Type const& type)
{
    return type.isTuple() ? make_constant(realTypeLike(type)) : filledWith(0.0, type);
}

} // namespace

Expression simplifyDer(Expression const& e, TypeMemo& types)
{
    std::size_t const level = e.get<Der>().level();
    Expression const& x = e.get<Der>().in();
    if (level == 0) {
        Expression const value = levelZeroOf(x, types);
        // A literal must stay a literal, so a conversion put around it is folded at once.
        return isConstantLike(x) && !isConstantLike(value) ? foldConversion(value) : value;
    }
    switch (x.id()) {
    case Kind::Der: return Der(addLevels(level, x.get<Der>().level()), x.get<Der>().in());
    case Kind::ValuePath: return Dot(x.get<ValuePath>(), level);
    case Kind::Dot: return Dot(x.get<Dot>().id(), addLevels(level, x.get<Dot>().level()));
    // Level 0 has returned above, so a level other than 1 is a higher derivative of time, which is
    // 0.
    case Kind::Time: return real(level == 1 ? 1 : 0);
    default: return isConstantLike(x) ? zeroOfShape(types(x)) : e;
    }
}

} // namespace kx::core
