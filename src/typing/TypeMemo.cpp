#include "typing/TypeMemo.hpp"

#include "common/Chains.hpp"
#include "typing/TypeRules.hpp"

#include <kx/expr/Utilities.hpp>

#include <boost/container/small_vector.hpp>

namespace kx::core {

Type TypeMemo::infer(Expression const& e)
{
    if (Type const* known = memo_.find(e))
        return *known;
    return vtf::withStackRoom([&] { return inferChain(e); });
}

// A chain through first operands is walked down to the first link whose first operand is typed already, or that is no
// chain link, and typed back up link by link, in the order and with the lookups of the recursion that it stands for.
Type TypeMemo::inferChain(Expression const& e)
{
    return walkChain(
        e,
        [&](Expression const& at, bool isTop) -> std::optional<Type> {
            if (!isTop) {
                if (std::optional<Type> type = known(at))
                    return type;
            }
            Expression const& node = pop_tags(at);
            if (!structuralKinds.has(node.id()))
                return adopt(at);
            if (operands(node).empty())
                return keep(at, structuralType(node, {}));
            return std::nullopt;
        },
        [&](Expression const& link, Type first) {
            Expression const& node = pop_tags(link);
            boost::container::small_vector<Type, 3> types{std::move(first)};
            for (Expression const& other : operands(node).subspan(1))
                types.push_back((*this)(other));
            return keep(link, structuralType(node, types));
        },
        FirstOperandPastTags{});
}

std::optional<Type> TypeMemo::known(Expression const& e) const
{
    if (isStamped(e))
        return ScalarType(static_cast<type::Id>((e.scratch().load(std::memory_order_relaxed) ^ stamp_)));
    if (Type const* remembered = memo_.find(e))
        return *remembered;
    return std::nullopt;
}

Type TypeMemo::keep(Expression const& e, Type type)
{
    if (type.isScalar())
        e.scratch().store(stamp_ | static_cast<std::uint64_t>(ground_type(type)), std::memory_order_relaxed);
    // A thread with another oracle may stamp the same nodes. That must not cost a large graph its sharing, which only a
    // node that is held more than once has.
    if (!type.isScalar() || (e.treeSize() >= worthRemembering && e.isShared()))
        memo_.remember(e, type);
    return type;
}

} // namespace kx::core
