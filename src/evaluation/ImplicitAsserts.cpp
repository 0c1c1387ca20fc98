#include "common/Builders.hpp"
#include "common/Chains.hpp"
#include "common/NodeMemo.hpp"

#include <kx/core/ImplicitAsserts.hpp>
#include <kx/core/LowerAssertion.hpp>
#include <kx/core/ScalarizeAssert.hpp>
#include <kx/expr/Utilities.hpp>

#include <boost/container/small_vector.hpp>

#include <algorithm>
#include <optional>
#include <variant>

namespace kx::core {
namespace {

namespace messages = veltra::common::kx::expr::analyze;

/// One thing that an operator demands of its operands.
struct Requirement {
    resource_core::BaseMsgID message;
    Expression predicate;
    Expression subject; ///< The operand whose origin a failure is reported at.
};

bool isNonzeroRealConstant(Expression const& e)
{
    auto const* constant = e.getIf<Constant>();
    if (!constant)
        return false;
    if (auto const* array = constant->getIf<lang::core::Array<double>>())
        return std::ranges::find(*array, 0.0) == array->end();
    return constant->id() == Constant::Id::Real && constant->get<double>() != 0.0;
}

std::vector<Requirement> domainOf(Op const& node)
{
    auto const message = [&](char const* key) {
        return resource_core::BaseMsgID{{std::string(name(node.id()))}, messages::component, key};
    };
    Expression const& x = node.operands().front();
    Expression const& y = node.operands().back();
    switch (node.id()) {
    case op::Id::Divide:
        if (isNonzeroRealConstant(y))
            return {};
        return {{message("RequireDenominatorNonzero"), ne(toReal(y), 0.0), y}};
    case op::Id::Power:
        return {{message("RequireExponentPositive"), logicalOr(ne(toReal(x), 0.0), gt(toReal(y), 0.0)), y},
                {message("RequireBaseNonnegative"), logicalOr(ge(toReal(x), 0.0), eq(toReal(y), floor(toReal(y)))), x}};
    case op::Id::Inv: return {{message("RequireArgumentNonzero"), ne(x, 0.0), x}};
    case op::Id::Sqrt: return {{message("RequireArgumentNonnegative"), ge(x, 0.0), x}};
    case op::Id::Log:
    case op::Id::Log10: return {{message("RequireArgumentPositive"), gt(x, 0.0), x}};
    case op::Id::Asin:
    case op::Id::Acos:
        return {{messages::RequireArgumentInsideUnit(name(node.id())), logicalAnd(le(-1.0, x), le(x, 1.0)), x}};
    default: return {};
    }
}

/// `e` without the tags around it, down to one that turns the checks off.
Expression const& popCheckedTags(Expression const& e)
{
    Expression const* inner = &e;
    while (inner->id() == Kind::Tag && inner->get<Tag>().data().id() != TagData::Id::Unchecked)
        inner = &inner->get<Tag>().in();
    return *inner;
}

/// Gathers the asserts in post-order, so those of a node's operands are the end of the list when its own are due.
class ImplicitAssertsVisitor {
public:
    ImplicitAssertsVisitor(ExpressionType const& et, AssertType powerAsserts) : et_(et), powerAsserts_(powerAsserts) {}

    /// An `Assertion` of `e` with the asserts generated for it, which may be none.
    Expression guarded(Expression const& e)
    {
        auto const first = static_cast<std::ptrdiff_t>(asserts_.size());
        implicitAssertsNode(e);
        Vector<Assert> own(asserts_.begin() + first, asserts_.end());
        asserts_.erase(asserts_.begin() + first, asserts_.end());
        return Assertion(popCheckedTags(e), std::move(own));
    }

    static bool found(Expression const& guarded) { return !guarded.get<Assertion>().asserts().empty(); }

private:
    void implicitAssertsNode(Expression const& e)
    {
        if (!e.contains({Kind::Op}))
            return;
        totalSubtrees_(e, [&] {
            if (auto const* tag = e.getIf<Tag>())
                tagAsserts(e, *tag);
            else if (auto const* conditional = e.getIf<Conditional>())
                conditionalAsserts(*conditional);
            else
                collectOperandAsserts(e);
            return std::monostate();
        });
    }

    void collectOperandAsserts(Expression const& e)
    {
        std::span<Expression const> const all = operands(e);
        if (!all.empty() && continuesChain(all.front()))
            return alongChain(e);
        std::size_t const first = asserts_.size();
        if (!all.empty())
            implicitAssertsNode(all.front());
        afterFirstOperand(e, first);
    }

    /// The rest of the operand and operator rules, once the first operand has given its asserts from `first` on.
    void afterFirstOperand(Expression const& e, std::size_t first)
    {
        std::span<Expression const> const all = operands(e);
        for (std::size_t i = 1; i < all.size(); ++i)
            implicitAssertsNode(all[i]);
        if (auto const* node = e.getIf<Op>())
            opDomainAsserts(*node, first);
    }

    void tagAsserts(Expression const& e, Tag const& tag)
    {
        if (tag.data().id() == TagData::Id::Unchecked)
            return;
        if (continuesChain(tag.in()))
            return alongChain(e);
        Origin const* const outer = enclosing_;
        enterTag(tag);
        implicitAssertsNode(tag.in());
        enclosing_ = outer;
    }

    void enterTag(Tag const& tag)
    {
        if (tag.data().id() == TagData::Id::Origin)
            enclosing_ = &tag.data().origins().front();
    }

    /// Whether the rule of `e` visits its first operand before it does anything else, and that visit has something to
    /// do: then `e` is a link of a chain through first operands, such as a balance summed in a loop or a nest of
    /// functions.
    bool continuesChain(Expression const& e) const
    {
        if (!e.contains({Kind::Op}) || operands(e).empty() || e.id() == Kind::Conditional)
            return false;
        if (auto const* tag = e.getIf<Tag>(); tag && tag->data().id() == TagData::Id::Unchecked)
            return false;
        return !totalSubtrees_.isWorthRemembering(e) || !totalSubtrees_.find(e);
    }

    /// The visit of `e`, whose first operand is a link too, walked down the chain in a loop and back up, in the order
    /// of the recursion that it stands for.
    [[gnu::noinline]] void alongChain(Expression const& e)
    {
        std::size_t const first = asserts_.size();
        // The origin around each tag on the chain, innermost last, to be enclosing again once the tag is left.
        boost::container::small_vector<Origin const*, 4> outer;
        walkChain(
            e,
            [&](Expression const& node, bool isTop) -> std::optional<std::monostate> {
                if (!isTop && !continuesChain(node)) {
                    implicitAssertsNode(node);
                    return std::monostate();
                }
                if (auto const* tag = node.getIf<Tag>()) {
                    outer.push_back(enclosing_);
                    enterTag(*tag);
                }
                return std::nullopt;
            },
            [&](Expression const& node, std::monostate) {
                bool const noneBelow = asserts_.size() == first;
                if (node.id() == Kind::Tag) {
                    enclosing_ = outer.back();
                    outer.pop_back();
                } else {
                    afterFirstOperand(node, first);
                }
                // A sub-tree that listed no assert lists none when it is met again. Each rule enters each operand
                // once, so a link that nothing else holds is met again only where the link above it is entered again:
                // it need be remembered only where that one listed an assert. The memo's own call remembers the top.
                bool const none = asserts_.size() == first;
                Expression const& below = operands(node).front();
                if (noneBelow && !none && totalSubtrees_.isWorthRemembering(below))
                    totalSubtrees_.remember(below, std::monostate());
                if (none && &node != &e && node.isShared() && totalSubtrees_.isWorthRemembering(node))
                    totalSubtrees_.remember(node, std::monostate());
                return std::monostate();
            });
    }

    [[gnu::noinline]] void conditionalAsserts(Conditional const& conditional)
    {
        Expression const condition = guarded(conditional.condition());
        Expression const whenTrue = guarded(conditional.whenTrue());
        Expression const whenFalse = guarded(conditional.whenFalse());
        if (found(condition) || found(whenTrue) || found(whenFalse))
            LowerAssertion{asserts_}(Conditional(condition, whenTrue, whenFalse));
    }

    [[gnu::noinline]] void opDomainAsserts(Op const& node, std::size_t firstOperandAssert)
    {
        std::size_t const operandAsserts = asserts_.size() - firstOperandAssert;
        for (Requirement const& requirement : domainOf(node)) {
            Expression const tagged = tagWithOrigin(requirement.predicate, requirement.subject);
            Expression predicate = scalarize_assert(tagged, et_);
            if (operandAsserts > 0) {
                Expressions alternatives;
                for (Assert const& earlier : std::span(asserts_).subspan(firstOperandAssert, operandAsserts))
                    alternatives.push_back(negations_(earlier.pred(), [&] { return logicalNot(earlier.pred()); }));
                alternatives.push_back(predicate);
                predicate = tagWithOrigin(logicalOr(std::move(alternatives)), tagged);
            }

            vtf::Message const message(requirement.message);
            std::u16string text;
            message.formattedMessage_(text);
            AssertType const type = node.id() == op::Id::Power ? powerAsserts_ : AssertType::Error;
            asserts_.emplace_back(std::move(predicate), type, message.id(), std::move(text));
            totalSubtrees_.sideEffect();
        }
    }

    Expression tagWithOrigin(Expression const& predicate, Expression const& subject) const
    {
        if (auto const origin = top_origin(subject))
            return Tag(predicate, *origin);
        return enclosing_ ? Tag(predicate, *enclosing_) : predicate;
    }

    ExpressionType const& et_;
    AssertType powerAsserts_;
    Vector<Assert> asserts_;
    /// The origin of the innermost origin tag around the node being visited.
    Origin const* enclosing_ = nullptr;
    /// Sub-trees that gave no assert, and need not be entered again.
    NodeMemo<std::monostate> totalSubtrees_;
    /// Every enclosing operator repeats a guard; they share its node.
    NodeMemo<Expression> negations_{1};
};

} // namespace

Vector<Assert> ImplicitAsserts::operator()(Expression const& e) const
{
    if (checkPreconditions_)
        NoAssertionExpressions()(e);
    Vector<Assert> asserts;
    Expression const guarded = ImplicitAssertsVisitor(et_, powerAsserts_).guarded(e);
    if (ImplicitAssertsVisitor::found(guarded))
        LowerAssertion{asserts}(guarded);
    return asserts;
}

} // namespace kx::core
