#include "typing/TypeMemo.hpp"

#include "typing/TypeRules.hpp"

#include <kx/expr/Utilities.hpp>

namespace kx::core {

Type TypeMemo::infer(Expression const& e)
{
    if (Type const* known = memo_.find(e))
        return *known;
    Expression const& node = pop_tags(e);
    if (!structuralKinds.has(node.id()))
        return adopt(e);
    return vtf::withStackRoom([&] { return keep(e, structuralType(node, *this)); });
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
