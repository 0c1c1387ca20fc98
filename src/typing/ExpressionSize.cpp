#include <kx/core/ExpressionSize.hpp>

namespace kx::core {

std::uint64_t expression_size(Expression const& e)
{
    return e.treeSize();
}

} // namespace kx::core
