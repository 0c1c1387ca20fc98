#pragma once

#include <kx/expr/ExpressionHandle.hpp>

#include <tuple>
#include <vector>

namespace kx::core {

/// A user-defined function. Its body and partial derivatives refer to the parameters by their paths, and to no other
/// value. Copies share one definition.
class KX_PLATFORM_EXPORT Function {
public:
    /// Entry i of `partialDerivatives` belongs to parameter i, and `Expression()` there means "not given". More entries
    /// than parameters raise `lang::core::InvalidExpressionsN`.
    Function(std::vector<ValuePath> ids, Expression value, Expressions partialDerivatives = {});

    std::vector<ValuePath> const& ids() const { return definition_->ids; }
    Expression const& value() const { return definition_->value; }
    Expressions const& partialDerivatives() const { return definition_->partialDerivatives; }
    auto attributes() const { return std::tie(ids(), value(), partialDerivatives()); }

private:
    struct Definition {
        std::vector<ValuePath> ids;
        Expression value;
        Expressions partialDerivatives;
    };

    vtf::DataHandle<Definition> definition_;
};

} // namespace kx::core
