#include "typing/TypeMemo.hpp"

#include "common/Traversal.hpp"
#include "typing/TypeRules.hpp"

#include <kx/expr/Utilities.hpp>

namespace kx::core {

Type TypeMemo::operator()(Expression const& e)
{
    Expression const& node = pop_tags(e);
    if (auto const* constant = node.getIf<Constant>())
        return value_type(*constant);
    if (!structuralKinds.has(node.id()))
        return et_(e);
    return memo_(node, [&] { return structuralType(node, mapEach<Types>(operands(node), *this)); });
}

} // namespace kx::core
