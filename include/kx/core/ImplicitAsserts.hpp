#pragma once

#include <kx/core/ExpressionType.hpp>
#include <vtf/Message.hpp>

namespace kx::core {

/// Lists the asserts that keep divide, power, inv, sqrt, log, log10, asin and acos inside their domains.
///
/// Each predicate is a scalar, and carries the origin of the operand it tests, or else of the nearest origin tag around
/// the operator. It is guarded by the asserts of the operator's operands, so that of nested violations only the
/// innermost fails, and by the conditions of the `Conditional` branches it lies in. Operands come before their
/// operator. Division by a real constant without zeros needs no assert.
///
/// Nothing is generated below a `TagData::unchecked()` tag, nor inside the bodies of functions.
///
/// The time taken is linear in the distinct nodes of the input plus the size of the list, which is what bounds it: an
/// assert is listed for each occurrence of a partial operator, and its guard lists the predicates below it, so n nested
/// partial operators give n asserts whose guards hold n² predicates in all.
///
/// Threads may share one object if its `ExpressionType` allows it.
class KX_ANALYZE_EXPORT ImplicitAsserts {
public:
    /// The two asserts of a power are of type `powerAsserts`; all others are errors.
    ImplicitAsserts(ExpressionType const& et, AssertType powerAsserts) : et_(et), powerAsserts_(powerAsserts) {}

    Vector<Assert> operator()(Expression const& e) const;

    /// On by default: an `Assertion` node then raises `NoAssertionExpressions::AssertionFound`. When it is off and any
    /// assert is generated, the asserts of those nodes are listed too, ahead of the generated ones.
    bool checkPreconditions() const { return checkPreconditions_; }
    void checkPreconditions(bool check) { checkPreconditions_ = check; }

private:
    ExpressionType et_;
    bool checkPreconditions_ = true;
    AssertType powerAsserts_;
};

} // namespace kx::core

namespace veltra::common::kx::expr::analyze {

/// The message component of the generated asserts.
inline constexpr char const* component = "veltra:common:kx:expr:analyze";

struct RequireArgumentInsideUnit : resource_core::BaseMsgID {
    explicit RequireArgumentInsideUnit(std::string_view operatorName)
        : BaseMsgID{{std::string(operatorName)}, analyze::component, "RequireArgumentInsideUnit"}
    {
    }
};

} // namespace veltra::common::kx::expr::analyze
