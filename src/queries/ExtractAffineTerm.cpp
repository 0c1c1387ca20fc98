#include "common/Builders.hpp"
#include "common/Chains.hpp"
#include "common/Promotion.hpp"
#include "common/Shapes.hpp"
#include "common/Traversal.hpp"

#include <kx/core/ExtractAffineTerm.hpp>
#include <vtf/Stack.hpp>

#include <algorithm>
#include <optional>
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

} // namespace

class ExtractAffineTerm::Splitter {
public:
    explicit Splitter(ExtractAffineTerm const& pass) : pass_(pass), et_(*pass.et_) {}

    Output split(Expression const& e)
    {
        if (Output const* known = splits_.isWorthRemembering(e) ? splits_.find(e) : nullptr)
            return *known;
        return vtf::withStackRoom([&] { return splitAlongChain(e); });
    }

private:
    // A balance summed in a loop is a chain of sums and differences through their first operands. It is walked down to
    // the first link that is split already, or is no such link, and split back up in a loop, with the questions and in
    // the order of the recursion that it stands for.
    [[gnu::noinline]] Output splitAlongChain(Expression const& e)
    {
        Expression const* link = nullptr;
        return walkChain(
            e,
            [&](Expression const& at, bool isTop) -> std::optional<Output> {
                if (isTop) {
                    if (!isSumOrDifference(at))
                        return remembered(at, splitNode(at));
                    return std::nullopt;
                }
                // An operand of another ground type than its sum is a leaf of the affine split.
                if (ground_type(et_(at)) != ground_type(et_(*link)))
                    return classifyLeaf(at);
                if (Output const* known = splits_.isWorthRemembering(at) ? splits_.find(at) : nullptr)
                    return *known;
                if (!isSumOrDifference(at))
                    return remembered(at, splitNode(at));
                return std::nullopt;
            },
            [&](Expression const& sum, Output below) {
                Outputs splits{std::move(below)};
                for (Expression const& term : operands(sum).subspan(1))
                    splits.push_back(splitOperand(sum, term));
                bool const isSum = sum.get<Op>().id() == op::Id::Plus;
                return remembered(sum, isSum ? extractSum(sum, splits) : extractDifference(sum, splits));
            },
            [&](Expression const& sum) -> Expression const& {
                link = &sum;
                return operands(sum).front();
            });
    }

    static bool isSumOrDifference(Expression const& e)
    {
        auto const* op = e.getIf<Op>();
        return op && (op->id() == op::Id::Plus || op->id() == op::Id::Minus) && !operands(e).empty();
    }

    Output remembered(Expression const& e, Output split)
    {
        if (splits_.isWorthRemembering(e))
            splits_.remember(e, split);
        return split;
    }

    /// The questions about a node that the predicates answer.
    enum Question : std::size_t { IsFirst, IsSecond };

    Output splitNode(Expression const& e)
    {
        switch (e.id()) {
        case Kind::Op: return splitOp(e);
        case Kind::Accum: return e.get<Accum>().id() == accum::Id::Sum ? extractLinear(e) : classifyLeaf(e);
        case Kind::Conditional:
        case Kind::ArrayConditional: return extractConditional(e);
        case Kind::BlockIndex:
        case Kind::ArrayIndex: return extractIndexed(e);
        case Kind::ScalarIndex: {
            Expression const replacement = replacements_(e, [&] { return pass_.scalarIndexExtractor_(e); });
            return replacement.id() == Kind::ScalarIndex ? extractIndexed(e) : split(replacement);
        }
        case Kind::Extract:
        case Kind::Concatenate:
        case Kind::Join:
        case Kind::Reshape:
        case Kind::Repmat:
        case Kind::ToArray:
        case Kind::Tag: return extractLinear(e);
        default: return classifyLeaf(e);
        }
    }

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

    Output splitOp(Expression const& e)
    {
        switch (e.get<Op>().id()) {
        case op::Id::Uplus:
        case op::Id::Uminus:
        case op::Id::Transpose: return extractLinear(e);
        case op::Id::Plus: return extractSum(e, splitTerms(e));
        case op::Id::Minus: return extractDifference(e, splitTerms(e));
        case op::Id::Times:
        case op::Id::Mtimes: return extractProduct(e);
        case op::Id::Divide: return extractQuotient(e);
        default: return classifyLeaf(e);
        }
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

    /// A narrower operand computes in its own type, where its parts could wrap although the whole does not.
    Output splitOperand(Expression const& e, Expression const& operand)
    {
        return ground_type(et_(operand)) == ground_type(et_(e)) ? split(operand) : classifyLeaf(operand);
    }

    Outputs splitTerms(Expression const& e)
    {
        return mapEach<Outputs>(operands(e), [&](Expression const& term) { return splitOperand(e, term); });
    }

    Output extractLinear(Expression const& e)
    {
        auto const splits = mapEach<Outputs>(operands(e), [&](Expression const& operand) { return split(operand); });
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

    [[gnu::noinline]] Output extractSum(Expression const& e, Outputs const& splits)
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

    [[gnu::noinline]] Output extractDifference(Expression const& e, Outputs const& splits)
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

    /// At most one factor, the carrier, may be more than an offset.
    Output extractProduct(Expression const& e)
    {
        Outputs splits;
        std::optional<std::size_t> carrier;
        for (Expression const& factor : operands(e)) {
            splits.push_back(splitOperand(e, factor));
            if (!isOffset(splits.back()) && std::exchange(carrier, splits.size() - 1))
                return allRemainder(e);
        }
        return bySlot([&](Slot slot) -> Part {
            Expressions factors;
            for (std::size_t i = 0; i < splits.size(); ++i) {
                Part const& factor = i == carrier.value_or(0) ? splits[i].*slot : splits[i].offset;
                if (!factor)
                    return boost::none;
                factors.push_back(*factor);
            }
            return operands(e, std::move(factors));
        });
    }

    Output extractQuotient(Expression const& e)
    {
        if (!isFirst(operands(e)[1]))
            return allRemainder(e);
        return throughFirstOperand(e, splitOperand(e, operands(e)[0]));
    }

    Output extractConditional(Expression const& e)
    {
        std::span<Expression const> const choice = operands(e);
        if (!isFirst(choice[0]))
            return allRemainder(e);
        Output const whenTrue = split(choice[1]);
        Output const whenFalse = split(choice[2]);
        return bySlot([&](Slot slot) -> Part {
            if (!(whenTrue.*slot) && !(whenFalse.*slot))
                return boost::none;
            return operands(e,
                            {choice[0], partOrZero(whenTrue.*slot, choice[1]), partOrZero(whenFalse.*slot, choice[1])});
        });
    }

    Output extractIndexed(Expression const& e)
    {
        for (Expression const& index : operands(e).subspan(1)) {
            if (!isOffset(split(index)))
                return allRemainder(e);
        }
        return throughFirstOperand(e, split(operands(e).front()));
    }

    Expression partOrZero(Part const& part, Expression const& like) { return part ? *part : make_constant(et_(like)); }

    /// The parts that the terms of `e` have in one slot.
    Expressions presentTerms(Expression const& e, Outputs const& splits, Slot slot)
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
