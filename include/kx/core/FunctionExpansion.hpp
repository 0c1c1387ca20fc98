#pragma once

#include <kx/core/FunctionChecker.hpp>

namespace kx::core {

/// Replaces each call of a user-defined function by its body, with the arguments in place of the parameters, also in
/// the predicates of the body's asserts, which would otherwise name parameters that no longer exist. Calls by name
/// stay, and so do the functions of `Update` and `TransferFunction`.
///
/// A body that refers to a model value other than its parameters raises
/// `FunctionChecker::UndefinedParameterInFunction`, and too few arguments `FunctionContext::UnmatchedParameterNumber`.
///
/// What may surprise:
/// - A `Dot` or a `TransferFunction` of a parameter stays as it is.
/// - The predicates of asserts outside any body are not entered.
/// - A parameter that is listed twice takes the later argument.
///
/// Threads may share one object.
class KX_ANALYZE_EXPORT FunctionExpansion {
public:
    Expression operator()(Expression const& e) const;
};

} // namespace kx::core
