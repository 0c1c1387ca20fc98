/*
 * Picks the rule for an operator node whose operands are simplified, and folds nodes whose
 * operands are all literals. `applyOpRules` is the entry; it hands associative and unary operators
 * to rules defined elsewhere and treats the others here. Uniform arrays are computed through one
 * scalar, and element by element where that scalar cannot be converted. Subtraction from zero
 * builds new nodes, so it alone needs the whole simplifier and not just its type memo.
 */
#include "common/Promotion.hpp"
#include "differentiation/UniformExpression.hpp"
#include "simplify/Simplifier.hpp"

#include <kx/expr/Utilities.hpp>

namespace kx::core {
namespace {

using lang::core::one;
using lang::core::zero;

Expression foldBinaryOp(Expression const& e)
{
    return allConstantLike(operands(e)) ? foldElementwise(e.get<Op>().id(), operands(e)) : e;
}

/// a op n is a, for the `neutral` element n of the node's element type.
Expression dropRightNeutral(Expression const& e, ScalarConstant (*neutral)(type::Id), TypeMemo& types)
{
    Type const type = types(e);
    if (!equalsScalarConstant(operands(e)[1], neutral(ground_type(type))))
        return foldBinaryOp(e);
    Expression const& a = operands(e)[0];
    // The neutral operand may be what gave the node its type. An integer `a` minus a real 0 is
    // real, so `a` is converted; a scalar `a` minus a 2x3 array of zeros is repeated to 2x3.
    bool const narrower = types.element(a) != ground_type(type);
    return keepShape(narrower ? foldConversion(Conversion(a, ground_type(type))) : a, type, types);
}

Expression simplifyMinus(Simplifier& simplify, Expression const& e)
{
    Expression const& a = operands(e)[0];
    Expression const& b = operands(e)[1];
    Type const type = simplify.types(e);
    if (equalsScalarConstant(a, zero(ground_type(type)))) {
        // Convert first: negating an unsigned operand would wrap before the node promotes it.
        Expression const negated = uminus(promote(b, ground_type(type), simplify.types));
        // Keeping the zero as an operand lets the sum rule restore the shape: a 2x3 array of zeros
        // minus a scalar x becomes -x repeated to 2x3. The negation is a new node, hence another
        // pass through `simplify`.
        return simplify(simplifyAssociative(plus(a, negated), simplify.types));
    }
    if (a.id() == Kind::Eye && b.id() == Kind::Eye)
        return filledWith(zero(ground_type(type)), type);
    return dropRightNeutral(e, zero, simplify.types);
}

Expression simplifyMatrixProduct(Expression const& e)
{
    auto const* a = operands(e)[0].getIf<UniformArray>();
    auto const* b = operands(e)[1].getIf<UniformArray>();
    auto const byElements = [&] { return apply(op::Id::Mtimes, gatherConstants(operands(e)), true); };
    if (!a || !b)
        return allConstantLike(operands(e)) ? byElements() : e;
    // Each element of the product sums as many equal terms as `a` has columns. A 2x3 array of 2
    // times a 3x4 array of 5 gives a 2x4 array of 3 * 10 = 30. With no columns the sum is the
    // identity, 0.
    auto const byScalars = [&] {
        ScalarConstant const term(apply(op::Id::Times, to_constant(a->value()), to_constant(b->value())));
        return UniformArray(accumulateCopies(accum::Id::Sum, term, a->size().n()), {a->size().m(), b->size().n()});
    };
    return foldUniform(byScalars, byElements);
}

} // namespace

Expression foldElementwise(op::Id id, std::span<Expression const> literals)
{
    auto const byElements = [&] { return apply(id, gatherConstants(literals), true); };
    Constants values;
    ArraySize const* size = nullptr;
    for (Expression const& literal : literals) {
        if (auto const* uniform = literal.getIf<UniformArray>()) {
            values.push_back(to_constant(uniform->value()));
            // Arrays in one element-wise node agree in size, so whichever comes last can give the
            // size of the result.
            size = &uniform->size();
        } else if (is_scalar_constant(literal)) {
            values.push_back(literal.get<Constant>());
        } else {
            // One literal of another kind, such as an `Eye`, is enough to send the whole node to
            // the elements.
            return byElements();
        }
    }
    if (!size)
        return apply(id, values, true);
    return foldUniform([&] { return UniformArray(ScalarConstant(apply(id, values, true)), *size); }, byElements);
}

Expression keepShape(Expression const& survivor, Type const& type, TypeMemo& types)
{
    if (!type.isArray() || !types.isScalar(survivor))
        return survivor;
    // The scalar becomes an array first, so that the target size itself serves as the repeat
    // factors.
    return repmatWithFactors(toArray(survivor), type.get<ArrayType>().size());
}

Expression applyOpRules(Simplifier& simplifier, Expression const& e)
{
    TypeMemo& types = simplifier.types;
    switch (e.get<Op>().id()) {
    case op::Id::Plus:
    case op::Id::Times:
    case op::Id::And:
    case op::Id::Or:
    case op::Id::Max:
    case op::Id::Min: return simplifyAssociative(e, types);
    case op::Id::Minus: return simplifyMinus(simplifier, e);
    case op::Id::Divide:
    case op::Id::Power: return dropRightNeutral(e, one, types);
    case op::Id::Mod: return dropRightNeutral(e, zero, types);
    case op::Id::Less:
    case op::Id::LessEqual:
    case op::Id::Greater:
    case op::Id::GreaterEqual:
    case op::Id::Equal:
    case op::Id::NotEqual:
    case op::Id::Atan2: return foldBinaryOp(e);
    case op::Id::Mtimes: return simplifyMatrixProduct(e);
    case op::Id::Uplus:
    case op::Id::Uminus:
    case op::Id::Not:
    case op::Id::Inv:
    case op::Id::Sqrt:
    case op::Id::Exp:
    case op::Id::Log:
    case op::Id::Log10:
    case op::Id::Sin:
    case op::Id::Cos:
    case op::Id::Tan:
    case op::Id::Asin:
    case op::Id::Acos:
    case op::Id::Atan:
    case op::Id::Sinh:
    case op::Id::Cosh:
    case op::Id::Tanh:
    case op::Id::Floor:
    case op::Id::Ceil:
    case op::Id::Round:
    case op::Id::Trunc:
    case op::Id::Sign:
    case op::Id::Abs:
    case op::Id::Transpose: return foldUnaryOp(e);
    }
    // Reached only by an id without a case above, since each case returns.
    vtf::badVisit();
}

} // namespace kx::core
