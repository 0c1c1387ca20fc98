#pragma once

#include <kx/expr/ExpressionHandle.hpp>
#include <lang/core/AssertType.hpp>
#include <vtf/Message.hpp>

#include <string>
#include <tuple>
#include <vector>

namespace kx::core {

template <class T>
using Vector = std::vector<T>;

using lang::core::AssertType;
using QuotedString = lang::core::BasicQuotedString<std::u16string>;

/// A predicate that must hold, with what to report if it does not. Copies share one record.
class KX_PLATFORM_EXPORT Assert {
public:
    using Flags = vtf::SharedVector<vtf::ZlId>;

    /// Raises `std::invalid_argument` for a `type` that is neither error nor warning.
    Assert(Expression pred, AssertType type, vtf::MessageId id, QuotedString msg, Flags flags = {});

    Expression const& pred() const { return record_->pred; }
    AssertType type() const { return record_->type; }
    vtf::MessageId const& id() const { return record_->id; }
    QuotedString const& msg() const { return record_->msg; }
    Flags const& flags() const { return record_->flags; }
    auto attributes() const { return std::tie(pred(), record_->type, id().str(), msg().str(), flags()); }

    /// The same report for another predicate.
    Assert withPred(Expression pred) const { return {std::move(pred), type(), id(), msg(), flags()}; }

    friend bool operator==(Assert const& a, Assert const& b) { return a.attributes() == b.attributes(); }

private:
    struct Record {
        Expression pred;
        AssertType type;
        vtf::MessageId id;
        QuotedString msg;
        Flags flags;
    };

    vtf::DataHandle<Record> record_;
};

} // namespace kx::core
