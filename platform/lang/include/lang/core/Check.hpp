#pragma once

#include <vtf/Message.hpp>

#include <string>
#include <utility>

/// The records of the messages with which type inference rejects a model.
namespace veltra::common::lang::core::check {

inline constexpr char const* component = "veltra:common:lang:core:check";

struct LogicalTypeRequired : resource_core::BaseMsgID {
    explicit LogicalTypeRequired(std::string foundType)
        : BaseMsgID{{std::move(foundType)}, check::component, "LogicalTypeRequired"}
    {
    }
};

struct RealTypeRequired : resource_core::BaseMsgID {
    explicit RealTypeRequired(std::string foundType)
        : BaseMsgID{{std::move(foundType)}, check::component, "RealTypeRequired"}
    {
    }
};

} // namespace veltra::common::lang::core::check
