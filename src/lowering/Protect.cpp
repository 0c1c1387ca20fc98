#include "common/Builders.hpp"
#include "common/HookAnswers.hpp"
#include "lowering/RewriteChain.hpp"

#include <kx/core/Protect.hpp>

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
        // A balance summed in a loop, or a nest of functions, is walked as a chain through first operands.
        return rewriteLink(
            *this, memo(), e, [](Expression const& node) { return node.id() != Kind::ValuePath; },
            [](Expression const& node, Expression rebuilt) {
                return node.id() == Kind::Op ? protectOp(rebuilt) : rebuilt;
            },
            NoSideEffects());
    }

private:
    Protect const& pass_;
    HookAnswers<ValuePath, Expression> values_;
};

} // namespace

Expression Protect::operator()(Expression const& e) const
{
    return Protector(*this)(e);
}

} // namespace kx::core
