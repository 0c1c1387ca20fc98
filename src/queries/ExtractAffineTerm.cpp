#include "common/Builders.hpp"
#include "common/Chains.hpp"
#include "common/Promotion.hpp"
#include "common/Shapes.hpp"
#include "common/Traversal.hpp"

#include <kx/core/ExtractAffineTerm.hpp>
#include <vtf/Stack.hpp>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace kx::core {
namespace {

using Output = ExtractAffineTerm::Output;
using Outputs = std::vector<Output>;
using Part = boost::optional<Expression>;
/// One of the three members of an `Output`.
using Slot = Part Output::*;

/// Every rule combines its operands slot by slot: offsets into the offset, and so on.
template <class Combine>
[[gnu::noinline]] Output bySlot(Combine combine)
{
    return {combine(&Output::offset), combine(&Output::linear), combine(&Output::remainder)};
}

Output allRemainder(Expression const& e)
{
    return {boost::none, boost::none, e};
}

bool isOffset(Output const& split)
{
    return !split.linear && !split.remainder;
}

bool isRemainder(Output const& split)
{
    return !split.offset && !split.linear;
}

/// `e` with each part of `first` in place of its first operand.
Output throughFirstOperand(Expression const& e, Output const& first)
{
    return bySlot([&](Slot slot) { return (first.*slot).map([&](auto const& x) { return withFirstOperand(e, x); }); });
}

/// How the rule of a node goes through its operands.
enum class Rule : std::uint8_t {
    Leaf,        ///< It splits none: the predicates see the node whole.
    Linear,      ///< It splits each, and builds the node over their parts.
    Sum,         ///< It splits each term.
    Difference,  ///< It splits both terms.
    Product,     ///< It splits the factors up to a second carrier.
    Quotient,    ///< It splits the dividend of a divisor of the first kind.
    Conditional, ///< It splits both branches of a condition of the first kind.
    Indexed,     ///< It splits the indices up to one that is more than an offset, and then the array.
};

Rule ruleOf(Expression const& e)
{
    switch (e.id()) {
    case Kind::Op:
        switch (e.get<Op>().id()) {
        case op::Id::Uplus:
        case op::Id::Uminus:
        case op::Id::Transpose: return Rule::Linear;
        case op::Id::Plus: return Rule::Sum;
        case op::Id::Minus: return Rule::Difference;
        case op::Id::Times:
        case op::Id::Mtimes: return Rule::Product;
        case op::Id::Divide: return Rule::Quotient;
        default: return Rule::Leaf;
        }
    case Kind::Accum: return e.get<Accum>().id() == accum::Id::Sum ? Rule::Linear : Rule::Leaf;
    case Kind::Conditional:
    case Kind::ArrayConditional: return Rule::Conditional;
    case Kind::BlockIndex:
    case Kind::ArrayIndex:
    case Kind::ScalarIndex: return Rule::Indexed;
    case Kind::Extract:
    case Kind::Concatenate:
    case Kind::Join:
    case Kind::Reshape:
    case Kind::Repmat:
    case Kind::ToArray:
    case Kind::Tag: return Rule::Linear;
    default: return Rule::Leaf;
    }
}

/// Whether the rule computes in the element type of its node. An operand of a narrower type computes in its own, where
/// its parts could wrap although the whole does not, so such a rule takes it as a leaf.
bool isArithmetic(Rule rule)
{
    switch (rule) {
    case Rule::Sum:
    case Rule::Difference:
    case Rule::Product:
    case Rule::Quotient: return true;
    case Rule::Leaf:
    case Rule::Linear:
    case Rule::Conditional:
    case Rule::Indexed: return false;
    }
    return false;
}

/// Whether the rule splits no operand after the one at `at`, which split into `split`, and its node is all remainder:
/// a product does so at its second carrier, and a selection at an index that is more than an offset. `carrying` says
/// whether an earlier factor was a carrier.
bool stopsAfter(Rule rule, std::size_t at, Output const& split, bool& carrying)
{
    if (isOffset(split))
        return false;
    switch (rule) {
    case Rule::Product: return std::exchange(carrying, true);
    case Rule::Indexed: return at != 0;
    case Rule::Leaf:
    case Rule::Linear:
    case Rule::Sum:
    case Rule::Difference:
    case Rule::Quotient:
    case Rule::Conditional: return false;
    }
    return false;
}

} // namespace

class ExtractAffineTerm::Splitter {
public:
    explicit Splitter(ExtractAffineTerm const& pass) : pass_(pass), et_(*pass.et_) {}

    Output split(Expression const& e)
    {
        if (Output const* known = this->known(e))
            return *known;
        return vtf::withStackRoom([&] { return walk(e); });
    }

private:
    /// A node on the way down a walk, whose split waits for that of the operand that the walk goes on through.
    struct Link {
        Expression const* node;
        Rule rule;
        /// The rule splits `count` operands, from the one at `first` on and round past the last, and the walk goes on
        /// through the one at step `through`.
        std::uint32_t first;
        std::uint32_t count;
        std::uint32_t through;
        /// Where the splits of the operands before that one begin on `before_`.
        std::size_t before;

        std::size_t at(std::size_t step) const { return (first + step) % operands(*node).size(); }
    };

    // A walk goes down through one operand of each node whose rule splits operands, and back up, in a loop, so that a
    // nest as deep as the model takes no stack for its depth. On the way down a rule splits the operands that it splits
    // ahead of that one, and on the way back up those after it: the questions and their order are those of the
    // recursion that the walk stands for. Each of the other operands recurses into a walk of its own.
    [[gnu::noinline]] Output walk(Expression const& e)
    {
        return walkChain(
            e, [&](Expression const& at, bool isTop) { return reach(at, isTop); },
            [&](Expression const& node, Output&& below) { return leave(node, std::move(below)); },
            [&](Expression const& node) -> Expression const& {
                Link const& link = links_.back();
                return operands(node)[link.at(link.through)];
            });
    }

    /// What `enter` gives for `e`, unless it is an operand of the last link that is a leaf of that link or is split
    /// already.
    [[gnu::noinline]] std::optional<Output> reach(Expression const& e, bool isTop)
    {
        if (!isTop) {
            Link const& above = links_.back();
            if (isArithmetic(above.rule) && !hasGroundTypeOf(*above.node, e))
                return classifyLeaf(e);
            if (Output const* known = this->known(e))
                return *known;
        }
        return enter(e);
    }

    /// The split of `e` where the walk ends at it. Else nothing: its link is on `links_`, and the splits of the
    /// operands before the one that the walk goes on through are on `before_`.
    [[gnu::noinline]] std::optional<Output> enter(Expression const& e)
    {
        std::span<Expression const> const each = operands(e);
        Link link{&e, ruleOf(e), 0, static_cast<std::uint32_t>(each.size()), 0, before_.size()};
        switch (link.rule) {
        case Rule::Leaf: return remembered(e, classifyLeaf(e));
        case Rule::Quotient:
            if (!isFirst(each[1]))
                return remembered(e, allRemainder(e));
            link.count = 1;
            break;
        case Rule::Conditional:
            if (!isFirst(each[0]))
                return remembered(e, allRemainder(e));
            link.first = 1;
            link.count = 2;
            break;
        case Rule::Indexed:
            if (e.id() == Kind::ScalarIndex) {
                Expression const replacement = replacements_(e, [&] { return pass_.scalarIndexExtractor_(e); });
                if (replacement.id() != Kind::ScalarIndex)
                    return remembered(e, split(replacement));
            }
            link.first = 1;
            break;
        case Rule::Linear:
        case Rule::Sum:
        case Rule::Difference:
        case Rule::Product: break;
        }
        if (link.count == 0)
            return remembered(e, combine(e, link.rule, {}));
        link.through = throughWhich(link);
        bool carrying = false;
        for (std::size_t step = 0; step < link.through; ++step) {
            std::size_t const at = link.at(step);
            before_.push_back(splitOperand(link.rule, e, each[at]));
            if (stopsAfter(link.rule, at, before_.back(), carrying)) {
                before_.resize(link.before);
                return remembered(e, allRemainder(e));
            }
        }
        links_.push_back(link);
        return std::nullopt;
    }

    /// The split of `e`, the node of the last link, given the split `below` of the operand that the walk went on
    /// through.
    [[gnu::noinline]] Output leave(Expression const& e, Output&& below)
    {
        Link const link = links_.back();
        links_.pop_back();
        std::span<Expression const> const each = operands(e);
        Outputs splits(each.size());
        bool carrying = false;
        for (std::size_t step = 0; step < link.through; ++step) {
            Output& split = splits[link.at(step)];
            split = std::move(before_[link.before + step]);
            carrying = carrying || !isOffset(split);
        }
        before_.resize(link.before);
        splits[link.at(link.through)] = std::move(below);
        for (std::size_t step = link.through; step < link.count; ++step) {
            std::size_t const at = link.at(step);
            if (step != link.through)
                splits[at] = splitOperand(link.rule, e, each[at]);
            if (stopsAfter(link.rule, at, splits[at], carrying))
                return remembered(e, allRemainder(e));
        }
        return remembered(e, combine(e, link.rule, splits));
    }

    /// The step of the operand that the walk goes on through. The others recurse, so it is the one most likely to be
    /// deep: of those that have a rule of their own and are not split yet, if there are any, the largest as a tree, and
    /// the last where sizes tie, as they do where they saturate.
    std::uint32_t throughWhich(Link const& link)
    {
        std::span<Expression const> const each = operands(*link.node);
        auto const weight = [&](std::size_t step) {
            Expression const& operand = each[link.at(step)];
            return std::pair(ruleOf(operand) != Rule::Leaf && !known(operand), operand.treeSize());
        };
        std::uint32_t through = 0;
        auto heaviest = weight(0);
        for (std::uint32_t step = 1; step < link.count; ++step) {
            auto const next = weight(step);
            if (next >= heaviest) {
                through = step;
                heaviest = next;
            }
        }
        return through;
    }

    /// The split of `e` from those of the operands that its rule splits, at their places in `splits`.
    [[gnu::noinline]] Output combine(Expression const& e, Rule rule, std::span<Output const> splits)
    {
        switch (rule) {
        case Rule::Leaf: return classifyLeaf(e);
        case Rule::Linear: return extractLinear(e, splits);
        case Rule::Sum: return extractSum(e, splits);
        case Rule::Difference: return extractDifference(e, splits);
        case Rule::Product: return extractProduct(e, splits);
        case Rule::Quotient:
        case Rule::Indexed: return throughFirstOperand(e, splits[0]);
        case Rule::Conditional: return extractConditional(e, splits[1], splits[2]);
        }
        return classifyLeaf(e);
    }

    Output const* known(Expression const& e) const { return splits_.isWorthRemembering(e) ? splits_.find(e) : nullptr; }

    Output remembered(Expression const& e, Output split)
    {
        if (splits_.isWorthRemembering(e))
            splits_.remember(e, split);
        return split;
    }

    /// The questions about a node that the predicates answer.
    enum Question : std::size_t { IsFirst, IsSecond };

    bool isFirst(Expression const& e)
    {
        return kinds_(
            e, [&] { return pass_.first_(e); }, IsFirst);
    }

    bool isSecond(Expression const& e)
    {
        return kinds_(
            e, [&] { return pass_.second_(e); }, IsSecond);
    }

    Output classifyLeaf(Expression const& e)
    {
        if (boost::optional<Output> answer = defaultSplits_(e, [&] { return pass_.defaultExtractor_(e); }))
            return *std::move(answer);
        if (isFirst(e))
            return {e, boost::none, boost::none};
        if (isSecond(e))
            return {boost::none, e, boost::none};
        return allRemainder(e);
    }

    // Out of line, as the walk is: the types would take room in every frame of a recursion.
    [[gnu::noinline]] bool hasGroundTypeOf(Expression const& e, Expression const& operand)
    {
        type::Id const own = ground_type(et_(operand));
        return own == ground_type(et_(e));
    }

    Output splitOperand(Rule rule, Expression const& e, Expression const& operand)
    {
        return !isArithmetic(rule) || hasGroundTypeOf(e, operand) ? split(operand) : classifyLeaf(operand);
    }

    Output extractLinear(Expression const& e, std::span<Output const> splits)
    {
        if (std::ranges::all_of(splits, isRemainder))
            return allRemainder(e);
        return bySlot([&](Slot slot) -> Part {
            if (std::ranges::none_of(splits, &Part::has_value, slot))
                return boost::none;
            Expressions parts;
            for (std::size_t i = 0; i < splits.size(); ++i)
                parts.push_back(partOrZero(splits[i].*slot, operands(e)[i]));
            return operands(e, std::move(parts));
        });
    }

    Output extractSum(Expression const& e, std::span<Output const> splits)
    {
        if (std::ranges::all_of(splits, isRemainder))
            return allRemainder(e);
        return bySlot([&](Slot slot) -> Part {
            Expressions terms = presentTerms(e, splits, slot);
            if (terms.empty())
                return boost::none;
            return inShapeOf(e, sumOf(std::move(terms)));
        });
    }

    Output extractDifference(Expression const& e, std::span<Output const> splits)
    {
        return bySlot([&](Slot slot) -> Part {
            Expressions terms = presentTerms(e, splits, slot);
            if (terms.empty())
                return boost::none;
            if (terms.size() == 2)
                return minus(std::move(terms));
            Expression const only = inShapeOf(e, terms.front());
            return splits.front().*slot ? only : uminus(only);
        });
    }

    /// At most one factor, the carrier, is more than an offset.
    static Output extractProduct(Expression const& e, std::span<Output const> splits)
    {
        // Without a carrier, the first factor stands in for it.
        auto carrier = static_cast<std::size_t>(std::ranges::find_if_not(splits, isOffset) - splits.begin());
        if (carrier == splits.size())
            carrier = 0;
        return bySlot([&](Slot slot) -> Part {
            Expressions factors;
            for (std::size_t i = 0; i < splits.size(); ++i) {
                Part const& factor = i == carrier ? splits[i].*slot : splits[i].offset;
                if (!factor)
                    return boost::none;
                factors.push_back(*factor);
            }
            return operands(e, std::move(factors));
        });
    }

    Output extractConditional(Expression const& e, Output const& whenTrue, Output const& whenFalse)
    {
        std::span<Expression const> const choice = operands(e);
        return bySlot([&](Slot slot) -> Part {
            if (!(whenTrue.*slot) && !(whenFalse.*slot))
                return boost::none;
            return operands(e,
                            {choice[0], partOrZero(whenTrue.*slot, choice[1]), partOrZero(whenFalse.*slot, choice[1])});
        });
    }

    Expression partOrZero(Part const& part, Expression const& like) { return part ? *part : make_constant(et_(like)); }

    /// The parts that the terms of `e` have in one slot.
    Expressions presentTerms(Expression const& e, std::span<Output const> splits, Slot slot)
    {
        Expressions terms;
        for (Output const& term : splits) {
            if (term.*slot)
                terms.push_back(*(term.*slot));
        }
        keepPromotion(terms, ground_type(et_(e)), et_);
        return terms;
    }

    Expression inShapeOf(Expression const& e, Expression const& part)
    {
        Type const type = et_(e);
        return type.isArray() && et_(part).isScalar() ? broadcast(part, type.get<ArrayType>().size()) : part;
    }

    ExtractAffineTerm const& pass_;
    ExpressionType const& et_;
    NodeMemo<Output> splits_;
    // The answers of the hooks, for every node they were asked about.
    NodeMemo<boost::optional<Output>> defaultSplits_{0};
    NodeMemo<Expression> replacements_{0};
    NodeMemo<bool> kinds_{0};
    // The links of the walks under way, the innermost last, and the splits that they have made on the way down.
    std::vector<Link> links_;
    Outputs before_;
};

ExtractAffineTerm::ExtractAffineTerm(ExpressionType const& et, Predicate const& first, Predicate const& second)
    : et_(&et), first_(first), second_(second),
      defaultExtractor_([](Expression const&) { return boost::optional<Output>(); }),
      scalarIndexExtractor_([](Expression const& e) { return e; })
{
}

Output ExtractAffineTerm::operator()(Expression const& e) const
{
    return vtf::withStackRoom([&] { return Splitter(*this).split(e); });
}

Output ExtractAffineTerm::operator()(boost::optional<Expression> const& e) const
{
    return e ? (*this)(*e) : Output();
}

} // namespace kx::core
