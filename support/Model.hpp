#pragma once

#include <kx/core/ExpressionEvaluator.hpp>
#include <kx/core/ExpressionType.hpp>
#include <kx/core/ExpressionVariability.hpp>
#include <kx/core/Var.hpp>

#include <boost/unordered/unordered_flat_map.hpp>

#include <vector>

namespace kx::core {

/// A table of named values at one instant, which answers the hooks of the oracles and of the evaluator.
///
/// It also knows the named function "identity". The objects that it configures refer to it, and see later changes of
/// its values.
class Model {
public:
    /// The highest level of `Dot` that has a value of its own. Every level above it is zero, so that the value at the
    /// highest level stays as it is while time moves.
    static constexpr std::size_t highestLevel = 4;

    /// Returns the node of the new value, whose time derivatives start as zero.
    Expression declare(GeneralValuePath const& path, Constant const& value,
                       variability::Id variability = variability::Id::Continuous);
    Expression declare(std::string_view name, Constant const& value,
                       variability::Id variability = variability::Id::Continuous);

    /// In the order of their declaration.
    std::vector<GeneralValuePath> const& paths() const { return paths_; }

    /// The time, a value, or one of its time derivatives. A level above `highestLevel` is zero, and cannot be set.
    Constant value(Var const& v) const;
    void value(Var const& v, Constant const& value);

    ExpressionType types() const;
    ExpressionVariability variabilities() const;
    /// Its time is the model's time when it is made. It answers `Dot` up to `highestLevel`, and at each level of a
    /// `Dot` among the operands of `e`; a `Dot` of any other level raises the evaluator's empty-call error.
    ExpressionEvaluator evaluator(Expression const& e = Expression()) const;

    Constant evaluate(Expression const& e) const { return evaluator(e)(e); }

private:
    struct Entry {
        variability::Id variability;
        std::vector<Constant> byLevel;
        /// The zero of the levels above the highest.
        Constant still;
    };

    boost::optional<Constant> lookUp(GeneralValuePath const& path, std::size_t level) const;

    std::vector<GeneralValuePath> paths_;
    boost::unordered_flat_map<GeneralValuePath, Entry> entries_;
    double time_ = 0.7;
};

} // namespace kx::core
