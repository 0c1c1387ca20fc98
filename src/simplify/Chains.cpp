#include "simplify/Simplifier.hpp"

#include <kx/expr/Utilities.hpp>

#include <vector>

// Long sums and products are mostly built two operands at a time. A link that brings no constant and no other element
// type only adds its operands to the list, so the links of such a run can be normalised as one node.
namespace kx::core {
namespace {

bool isOperator(Expression const& e, op::Id id)
{
    return e.id() == Kind::Op && e.get<Op>().id() == id;
}

bool isLink(Expression const& e, op::Id id)
{
    return isOperator(e, id) && operands(e).size() > 1 && std::ranges::none_of(operands(e).subspan(1), isConstantLike);
}

/// Whether a simplified operand is a constant, or has one to be spliced out of it.
bool bringsConstant(Expression const& operand, op::Id id)
{
    Expression const& node = pop_tags(operand);
    return isConstantLike(isOperator(node, id) ? operands(node).front() : node);
}

/// The operands of the links so far, the first of which may be the normal form of earlier ones.
class Run {
public:
    Run(Simplifier& simplifier, op::Id id, Expression first)
        : simplifier_(simplifier), id_(id), operands_{std::move(first)}
    {
    }

    [[gnu::noinline]] void addLink(Expressions const& added)
    {
        type::Id const element = simplifier_.types.element(operands_.front());
        bool const onlyAdds =
            !isConstantLike(operands_.front()) && std::ranges::all_of(added, [&](Expression const& x) {
                return !bringsConstant(x, id_) && simplifier_.types.element(x) == element;
            });
        if (!onlyAdds)
            normalise();
        operands_.insert(operands_.end(), added.begin(), added.end());
        if (!onlyAdds)
            normalise();
    }

    [[gnu::noinline]] Expression const& normalise()
    {
        if (operands_.size() > 1)
            operands_ = {applyOpRules(simplifier_, makeOp(id_, std::move(operands_)))};
        return operands_.front();
    }

private:
    Simplifier& simplifier_;
    op::Id id_;
    Expressions operands_;
};

} // namespace

bool endsChain(Expression const& e)
{
    auto const* node = e.getIf<Op>();
    return node && accum::from_base(node->id()) && isLink(e, node->id()) && isLink(operands(e).front(), node->id());
}

Expression simplifyChain(Simplifier& simplify, Expression const& e)
{
    op::Id const id = e.get<Op>().id();
    std::vector<Expression const*> links = {&e};
    while (isLink(operands(*links.back()).front(), id))
        links.push_back(&operands(*links.back()).front());

    Run run(simplify, id, simplify(operands(*links.back()).front()));
    for (; !links.empty(); links.pop_back())
        run.addLink(mapEach(operands(*links.back()).subspan(1), simplify));
    return run.normalise();
}

} // namespace kx::core
