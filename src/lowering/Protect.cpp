#include "common/Builders.hpp"
#include "common/HookAnswers.hpp"
#include "common/Traversal.hpp"

#include <kx/core/Protect.hpp>

#include <boost/container/small_vector.hpp>

#include <optional>

namespace kx::core {
namespace {

/// The base itself is chosen. Choosing between two powers would multiply the NaN of the wrong one by zero.
Expression protectPower(Expression const& a, Expression const& b)
{
    Expression const isInt = eq(b, floor(b));
    return power(times(a, plus(toReal(isInt), times(toReal(logicalNot(isInt)), sign(a)))), b);
}

[[gnu::noinline]] Expression protectOp(Expression const& e)
{
    Expression const& x = operands(e).front();
    switch (e.get<Op>().id()) {
    case op::Id::Sqrt:
    case op::Id::Log:
    case op::Id::Log10: return withFirstOperand(e, abs(x));
    case op::Id::Asin:
    case op::Id::Acos: return withFirstOperand(e, mod(x, 1.0));
    case op::Id::Power: return protectPower(x, operands(e).back());
    default: return e;
    }
}

class Protector : public Rewriter<Protector> {
public:
    static constexpr KindSet changes = {Kind::Op, Kind::ValuePath};

    explicit Protector(Protect const& pass) : pass_(pass) {}

    Expression rewriteNode(Expression const& e)
    {
        if (auto const* path = e.getIf<ValuePath>())
            return values_(*path, [&] { return pass_.idProtect()(*path, pass_); });
        return alongChain(e);
    }

private:
    // A balance summed in a loop, or a nest of functions, is a chain through first operands. It is walked down to the
    // first link that is rewritten already, or that ends the chain, and rebuilt back up in a loop, in the order of the
    // recursion that it stands for.
    [[gnu::noinline]] Expression alongChain(Expression const& e)
    {
        boost::container::small_vector<Expression const*, 4> links{&e};
        std::optional<Expression> below;
        while (!below) {
            Expression const& first = operands(*links.back()).front();
            bool const ends = first.id() == Kind::ValuePath || operands(first).empty() || !first.contains(changes);
            Expression const* known = !ends && memo().isWorthRemembering(first) ? memo().find(first) : nullptr;
            if (ends || known)
                below = known ? *known : (*this)(first);
            else
                links.push_back(&first);
        }
        for (auto link = links.rbegin(); link != links.rend(); ++link) {
            Expression const rebuilt = overFirst(**link, *std::move(below));
            below = (*link)->id() == Kind::Op ? protectOp(rebuilt) : rebuilt;
            if (*link != &e && memo().isWorthRemembering(**link))
                memo().remember(**link, *below);
        }
        return *std::move(below);
    }

    /// `e` over `first` and the rewrites of its other operands, or `e` itself if none changes.
    Expression overFirst(Expression const& e, Expression first)
    {
        std::span<Expression const> const originals = operands(e);
        bool const firstChanged = first.identity() != originals.front().identity();
        Expressions replacements;
        if (firstChanged)
            replacements.push_back(std::move(first));
        for (std::size_t i = 1; i < originals.size(); ++i) {
            Expression rewritten = (*this)(originals[i]);
            if (replacements.empty() && rewritten.identity() == originals[i].identity())
                continue;
            while (replacements.size() < i)
                replacements.push_back(originals[replacements.size()]);
            replacements.push_back(std::move(rewritten));
        }
        return replacements.empty() ? e : operands(e, std::move(replacements));
    }

    Protect const& pass_;
    HookAnswers<ValuePath, Expression> values_;
};

} // namespace

Expression Protect::operator()(Expression const& e) const
{
    return Protector(*this)(e);
}

} // namespace kx::core
