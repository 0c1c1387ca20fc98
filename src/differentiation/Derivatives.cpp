#include "differentiation/Derivatives.hpp"

namespace kx::core {

vtf::SmallVector<Variable, 4> Derivatives::reachedBy(std::span<Derivatives const> operands)
{
    vtf::SmallVector<Variable, 4> variables;
    for (Derivatives const& operand : operands) {
        for (Entry const& entry : operand)
            variables.push_back(entry.variable);
    }
    std::sort(variables.begin(), variables.end());
    variables.erase(std::unique(variables.begin(), variables.end()), variables.end());
    return variables;
}

Type varType(ExpressionType const& et, Var const& v)
{
    return v.id() == Var::Id::Time ? ScalarType(type::Id::Real) : et(id(v));
}

} // namespace kx::core
