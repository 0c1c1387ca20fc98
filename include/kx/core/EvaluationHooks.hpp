#pragma once

#include <kx/core/Error.hpp>
#include <kx/expr/Expression.hpp>

#include <boost/function.hpp>
#include <boost/optional/optional.hpp>

/// The lookups through which an `ExpressionEvaluator` learns values. An empty optional means "not known".
namespace kx::core {

using SymbolEvalFcn = boost::function<boost::optional<Constant>(ValuePath const&)>;
using SubsystemSymbolEvalFcn = boost::function<boost::optional<Constant>(SubsystemValuePath const&)>;
using FunctionEvalFcn = boost::function<boost::optional<Constant>(FunctionName const&, Constants const&)>;

/// Lookups that know nothing.
KX_ANALYZE_EXPORT SymbolEvalFcn defaultSymbolEvalFcn();
KX_ANALYZE_EXPORT SubsystemSymbolEvalFcn defaultSubsystemSymbolEvalFcn();
KX_ANALYZE_EXPORT FunctionEvalFcn defaultFunctionEvalFcn();

/// The lookup's answer, or the matching `Invalid...Id` if it has none. An empty lookup raises
/// `boost::bad_function_call`.
KX_ANALYZE_EXPORT Constant extract(SymbolEvalFcn const& f, ValuePath const& path);
KX_ANALYZE_EXPORT Constant extract(SubsystemSymbolEvalFcn const& f, SubsystemValuePath const& path);
KX_ANALYZE_EXPORT Constant extract(FunctionEvalFcn const& f, FunctionName const& name, Constants const& arguments);

/// Asks `first`, and `second` only if that knows nothing. Copies of the result share one copy of each.
KX_ANALYZE_EXPORT SymbolEvalFcn operator|(SymbolEvalFcn const& first, SymbolEvalFcn const& second);
KX_ANALYZE_EXPORT SubsystemSymbolEvalFcn operator|(SubsystemSymbolEvalFcn const& first,
                                                   SubsystemSymbolEvalFcn const& second);

class KX_ANALYZE_EXPORT InvalidSymbolId : public Error<InvalidSymbolId> {
public:
    explicit InvalidSymbolId(std::string_view found = "another")
        : Error("InvalidSymbolId", "a model value that a hook can evaluate", found)
    {
    }
};

class KX_ANALYZE_EXPORT InvalidSubsystemSymbolId : public Error<InvalidSubsystemSymbolId> {
public:
    explicit InvalidSubsystemSymbolId(std::string_view found = "another")
        : Error("InvalidSubsystemSymbolId", "a subsystem value that a hook can evaluate", found)
    {
    }
};

class KX_ANALYZE_EXPORT InvalidFunctionId : public Error<InvalidFunctionId> {
public:
    explicit InvalidFunctionId(std::string_view found = "another")
        : Error("InvalidFunctionId", "a function that a hook can evaluate", found)
    {
    }
};

} // namespace kx::core
