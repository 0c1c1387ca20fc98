/*
 * Replaces each `Call` it reaches by the body of its function, with the arguments in place of the
 * parameters. `Expander` walks the expression and expands the arguments of a call, then a
 * `Substitution` made for that call walks the body. The two recurse into each other: a call inside
 * a body goes back to the same `Expander` before the outer arguments are put in.
 */
#include "common/Traversal.hpp"
#include "lowering/RewriteChain.hpp"
#include "typing/Parameters.hpp"

#include <kx/core/FunctionExpansion.hpp>

namespace kx::core {
namespace {

class Expander : public Rewriter<Expander> {
public:
    static constexpr KindSet changes = {Kind::Call};

    Expression rewriteNode(Expression const& e)
    {
        if (auto const* call = e.getIf<Call>())
            return inlineCall(call->callee(), mapEach(call->operands(), *this));
        return rewriteLink(
            *this, memo(), e, [](Expression const& node) { return node.id() != Kind::Call; }, AsRebuilt(),
            NoSideEffects());
    }

private:
    // Defined below `Substitution`, which it constructs and which needs this class complete to
    // call it.
    Expression inlineCall(Function const& function, Expressions const& arguments);
};

/// Puts the arguments of one call into its function's body.
class Substitution : public Rewriter<Substitution> {
public:
    static constexpr KindSet changes = {Kind::ValuePath, Kind::Call, Kind::Assertion};

    Substitution(Expander& expand, ParameterBindings<Expression> bindings)
        : expand_(expand), bindings_(std::move(bindings))
    {
    }

    Expression rewriteNode(Expression const& e)
    {
        switch (e.id()) {
        // With f(x) = g(x + 1) and g(y) = 2 * y, f(3) first turns its body into 2 * (x + 1), and
        // only then is x replaced by 3.
        case Kind::ValuePath: return argumentFor(e.get<ValuePath>());
        // The nested body is inlined in its own scope first, after which all its paths are ours.
        case Kind::Call: return (*this)(expand_(e));
        case Kind::Assertion: return substituteAssertion(e.get<Assertion>());
        default: return rewriteLink(*this, memo(), e, isLink, AsRebuilt(), NoSideEffects());
        }
    }

private:
    static bool isLink(Expression const& e)
    {
        return e.id() != Kind::ValuePath && e.id() != Kind::Call && e.id() != Kind::Assertion;
    }

    Expression argumentFor(ValuePath const& parameter) const
    {
        auto const bound = bindings_.find(parameter);
        if (bound == bindings_.end())
            throw FunctionChecker::UndefinedParameterInFunction(parameter.text());
        // The argument is returned as it is, without another substitution, so a path in it that is
        // named like a parameter keeps the caller's meaning.
        return bound->second;
    }

    Expression substituteAssertion(Assertion const& assertion)
    {
        // The guarded expression is rewritten before the predicates, which may use the parameters
        // too.
        Expression guarded = (*this)(assertion.expression());
        return Assertion(std::move(guarded), mapEach<Vector<Assert>>(assertion.asserts(), [&](Assert const& original) {
                             return original.withPred((*this)(original.pred()));
                         }));
    }

    Expander& expand_;
    ParameterBindings<Expression> bindings_;
};

[[gnu::noinline]] Expression Expander::inlineCall(Function const& function, Expressions const& arguments)
{
    // Each call gets a new `Substitution`, because what it remembers holds only for these
    // bindings.
    return Substitution(*this, bindParameters(function, arguments))(function.value());
}

} // namespace

Expression FunctionExpansion::operator()(Expression const& e) const
{
    return Expander()(e);
}

} // namespace kx::core
