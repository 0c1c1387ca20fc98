#include "simplify/Simplifier.hpp"

#include <kx/core/SimplifyExpression.hpp>
#include <kx/expr/Utilities.hpp>

namespace kx::core {
namespace {

Expression simplifyConditional(Simplifier& simplify, Expression const& e)
{
    auto const& node = e.get<Conditional>();
    Expression const condition = simplify(node.condition());
    auto const* constant = condition.getIf<Constant>();
    if (constant && constant->id() == Constant::Id::Logical)
        return simplify(constant->get<bool>() ? node.whenTrue() : node.whenFalse());
    return operands(e, {condition, simplify(node.whenTrue()), simplify(node.whenFalse())});
}

Expression foldSelection(Expression const& e)
{
    if (!allConstantLike(operands(e)))
        return e;
    return selectFromConstant(e, literalValue);
}

Expression simplifyConcatenate(Expression const& e)
{
    if (allConstantLike(operands(e)))
        return concatenateConstants(e.get<Concatenate>().dim(), gatherConstants(operands(e)));
    return operands(e).size() == 1 ? operands(e).front() : e;
}

Expression simplifyJoin(Expression const& e)
{
    return allConstantLike(operands(e)) ? Constant(lang::core::Tuple(gatherConstants(operands(e)))) : e;
}

Expression foldExtract(Expression const& e)
{
    auto const& node = e.get<Extract>();
    auto const* tuple = node.operand().getIf<Constant>();
    return tuple ? extract(*tuple, node.index()) : e;
}

Expression simplifyToArray(Expression const& e)
{
    Expression const& x = e.get<ToArray>().operand();
    return is_scalar_constant(x) ? to_array(x.get<Constant>()) : e;
}

Expression simplifyTag(Expression const& e)
{
    return isConstantLike(e.get<Tag>().in()) ? e.get<Tag>().in() : e;
}

[[gnu::noinline]] Expression applyRule(Simplifier& simplifier, Expression const& e)
{
    switch (e.id()) {
    case Kind::Op: return applyOpRules(simplifier, e);
    case Kind::Accum: return foldAccum(e);
    case Kind::Extrema: return foldExtrema(e);
    case Kind::BlockIndex:
    case Kind::ArrayIndex:
    case Kind::ScalarIndex: return foldSelection(e);
    case Kind::Extract: return foldExtract(e);
    case Kind::Concatenate: return simplifyConcatenate(e);
    case Kind::Join: return simplifyJoin(e);
    case Kind::Reshape: return foldReshape(e, simplifier.types);
    case Kind::Repmat: return foldRepmat(e);
    case Kind::Conversion: return foldConversion(e);
    case Kind::ToArray: return simplifyToArray(e);
    case Kind::Tag: return simplifyTag(e);
    case Kind::Der: return simplifyDer(e, simplifier.types);
    default: return e;
    }
}

bool isAssociative(Expression const& e)
{
    auto const* node = e.getIf<Op>();
    return node && accum::from_base(node->id());
}

/// The operand with the largest tree, the first of equals. Along such operands a tree of n nodes has at most log2(n)
/// others on the way, so recursing into those alone keeps the recursion shallow.
std::size_t heaviest(std::span<Expression const> operands)
{
    std::size_t found = 0;
    for (std::size_t i = 1; i < operands.size(); ++i)
        if (operands[i].treeSize() > operands[found].treeSize())
            found = i;
    return found;
}

/// `e` over new operands, or `e` itself if they are the ones it has.
Expression rebuilt(Expression const& e, Expressions const& before, Expression const& middle, Expressions const& after)
{
    std::span<Expression const> const originals = operands(e);
    auto const same = [](Expression const& a, Expression const& b) { return a.identity() == b.identity(); };
    if (std::ranges::equal(before, originals.first(before.size()), same) && same(middle, originals[before.size()]) &&
        std::ranges::equal(after, originals.subspan(before.size() + 1), same))
        return e;
    Expressions list = before;
    list.push_back(middle);
    list.insert(list.end(), after.begin(), after.end());
    return operands(e, std::move(list));
}

} // namespace

Expression Simplifier::rewriteNode(Expression const& e)
{
    if (e.id() == Kind::Conditional)
        return simplifyConditional(*this, e);
    // A small tree is not deep: its recursion costs less than a walk.
    if (e.treeSize() < worthRemembering)
        return applyRule(*this, mapOperands(e, *this));
    return simplifyChain(e);
}

/// Follows the heaviest operands down and comes back up with the rule of each node, in the order of a recursion: the
/// operands ahead of the heaviest on the way down, those after it on the way up. Links of one associative operator
/// share one open form.
// GCC 12 takes the small vector inside the open form for uninitialised wherever the optional is engaged.
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
[[gnu::noinline]] Expression Simplifier::simplifyChain(Expression const& e)
{
    std::size_t const base = links_.size();
    struct Unwind {
        std::vector<Link>& links;
        std::size_t base;
        ~Unwind() { links.resize(base); }
    } const unwind{links_, base};

    Expression const* node = &e;
    Expression current;
    for (;;) {
        std::span<Expression const> const children = operands(*node);
        std::size_t const index = heaviest(children);
        Expressions before = mapEach(children.first(index), *this);
        links_.push_back({node, index, std::move(before)});
        Expression const& child = children[index];
        bool const ends = child.id() == Kind::Conditional || operands(child).empty() || !child.contains(changes);
        Expression const* known = !ends && memo().isWorthRemembering(child) ? memo().find(child) : nullptr;
        if (ends || known) {
            current = known ? *known : (*this)(child);
            break;
        }
        node = &child;
    }

    std::optional<AssociativeForm> form;
    Expression const* formNode = nullptr;
    // Reads the open form, which the node of its last link then remembers.
    auto const close = [&] {
        current = form->result(formNode);
        if (formNode != &e && memo().isWorthRemembering(*formNode))
            memo().remember(*formNode, current);
        form.reset();
    };
    for (std::size_t i = links_.size(); i-- > base;) {
        Expression const& link = *links_[i].node;
        Expressions const after = mapEach(operands(link).subspan(links_[i].heaviest + 1), *this);
        if (isAssociative(link)) {
            op::Id const id = link.get<Op>().id();
            if (form && form->id() != id)
                close();
            if (!form) {
                form.emplace(id, types);
                form->start(current);
            }
            form->link(links_[i].before, after);
            formNode = &link;
            continue;
        }
        if (form)
            close();
        current = applyRule(*this, rebuilt(link, links_[i].before, current, after));
        if (&link != &e && memo().isWorthRemembering(link))
            memo().remember(link, current);
    }
    if (form)
        close();
    return current;
}
#pragma GCC diagnostic pop

Expression SimplifyExpression::operator()(Expression const& e) const
{
    return Simplifier(et_)(e);
}

} // namespace kx::core
