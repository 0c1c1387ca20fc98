#include "common/Shapes.hpp"
#include "differentiation/NeutralRemover.hpp"
#include "differentiation/UniformExpression.hpp"

#include <kx/core/DerSimplify.hpp>

namespace kx::core {
namespace {

class SimplifyReshape : public Rewriter<SimplifyReshape> {
public:
    static constexpr KindSet changes = {Kind::Reshape};

    explicit SimplifyReshape(TypeMemo& types) : types_(types) {}

    Expression rewriteNode(Expression const& e)
    {
        auto const* reshape = e.getIf<Reshape>();
        if (!reshape)
            return mapOperands(e, *this);
        Expression const* operand = &reshape->operand();
        while (auto const* inner = operand->getIf<Reshape>())
            operand = &inner->operand();
        return reshapeToTarget((*this)(*operand), reshape->size());
    }

private:
    [[gnu::noinline]] Expression reshapeToTarget(Expression const& x, ArraySize const& target)
    {
        if (auto const* uniform = x.getIf<UniformArray>())
            return UniformArray(uniform->value(), target);
        return types_.arraySize(x) == target ? x : Reshape(x, target);
    }

    TypeMemo& types_;
};

class SimplifyRepmat : public Rewriter<SimplifyRepmat> {
public:
    static constexpr KindSet changes = {Kind::Repmat};

    Expression rewriteNode(Expression const& e)
    {
        if (auto const* repmat = e.getIf<Repmat>())
            return repmatWithFactors((*this)(repmat->operand()), repmat->factors());
        return mapOperands(e, *this);
    }
};

class FoldZeroFactors : public Rewriter<FoldZeroFactors> {
public:
    static constexpr KindSet changes = {Kind::Op};
    /// A zero factor is a literal, or the fold of a product over one.
    static constexpr KindSet needs = {Kind::Constant, Kind::UniformArray};
    static constexpr bool entersEachOperandOnce = true;

    explicit FoldZeroFactors(TypeMemo& types) : types_(types) {}

    Expression operator()(Expression const& e)
    {
        return staysAsItIs(e, zeroLiterals, types_) ? e : Rewriter::operator()(e);
    }

    Expression rewriteNode(Expression const& e)
    {
        auto const* node = e.getIf<Op>();
        if (node && (node->id() == op::Id::Times || node->id() == op::Id::And))
            return foldZeroOperand(e);
        return mapOperands(e, *this);
    }

private:
    [[gnu::noinline]] Expression foldZeroOperand(Expression const& e)
    {
        Type const type = types_(e);
        ScalarConstant const annihilator = lang::core::zero(ground_type(type));
        Expressions factors;
        for (Expression const& operand : operands(e)) {
            factors.push_back((*this)(operand));
            if (equalsScalarConstant(factors.back(), annihilator))
                return filledWith(annihilator, type);
        }
        return operands(e, std::move(factors));
    }

    TypeMemo& types_;
};

} // namespace

class DerSimplify::Impl {
public:
    explicit Impl(ExpressionType const& et) : et_(et) {}

    Expression operator()(Expression const& e) const
    {
        TypeMemo types(et_);
        Expression result = SimplifyReshape(types)(e);
        result = SimplifyRepmat()(result);
        result = FoldZeroFactors(types)(result);
        return NeutralRemover(types)(result);
    }

private:
    ExpressionType const& et_;
};

DerSimplify::DerSimplify(ExpressionType const& et) : impl_(std::make_unique<Impl>(et)) {}

DerSimplify::~DerSimplify() = default;

Expression DerSimplify::operator()(Expression const& e) const
{
    return (*impl_)(e);
}

} // namespace kx::core
