#include "typing/TypeMemo.hpp"

#include "common/Traversal.hpp"
#include "typing/TypeRules.hpp"

#include <kx/expr/Utilities.hpp>

namespace kx::core {

Type TypeMemo::infer(Expression const& e)
{
    Expression const& node = pop_tags(e);
    auto const fromOperands = [&] { return structuralType(node, mapEach<Types>(operands(node), *this)); };
    Type type = structuralKinds.has(node.id()) ? memo_(node, fromOperands) : et_(e);
    if (type.isScalar())
        e.scratch().store(stamp_ | static_cast<std::uint64_t>(ground_type(type)), std::memory_order_relaxed);
    return type;
}

} // namespace kx::core
