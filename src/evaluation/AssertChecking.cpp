#include "evaluation/EvaluateImpl.hpp"

#include <kx/core/ImplicitAsserts.hpp>
#include <kx/core/ScalarizeAssert.hpp>
#include <kx/expr/Utilities.hpp>
#include <lang/core/Arithmetic.hpp>

namespace kx::core {

void annotateWithOrigin(NoteMapper const& noteMapper, Expression const& e, vtf::AttributedException& error)
{
    if (noteMapper && error.stack().empty() && error.numObjects() == 0 && error.numCauses() == 0)
        annotate_exception(noteMapper, origin_stack(e), error);
}

void EvaluateImpl::checkImplicitAsserts(Expression const& e)
{
    if (!evaluator_.noteMapper())
        throw ExpressionEvaluator::NoNotesFound();
    // The symbol hook below comes back here with each bare path, which is not worth an oracle of its own.
    if (!e.contains({Kind::Op}))
        return;

    ExpressionType et;
    et.functionTypeFcn(evaluator_.functionTypeFcn_);
    et.symbolTypeFcn([this](ValuePath const& path) { return value_type(evaluator_(path)); });
    ImplicitAsserts generate(et, pow_assert_behavior());
    generate.checkPreconditions(false);
    processAsserts(generate(e), true);
}

void EvaluateImpl::processAsserts(Vector<Assert> const& asserts, bool implicit)
{
    NoteMapper const& noteMapper = evaluator_.noteMapper();
    NodeMemo<Constant> predicates(1);
    for (Assert const& tested : asserts) {
        if (holds(implicit ? evaluateGuarded(tested.pred(), predicates) : evaluateNode(tested.pred())))
            continue;
        if (tested.type() == AssertType::Warning) {
            memo_.sideEffect();
            auto [id, text] = assert_warning_message(tested, noteMapper);
            issue_warning(evaluator_.warningFcn(), std::move(id), std::move(text));
        } else if (implicit) {
            throw make_asserts_exception(noteMapper, {tested});
        } else {
            vtf::PreFormattedMessageException error(tested.id(), tested.msg().str(), {});
            annotateWithOrigin(noteMapper, tested.pred(), error);
            throw error;
        }
    }
}

/// A generated predicate is `or(guard, ..., condition)`. Where a guard holds, the rest may have no value at all (an
/// index out of range in a branch not taken), so it is not evaluated. The guards repeat all earlier predicates, so each
/// is evaluated once.
Constant EvaluateImpl::evaluateGuarded(Expression const& predicate, NodeMemo<Constant>& known)
{
    Expression const& e = pop_tags(predicate);
    return known(e, [&] {
        auto const* node = e.getIf<Op>();
        if (node && node->id() == op::Id::Not) {
            // What is negated is an earlier predicate, or else the model's own and evaluated in full.
            if (Constant const* earlier = known.find(pop_tags(node->operands().front())))
                return apply(op::Id::Not, *earlier);
        }
        if (!node || node->id() != op::Id::Or)
            return evaluateNode(e);
        Constants values;
        for (Expression const& operand : node->operands()) {
            values.push_back(evaluateGuarded(operand, known));
            if (values.back() == Constant(true))
                return Constant(true);
        }
        return apply(op::Id::Or, values, true);
    });
}

bool EvaluateImpl::holds(Constant const& verdict)
{
    return (verdict.isScalar() ? verdict : evaluateNode(scalarize_assert(verdict, ExpressionType()))) !=
           Constant(false);
}

} // namespace kx::core
