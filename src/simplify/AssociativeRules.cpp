#include "common/Promotion.hpp"
#include "differentiation/UniformExpression.hpp"
#include "simplify/Simplifier.hpp"

#include <kx/expr/Utilities.hpp>
#include <lang/core/TypeRules.hpp>

#include <boost/container/small_vector.hpp>

namespace kx::core {
namespace {

/// Whether the literal `x` holds a negative integer, which alone has no value of a wider type: no unsigned one.
bool hasNoValueIn(type::Id element, Expression const& x)
{
    if (element != type::Id::Unsigned)
        return false;
    if (auto const* uniform = x.getIf<UniformArray>())
        return uniform->value().id() == type::Id::Integer && to_constant(uniform->value()).get<std::int32_t>() < 0 &&
               uniform->size().numElements() != 0;
    auto const* constant = x.getIf<Constant>();
    if (constant && constant->id() == Constant::Id::Integer)
        return constant->get<std::int32_t>() < 0;
    if (constant && constant->id() == Constant::Id::IntegerArray)
        return std::ranges::any_of(constant->get<lang::core::Array<std::int32_t>>(),
                                   [](std::int32_t a) { return a < 0; });
    return false;
}

/// Two or more constants become one, computed in the node's type. One that has no value of that type stays as it is:
/// the node has no value either, and converting it would raise where evaluation might never go.
void foldConstants(op::Id id, type::Id element, Expressions& list, TypeMemo& types)
{
    auto const folds = [&](Expression const& x) { return isConstantLike(x) && !hasNoValueIn(element, x); };
    if (std::ranges::count_if(list, folds) < 2)
        return;
    auto const first = std::stable_partition(list.begin(), list.end(), std::not_fn(folds));
    Expressions const constants = promoteEach(std::span(first, list.end()), element, types);
    list.erase(first, list.end());
    list.push_back(foldElementwise(
        id, mapEach(constants, [](Expression const& c) { return isConstantLike(c) ? c : foldConversion(c); })));
}

/// By kind, which puts constants first; model values by their text, and operators and reductions by their id.
bool canonicalLess(Expression const& first, Expression const& second)
{
    Expression const& a = pop_tags(first);
    Expression const& b = pop_tags(second);
    if (a.id() != b.id())
        return a.id() < b.id();
    switch (a.id()) {
    case Kind::ValuePath: return a.get<ValuePath>().text() < b.get<ValuePath>().text();
    case Kind::Op: return a.get<Op>().id() < b.get<Op>().id();
    case Kind::Accum: return a.get<Accum>().id() < b.get<Accum>().id();
    case Kind::Extrema: return a.get<Extrema>().id() < b.get<Extrema>().id();
    default: return false;
    }
}

/// Sorted as a stable sort does, so that operands the order does not tell apart keep their places.
template <class List>
void sortCanonically(List& list)
{
    if (!std::ranges::is_sorted(list, canonicalLess))
        std::stable_sort(list.begin(), list.end(), canonicalLess);
}

std::size_t slot(type::Id element)
{
    return static_cast<std::size_t>(element);
}

} // namespace

Expression simplifyAssociative(Expression const& e, TypeMemo& types)
{
    AssociativeForm form(e.get<Op>().id(), types);
    form.start(operands(e).front());
    form.link({}, operands(e).subspan(1));
    return form.result(&e);
}

void AssociativeForm::start(Expression first)
{
    clear();
    whole_ = std::move(first);
}

void AssociativeForm::link(std::span<Expression const> before, std::span<Expression const> after)
{
    Type const type = linkType(before, after);
    type::Id const element = ground_type(type);
    if (std::optional<Expression> decided = annihilated(before, after, type)) {
        start(std::move(*decided));
        return;
    }
    openFor(element);

    // Flattening lists `before`, the form, then `after`: their constants fold in that order.
    Expressions constants;
    auto const takeConstants = [&](Expression const& operand) {
        for (Expression const& piece : pieces(operand, element))
            if (isConstantLike(piece))
                constants.push_back(piece);
    };
    std::ranges::for_each(before, takeConstants);
    constants.insert(constants.end(), constants_.begin(), constants_.end());
    std::ranges::for_each(after, takeConstants);
    constants_ = std::move(constants);

    for (auto operand = before.rbegin(); operand != before.rend(); ++operand) {
        std::span<Expression const> const added = pieces(*operand, element);
        for (auto piece = added.rbegin(); piece != added.rend(); ++piece)
            if (!isConstantLike(*piece))
                add(*piece, true);
    }
    for (Expression const& operand : after)
        for (Expression const& piece : pieces(operand, element))
            if (!isConstantLike(piece))
                add(piece, false);

    foldConstants(id_, element, constants_, types_);
    sortCanonically(constants_);
    type_ = type;
    dropIdentity(element);
}

Expression AssociativeForm::result(Expression const* original) const
{
    if (whole_)
        return *whole_;
    Expressions list = constants_;
    Expressions const others = sortedOthers();
    list.insert(list.end(), others.begin(), others.end());
    if (original && operands(*original).size() == list.size())
        return operands(*original, std::move(list));
    return joinOperands(id_, std::move(list));
}

/// The type of the link as a node, as the type rules give it from its operands.
Type AssociativeForm::linkType(std::span<Expression const> before, std::span<Expression const> after)
{
    boost::container::small_vector<Type, 4> operandTypes;
    for (Expression const& operand : before)
        operandTypes.push_back(types_(operand));
    operandTypes.push_back(whole_ ? types_(*whole_) : type_);
    for (Expression const& operand : after)
        operandTypes.push_back(types_(operand));
    return lang::core::op_type(id_, operandTypes, true);
}

/// Times, and, or: one operand of the link that is the annihilator of the element type decides the whole.
std::optional<Expression> AssociativeForm::annihilated(std::span<Expression const> before,
                                                       std::span<Expression const> after, Type const& type) const
{
    if (id_ != op::Id::Times && id_ != op::Id::And && id_ != op::Id::Or)
        return std::nullopt;
    ScalarConstant const decisive =
        id_ == op::Id::Or ? lang::core::one(ground_type(type)) : lang::core::zero(ground_type(type));
    auto const decides = [&](Kind kind) {
        auto const is = [&](Expression const& x) { return x.id() == kind && equalsScalarConstant(x, decisive); };
        return std::ranges::any_of(before, is) || (whole_ && is(*whole_)) || std::ranges::any_of(after, is);
    };
    if (decides(Kind::Constant))
        return literalValue(filledWith(decisive, type));
    if (id_ == op::Id::Times && decides(Kind::UniformArray))
        return filledWith(decisive, type);
    return std::nullopt;
}

/// Makes the form a list that a link of `element` extends. The node of the form so far is spliced into it if it is
/// of this operator and element type, and stands whole otherwise.
void AssociativeForm::openFor(type::Id element)
{
    if (!whole_ && ground_type(type_) == element)
        return;
    Expression const form = result();
    clear();
    for (Expression const& piece : pieces(form, element)) {
        if (isConstantLike(piece))
            constants_.push_back(piece);
        else
            add(piece, false);
    }
}

/// What flattening puts in place of an operand: the operands of a node of the same operator, and otherwise the
/// operand itself. One of a narrower element type stays whole, since it computes in that type.
std::span<Expression const> AssociativeForm::pieces(Expression const& operand, type::Id element)
{
    Expression const& node = pop_tags(operand);
    auto const* nested = node.getIf<Op>();
    if (nested && nested->id() == id_ && types_.element(operand) == element)
        return operands(node);
    return std::span(&operand, 1);
}

void AssociativeForm::add(Expression const& operand, bool atFront)
{
    Type const type = types_(operand);
    ++byElement_[slot(ground_type(type))];
    arrays_ += type.isArray() ? 1 : 0;
    (atFront ? front_ : back_).push_back(operand);
}

Expressions AssociativeForm::sortedOthers() const
{
    Expressions others(front_.rbegin(), front_.rend());
    others.insert(others.end(), back_.begin(), back_.end());
    sortCanonically(others);
    return others;
}

/// Removes the folded constant if it is the identity, and collapses what is left.
void AssociativeForm::dropIdentity(type::Id element)
{
    ScalarConstant const identity = lang::core::accumulation_ident(*accum::from_base(id_), element);
    bool const dropped = !constants_.empty() && isUniformExpression(constants_.front(), identity);
    if (dropped) {
        constants_.erase(constants_.begin());
        if (size() == 0)
            return start(filledWith(identity, type_));
        bool const keepsElement = byElement_[slot(element)] > 0 || std::ranges::any_of(constants_, [&](auto const& c) {
                                      return types_.element(c) == element;
                                  });
        if (!keepsElement)
            promoteAll(element);
    }
    bool const broadcasts = dropped && type_.isArray() && arrays_ == 0 &&
                            std::ranges::none_of(constants_, [&](auto const& c) { return types_(c).isArray(); });
    if (size() == 1 || broadcasts) {
        Expression const survivor = result();
        start(dropped ? keepShape(survivor, type_, types_) : survivor);
    }
}

/// The survivors lose the operand that gave the node its element type, so each is converted to it, in their order.
void AssociativeForm::promoteAll(type::Id element)
{
    Expressions survivors = constants_;
    Expressions const others = sortedOthers();
    survivors.insert(survivors.end(), others.begin(), others.end());
    clear();
    for (Expression const& survivor : promoteEach(survivors, element, types_))
        add(survivor, false);
}

void AssociativeForm::clear()
{
    whole_.reset();
    constants_.clear();
    front_.clear();
    back_.clear();
    byElement_ = {};
    arrays_ = 0;
}

} // namespace kx::core
