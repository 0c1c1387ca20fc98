#include "differentiation/Rules.hpp"

#include <boost/unordered/unordered_flat_map.hpp>

// A front end sums a balance in a loop, two operands at a time, so a sum of n terms comes as a chain of n links.
// Differentiated link by link, each link would wrap every entry below it once more, in a sum of one term or in a
// subtraction of zero: n² nodes for n terms, in a recursion n deep. So a chain is walked from its lowest link up, and a
// link above the lowest builds the entries of the variables that its own terms reach, as the rule of its operator does,
// and leaves the others as they are. A chain nests to the left, ((a + b) - c) + d, or, if it only adds, to the right.
// To the right of a difference every entry changes its sign, so such a chain is not walked.
namespace kx::core {
namespace {

/// The entries of a chain up to a link, in the order they were found.
class Gathered {
public:
    explicit Gathered(Derivatives first) : entries_(std::move(first).release())
    {
        for (std::size_t i = 0; i < entries_.size(); ++i)
            where_.emplace(entries_[i].variable.key, i);
    }

    Expression const* find(Variable const& v) const
    {
        auto const found = where_.find(v.key);
        return found == where_.end() ? nullptr : &entries_[found->second].derivative;
    }

    void set(Variable const& v, Expression derivative)
    {
        auto const [found, added] = where_.try_emplace(v.key, entries_.size());
        if (added)
            entries_.push_back({v, std::move(derivative)});
        else
            entries_[found->second].derivative = std::move(derivative);
    }

    auto begin() { return entries_.begin(); }
    auto end() { return entries_.end(); }

    void clear()
    {
        entries_.clear();
        where_.clear();
    }

    Derivatives finish() &&
    {
        std::ranges::sort(entries_, std::less(), &Derivatives::Entry::variable);
        return Derivatives(std::move(entries_));
    }

private:
    std::vector<Derivatives::Entry> entries_;
    boost::unordered_flat_map<Var const*, std::size_t> where_;
};

bool isPlus(Expression const& link)
{
    return link.get<Op>().id() == op::Id::Plus;
}

bool isPlusLink(Expression const& e)
{
    auto const* node = e.getIf<Op>();
    return node && node->id() == op::Id::Plus && node->operands().size() > 1;
}

// Each node is walked as a link of one kind of chain only, so that its derivatives do not depend on where it stands.

/// A link below which a chain that nests to the right goes on.
bool continuesToTheRight(Expression const& e)
{
    return isPlusLink(e) && !endsChainToTheLeft(e);
}

/// A link below which a chain that nests to the left goes on.
bool continuesToTheLeft(Expression const& e)
{
    return isSumLink(e) && !endsChainToTheRight(e);
}

/// What one link of a chain needs to know while it builds.
struct Link {
    DifferentiationContext& ctx;
    Expression const& e;
    Type const type = ctx.types(e);
    std::size_t const rows = numElements(type);

    /// As the rules of plus and minus widen an operand's derivative.
    Expression widened(Expression const& x, Variable const& v) const
    {
        if (!isPlus(e))
            return ctx.expandDerivative(x, rows, v);
        return type.isScalar() ? x : ctx.expandDerivative(ctx.types.asArray(x), rows, v);
    }

    /// Whether the link builds also the entries that its own terms do not reach: the lowest link does, and so does
    /// one that repeats a scalar to an array.
    bool buildsAll(Expression const& below, bool isLink) const
    {
        return !isLink || (!type.isScalar() && ctx.types.isScalar(below));
    }

    /// The entries of a sum for the variables that `terms` reach, with the entry so far before them or after them.
    void addTerms(Gathered& sum, std::span<Derivatives const> terms, bool soFarFirst) const
    {
        std::vector<Derivatives::Entry> added;
        for (Derivatives const& term : terms)
            added.insert(added.end(), term.begin(), term.end());
        std::ranges::stable_sort(added, std::less(), &Derivatives::Entry::variable);
        for (auto next = added.cbegin(); next != added.cend();) {
            Variable const& v = next->variable;
            Expression const* soFar = sum.find(v);
            Expressions list;
            if (soFar && soFarFirst)
                list.push_back(widened(*soFar, v));
            for (; next != added.cend() && next->variable == v; ++next)
                list.push_back(widened(next->derivative, v));
            if (soFar && !soFarFirst)
                list.push_back(widened(*soFar, v));
            sum.set(v, plus(std::move(list)));
        }
    }

    /// Wraps each entry that `terms` do not reach as a sum of that one term would.
    void wrapUnreached(Gathered& sum, std::span<Derivatives const> terms) const
    {
        for (Derivatives::Entry& entry : sum) {
            Variable const& v = entry.variable;
            if (std::ranges::none_of(terms, [&](Derivatives const& term) { return term.find(v); }))
                entry.derivative = plus(widened(entry.derivative, v));
        }
    }
};

std::span<Expression const> allButLast(Expression const& link)
{
    return operands(link).first(operands(link).size() - 1);
}

/// Adds `link`, whose first operand has the entries of `sum`, to `sum`.
[[gnu::noinline]] void addLeftLink(DifferentiationContext& ctx, Expression const& e, Gathered& sum)
{
    if (hasNone(ctx, e)) {
        sum.clear();
        return;
    }
    Link const link{ctx, e};
    Expression const& first = operands(e).front();
    std::span<Expression const> const terms = operands(e).subspan(1);
    auto const d = mapEach<vtf::SmallVector<Derivatives, 2>>(
        terms, [&](Expression const& x) { return differentiateNode(ctx, x); });

    if (isPlus(e)) {
        if (link.buildsAll(first, isSumLink(first)))
            link.wrapUnreached(sum, d);
        link.addTerms(sum, d, true);
        return;
    }
    Derivatives const& subtrahends = d.front();
    if (link.buildsAll(first, isSumLink(first))) {
        for (Derivatives::Entry& entry : sum) {
            Variable const& v = entry.variable;
            if (!subtrahends.find(v))
                entry.derivative = minus(link.widened(entry.derivative, v),
                                         link.widened(ctx.zeroDerivative(ctx.types(terms.front()), v), v));
        }
    }
    for (auto const& [v, subtrahend] : subtrahends) {
        Expression const* minuend = sum.find(v);
        sum.set(v, minus(link.widened(minuend ? *minuend : ctx.zeroDerivative(ctx.types(first), v), v),
                         link.widened(subtrahend, v)));
    }
}

/// Adds `link`, whose last operand has the entries of `sum`, and whose other operands have the derivatives `d`.
[[gnu::noinline]] void addRightLink(DifferentiationContext& ctx, Expression const& e, std::span<Derivatives const> d,
                                    Gathered& sum)
{
    if (hasNone(ctx, e)) {
        sum.clear();
        return;
    }
    Link const link{ctx, e};
    Expression const& last = operands(e).back();
    if (link.buildsAll(last, continuesToTheRight(last)))
        link.wrapUnreached(sum, d);
    link.addTerms(sum, d, false);
}

/// The links of a chain from `e` down to the lowest one that is not remembered, typed from that one up, so that typing
/// a link finds the types of its operands. Below a link that is remembered, the links need neither types nor
/// derivatives.
template <class IsLink, class Below>
std::vector<Expression const*> linksDown(DifferentiationContext& ctx, Expression const& e, IsLink isLink, Below below)
{
    std::vector<Expression const*> links = {&e};
    for (Expression const* next = &below(e); isLink(*next) && !ctx.memo.find(*next); next = &below(*next))
        links.push_back(next);
    for (auto link = links.rbegin(); link != links.rend(); ++link)
        ctx.types(**link);
    return links;
}

} // namespace

bool endsChainToTheRight(Expression const& e)
{
    return continuesToTheRight(e) && continuesToTheRight(operands(e).back());
}

Derivatives differentiateSumChainToTheLeft(DifferentiationContext& ctx, Expression const& e)
{
    if (Derivatives const* known = ctx.memo.find(e))
        return *known;
    auto const links = linksDown(ctx, e, continuesToTheLeft,
                                 [](Expression const& link) -> Expression const& { return operands(link).front(); });
    if (hasNone(ctx, e))
        return {};
    return ctx.memo(e, [&] {
        Gathered sum(differentiateNode(ctx, operands(*links.back()).front()));
        for (auto link = links.rbegin(); link != links.rend(); ++link)
            addLeftLink(ctx, **link, sum);
        return std::move(sum).finish();
    });
}

Derivatives differentiateSumChainToTheRight(DifferentiationContext& ctx, Expression const& e)
{
    if (Derivatives const* known = ctx.memo.find(e))
        return *known;
    auto const links = linksDown(ctx, e, continuesToTheRight,
                                 [](Expression const& link) -> Expression const& { return operands(link).back(); });
    if (hasNone(ctx, e))
        return {};
    return ctx.memo(e, [&] {
        // In operand order, as the rule of plus differentiates them: from the top link down.
        std::vector<vtf::SmallVector<Derivatives, 2>> terms;
        terms.reserve(links.size());
        for (Expression const* link : links) {
            terms.push_back(hasNone(ctx, *link) ? vtf::SmallVector<Derivatives, 2>()
                                                : mapEach<vtf::SmallVector<Derivatives, 2>>(
                                                      allButLast(*link),
                                                      [&](Expression const& x) { return differentiateNode(ctx, x); }));
        }
        Gathered sum(differentiateNode(ctx, operands(*links.back()).back()));
        for (std::size_t i = links.size(); i-- > 0;)
            addRightLink(ctx, *links[i], terms[i], sum);
        return std::move(sum).finish();
    });
}

} // namespace kx::core
