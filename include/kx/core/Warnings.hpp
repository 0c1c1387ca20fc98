#pragma once

#include <kx/analyze_export.hpp>
#include <vtf/Message.hpp>

#include <functional>
#include <string>

namespace kx::core {

/// Receives the identifier and the finished text of a warning.
using WarningHandleFcn = std::function<void(vtf::MessageId, std::u16string)>;

/// The handler that passes warnings on to the process-wide `vtf::Warning`.
KX_ANALYZE_EXPORT WarningHandleFcn defaultWarningHandleFcn();

/// Calls `handler` on this thread. An empty handler raises `std::bad_function_call`.
KX_ANALYZE_EXPORT void issue_warning(WarningHandleFcn const& handler, vtf::MessageId id, std::u16string text);

} // namespace kx::core
