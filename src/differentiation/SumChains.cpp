#include "differentiation/Rules.hpp"

#include <boost/unordered/unordered_flat_map.hpp>

// A front end sums a balance in a loop, two operands at a time, so a sum of n terms comes as a chain of n links.
// Differentiated link by link, each link would wrap every entry below it once more, in a sum of one term or in a
// subtraction of zero: n² nodes for n terms, in a recursion n deep. So a chain is walked from its first link up, and a
// link above the first builds the entries of the variables that its own terms reach, as the rule of its operator does,
// and leaves the others as they are.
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

/// Adds `link`, whose first operand has the entries of `sum`, to `sum`.
[[gnu::noinline]] void addLink(DifferentiationContext& ctx, Expression const& link, Gathered& sum)
{
    Type const type = ctx.types(link);
    if (!hasDerivative(type) || !link.contains(variableKinds)) {
        sum.clear();
        return;
    }
    Expression const& first = operands(link).front();
    std::span<Expression const> const terms = operands(link).subspan(1);
    auto const d = mapEach<vtf::SmallVector<Derivatives, 2>>(
        terms, [&](Expression const& x) { return differentiateNode(ctx, x); });

    // As the rules of plus and minus widen an operand's derivative.
    std::size_t const rows = numElements(type);
    auto const widened = [&](Expression const& x, Variable const& v) {
        if (!isPlus(link))
            return ctx.expandDerivative(x, rows, v);
        return type.isScalar() ? x : ctx.expandDerivative(ctx.types.asArray(x), rows, v);
    };

    // The first link, and one that repeats a scalar to an array, build the entries that they do not reach as well.
    if (!isSumLink(first) || (!type.isScalar() && ctx.types.isScalar(first))) {
        for (Derivatives::Entry& entry : sum) {
            Variable const& v = entry.variable;
            if (std::ranges::any_of(d, [&](Derivatives const& term) { return term.find(v); }))
                continue;
            entry.derivative = isPlus(link) ? plus(widened(entry.derivative, v))
                                            : minus(widened(entry.derivative, v),
                                                    widened(ctx.zeroDerivative(ctx.types(terms.front()), v), v));
        }
    }

    if (!isPlus(link)) {
        for (auto const& [v, subtrahend] : d.front()) {
            Expression const* minuend = sum.find(v);
            sum.set(v, minus(widened(minuend ? *minuend : ctx.zeroDerivative(ctx.types(first), v), v),
                             widened(subtrahend, v)));
        }
        return;
    }
    std::vector<Derivatives::Entry> added;
    for (Derivatives const& term : d)
        added.insert(added.end(), term.begin(), term.end());
    std::ranges::stable_sort(added, std::less(), &Derivatives::Entry::variable);
    for (auto next = added.cbegin(); next != added.cend();) {
        Variable const& v = next->variable;
        Expressions list;
        if (Expression const* before = sum.find(v))
            list.push_back(widened(*before, v));
        for (; next != added.cend() && next->variable == v; ++next)
            list.push_back(widened(next->derivative, v));
        sum.set(v, plus(std::move(list)));
    }
}

} // namespace

bool isSumLink(Expression const& e)
{
    auto const* node = e.getIf<Op>();
    return node && ((node->id() == op::Id::Plus && node->operands().size() > 1) || node->id() == op::Id::Minus);
}

Derivatives differentiateSumChain(DifferentiationContext& ctx, Expression const& e)
{
    if (Derivatives const* known = ctx.memo.find(e))
        return *known;
    // Below a link that is remembered, the links need neither types nor derivatives.
    std::vector<Expression const*> links = {&e};
    for (Expression const* first = &operands(e).front(); isSumLink(*first) && !ctx.memo.find(*first);
         first = &operands(*first).front())
        links.push_back(first);
    // From the first link up, so that typing a link finds the types of its operands.
    for (auto link = links.rbegin(); link != links.rend(); ++link)
        ctx.types(**link);

    if (!hasDerivative(ctx.types(e)) || !e.contains(variableKinds))
        return {};
    return ctx.memo(e, [&] {
        Gathered sum(differentiateNode(ctx, operands(*links.back()).front()));
        for (auto link = links.rbegin(); link != links.rend(); ++link)
            addLink(ctx, **link, sum);
        return std::move(sum).finish();
    });
}

} // namespace kx::core
