/*
 * Composes derivatives of f by the intermediates u with those of each u by x, summing over every u
 * that leads to the same x.
 */
#include "common/Builders.hpp"
#include "common/Shapes.hpp"
#include "differentiation/Derivatives.hpp"

#include <kx/core/ChainRule.hpp>
#include <vtf/Stack.hpp>

namespace kx::core {
namespace {

Expression jacobianProduct(Expression const& du_dx, Type const& x, Expression const& df_du, Type const& u,
                           Type const& f)
{
    ArraySize const size = derivativeSize(f, x);
    // With a scalar u, one factor is a scalar here, so scaling the other suffices; if x and f are
    // both arrays, the matrix product below is needed.
    if (u.isScalar() && (x.isScalar() || f.isScalar()))
        return times(du_dx, df_du);
    // For 2 elements in f, 3 in u and 4 in x, this is 2x3 times 3x4, giving 2x4.
    Expression const product =
        mtimes(Reshape(df_du, {numElements(f), numElements(u)}), Reshape(du_dx, {numElements(u), numElements(x)}));
    return x.isScalar() && f.isScalar() ? elementOf(product, 0) : Reshape(product, size);
}

} // namespace

DerivativeMap chain_rule(DerivativeMap const& outer, boost::unordered_map<Var, DerivativeMap> const& inner,
                         ExpressionType const& et, Type const& fType)
{
    // A tuple f is refused only when there is something to chain.
    if (fType.isTuple() && !outer.empty())
        throw vtf::BadGet(typeid(ArrayType), typeid(TupleType));
    return vtf::withStackRoom([&] {
        DerivativeMap result;
        for (auto const& [u, df_du] : outer) {
            Type const uType = varType(et, u);
            // Each u in the outer map needs an entry in the inner one, even an empty one, since
            // at() throws otherwise.
            for (auto const& [x, du_dx] : inner.at(u)) {
                Expression const term = jacobianProduct(du_dx, varType(et, x), df_du, uType, fType);
                if (auto const [sum, isFirst] = result.try_emplace(x, term); !isFirst)
                    sum->second = plus(sum->second, term);
            }
        }
        return result;
    });
}

} // namespace kx::core
