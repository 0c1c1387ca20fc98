#include "common/Builders.hpp"
#include "common/Chains.hpp"
#include "common/HookAnswers.hpp"
#include "common/Traversal.hpp"

#include <kx/core/Protect.hpp>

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
        return walkChain(
            e,
            [&](Expression const& at, bool isTop) -> std::optional<Expression> {
                if (isTop)
                    return std::nullopt;
                if (at.id() == Kind::ValuePath || operands(at).empty() || !at.contains(changes))
                    return (*this)(at);
                if (Expression const* known = memo().isWorthRemembering(at) ? memo().find(at) : nullptr)
                    return *known;
                return std::nullopt;
            },
            [&](Expression const& link, Expression below) {
                Expression rebuilt = mapOperands(link, std::move(below), *this);
                if (link.id() == Kind::Op)
                    rebuilt = protectOp(rebuilt);
                if (&link != &e && memo().isWorthRemembering(link))
                    memo().remember(link, rebuilt);
                return rebuilt;
            });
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
