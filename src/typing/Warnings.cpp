/*
 * Hands a warning's identifier and its finished text to the handler that the caller supplies; the
 * default one issues them through vtf::Warning.
 */
#include <kx/core/Warnings.hpp>
#include <vtf/Warning.hpp>

namespace kx::core {
namespace {

void defaultWarningHandler(vtf::MessageId const& id, std::u16string const& text)
{
    vtf::Warning::get().issuePreformattedWarning(id, text);
}

} // namespace

WarningHandleFcn defaultWarningHandleFcn()
{
    return defaultWarningHandler;
}

void issue_warning(WarningHandleFcn const& handler, vtf::MessageId id, std::u16string text)
{
    handler(std::move(id), std::move(text));
}

} // namespace kx::core
