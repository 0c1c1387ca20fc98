#pragma once

#include <vtf/Message.hpp>

#include <string_view>

namespace vtf {

/// The process-wide sink of warnings. Any thread may use it.
class KX_PLATFORM_EXPORT Warning {
public:
    static Warning const& get();

    /// Writes one line to standard error.
    void issuePreformattedWarning(MessageId const& id, std::u16string_view text) const;

private:
    Warning() = default;
};

} // namespace vtf
