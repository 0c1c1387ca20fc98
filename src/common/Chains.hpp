#pragma once

#include <kx/expr/Expression.hpp>

#include <boost/container/small_vector.hpp>

#include <optional>
#include <type_traits>
#include <utility>

namespace kx::core {

/// The operand through which a chain goes on by default: a balance summed in a loop, or a nest of functions, is a chain
/// through first operands.
struct FirstOperand {
    Expression const& operator()(Expression const& e) const { return operands(e).front(); }
};

/// What a recursion that descends through one operand of each node would return for `e`, walked in a loop, so that a
/// chain as long as the model takes no stack. From `e` down, `ends(node, node == e)` gives the result of the node that
/// ends the chain, or nothing for a link, whose chain goes on at `next(link)`. Then `link(node, below)` gives each
/// link's result from the result `below` of its operand on the chain, from the deepest link up. A pass keeps the
/// order of its questions when `link` asks everything it asks of the operand on the chain first, as the recursion
/// would.
template <class Ends, class Link, class Next = FirstOperand>
auto walkChain(Expression const& e, Ends&& ends, Link&& link, Next&& next = {}) ->
    typename std::invoke_result_t<Ends&, Expression const&, bool>::value_type
{
    // A chain is as long as the model, so the room for it doubles: to grow by less would copy it several times over.
    using Doubling =
        boost::container::small_vector_options_t<boost::container::growth_factor<boost::container::growth_factor_100>>;
    boost::container::small_vector<Expression const*, 4, void, Doubling> links;
    // One call of `ends`, so that it is inlined (a pass's whole rule is often in it), and its result is not moved.
    for (Expression const* at = &e;; at = &next(*at)) {
        if (auto result = ends(*at, at == &e)) {
            for (auto above = links.rbegin(); above != links.rend(); ++above)
                result = link(**above, *std::move(result));
            return *std::move(result);
        }
        links.push_back(at);
    }
}

} // namespace kx::core
