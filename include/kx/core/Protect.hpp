#pragma once

#include <kx/analyze_export.hpp>
#include <kx/expr/Expression.hpp>

#include <boost/function.hpp>

namespace kx::core {

/// Moves the arguments of partial operators into their domains, so that a solver's trial point gives a number.
///
/// Square roots and logarithms take the absolute value of their argument, asin and acos its remainder by 1, and a power
/// the absolute value of its base wherever the exponent is not whole. Divisions and the bodies of functions stay as
/// they are.
///
/// **This changes values inside the domain too:** the remainder turns asin(-0.5) into asin(0.5), and acos(1) into
/// acos(0).
///
/// A power becomes one power of a chosen base, `(a .* (w + (1 - w) .* sign(a)))^b` with `w` 1 where `b` is whole, not
/// the sum of `a^b` and `|a|^b` weighted by `w`: the NaN of the power that is not wanted would survive its weight of 0.
///
/// **One value stays unprotected:** the least integer, -2147483648. Integer arithmetic wraps, so its absolute value is
/// itself, and the square root or a logarithm of an integer argument that holds it is still NaN. The pass asks no
/// types, so it cannot convert such an argument to real first; a caller who needs that value converts it before
/// protecting.
///
/// Threads may share one object if its hook allows it.
class KX_ANALYZE_EXPORT Protect {
public:
    using IdProtectFcn = boost::function<Expression(ValuePath const&, Protect const&)>;

    Expression operator()(Expression const& e) const;

    /// Gives what stands for a model value: the value itself, or its protected definition. An answer may be reused
    /// within one application: the hook is asked once for each distinct path. There is no default, and a model value
    /// that meets an empty hook raises `boost::bad_function_call`.
    IdProtectFcn const& idProtect() const { return idProtect_; }
    void idProtect(IdProtectFcn const& f) { idProtect_ = f; }

private:
    IdProtectFcn idProtect_;
};

} // namespace kx::core
