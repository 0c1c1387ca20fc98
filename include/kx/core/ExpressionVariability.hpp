#pragma once

#include <kx/core/Error.hpp>
#include <kx/expr/Expression.hpp>

#include <boost/function.hpp>
#include <boost/unordered/unordered_flat_map.hpp>

#include <cstdint>

namespace kx::core {

namespace variability {

/// How often a value can change. A hook may answer any 32-bit value; levels compare as signed numbers.
enum class Id : std::int32_t {
    Constant = 0,
    Initial = 1,    ///< Fixed once the simulation has started: `StartTime`.
    Event = 2,      ///< `Update`.
    Discrete = 3,   ///< Only a hook gives this.
    Continuous = 4, ///< `Time`, `Dot`, and the dynamic operators other than `Update`, whatever their operands.
};

} // namespace variability

/// Gives the variability of an expression: the highest level among its operands, and at least `Constant`.
///
/// Two hooks give the levels of model values and of subsystem values. Each default raises the matching `Invalid...Id`.
/// A hook's answer may be reused within one application: it is asked once for each distinct path. The bodies of
/// functions and the predicates of asserts play no part.
///
/// The answer for each expression asked is remembered, **also after a hook is replaced**. The memo has no lock, so an
/// object serves one thread at a time; a copy has a memo of its own.
class KX_ANALYZE_EXPORT ExpressionVariability {
public:
    using SymbolVariabilityFcn = boost::function<variability::Id(ValuePath const&)>;
    using SubsystemSymbolVariabilityFcn = boost::function<variability::Id(SubsystemValuePath const&)>;

    class InvalidSymbolId;
    class InvalidSubsystemSymbolId;

    ExpressionVariability();

    variability::Id operator()(Expression const& e) const;

    SymbolVariabilityFcn const& symbolVariabilityFcn() const { return symbolFcn_; }
    SubsystemSymbolVariabilityFcn const& subsystemSymbolVariabilityFcn() const { return subsystemSymbolFcn_; }

    void symbolVariabilityFcn(SymbolVariabilityFcn const& f) { symbolFcn_ = f; }
    void subsystemSymbolVariabilityFcn(SubsystemSymbolVariabilityFcn const& f) { subsystemSymbolFcn_ = f; }

private:
    friend class VariabilityWalk;

    SymbolVariabilityFcn symbolFcn_;
    SubsystemSymbolVariabilityFcn subsystemSymbolFcn_;
    mutable boost::unordered_flat_map<Expression, variability::Id> memo_;
};

class KX_ANALYZE_EXPORT ExpressionVariability::InvalidSymbolId : public Error<InvalidSymbolId> {
public:
    explicit InvalidSymbolId(std::string_view found = "another")
        : Error("InvalidSymbolId", "a model value whose variability a hook knows", found)
    {
    }
};

class KX_ANALYZE_EXPORT ExpressionVariability::InvalidSubsystemSymbolId : public Error<InvalidSubsystemSymbolId> {
public:
    explicit InvalidSubsystemSymbolId(std::string_view found = "another")
        : Error("InvalidSubsystemSymbolId", "a subsystem value whose variability a hook knows", found)
    {
    }
};

} // namespace kx::core
