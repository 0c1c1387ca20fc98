#include "simplify/Simplifier.hpp"

namespace kx::core {
namespace {

/// Whether `x` is an array literal with no extent along `dim` to speak of, so that each slice is one element.
bool liesBeyond(std::size_t dim, Expression const& x)
{
    switch (x.id()) {
    case Kind::Colon: return dim != 0;
    case Kind::Eye: return dim >= x.get<Eye>().size().size();
    case Kind::UniformArray: return dim >= x.get<UniformArray>().size().size();
    default: return false;
    }
}

Expression accumulateUniform(Expression const& e)
{
    auto const& node = e.get<Accum>();
    auto const& uniform = node.operand().get<UniformArray>();
    std::size_t const count = uniform.size()(node.dim());
    ArraySize const size = uniform.size().replace(node.dim(), 1);
    if (node.id() == accum::Id::Sum || node.id() == accum::Id::Product)
        return UniformArray(accumulateCopies(node.id(), uniform.value(), count), size);
    return count == 0 ? e : UniformArray(uniform.value(), size);
}

Expression firstPositions(ArraySize const& size)
{
    return UniformArray(std::uint64_t{0}, size);
}

/// `base` to the power `count` in the wrapping arithmetic of 32-bit integers. The kernel's integer power counts its
/// exponent in 32 bits, and would drop the high bits of a count of copies.
std::int32_t wrappingPower(std::int32_t base, std::uint64_t count)
{
    std::uint32_t result = 1;
    auto factor = static_cast<std::uint32_t>(base);
    for (; count != 0; count /= 2) {
        if (count % 2 == 1)
            result *= factor;
        factor *= factor;
    }
    return static_cast<std::int32_t>(result);
}

} // namespace

ScalarConstant accumulateCopies(accum::Id id, ScalarConstant const& value, std::size_t count)
{
    // Not by the formulas below: an infinity or a NaN of which there is no copy must not show.
    if (count == 0)
        return lang::core::accumulation_ident(id, value.id());
    if (id == accum::Id::Product && value.id() == type::Id::Integer)
        return ScalarConstant(wrappingPower(to_constant(value).get<std::int32_t>(), count));
    // An integer count wraps, as the integer sum does.
    Constant const factor =
        value.id() == type::Id::Integer ? static_cast<std::int32_t>(count) : convert(value.id(), Constant(count));
    op::Id const repeated = id == accum::Id::Sum ? op::Id::Times : op::Id::Power;
    return ScalarConstant(apply(repeated, Constants{to_constant(value), factor}, false));
}

Expression foldAccum(Expression const& e)
{
    auto const& node = e.get<Accum>();
    Expression const& x = node.operand();
    if (liesBeyond(node.dim(), x))
        return x;
    if (x.id() == Kind::UniformArray)
        return accumulateUniform(e);
    return isConstantLike(x) ? apply(node.id(), node.dim(), literalValue(x)) : e;
}

Expression foldExtrema(Expression const& e)
{
    auto const& node = e.get<Extrema>();
    Expression const& x = node.operand();
    if (liesBeyond(node.dim(), x))
        return firstPositions(structuralType(x, {}).get<ArrayType>().size());
    if (auto const* uniform = x.getIf<UniformArray>())
        return uniform->size()(node.dim()) == 0 ? e : firstPositions(uniform->size().replace(node.dim(), 1));
    if (auto const* rising = x.getIf<Colon>()) {
        std::size_t const count = array_type(*rising).size().numElements();
        return count == 0 ? e : to_array(Constant(node.id() == extrema::Id::Min ? 0 : count - 1));
    }
    return isConstantLike(x) ? apply(node.id(), node.dim(), literalValue(x)) : e;
}

} // namespace kx::core
