#pragma once

#include <kx/analyze_export.hpp>
#include <vtf/Exception.hpp>

#include <string>
#include <string_view>

namespace kx::core {

/// The base of the library's own errors. The identifier of each is its bare class name, and `what()` reads
/// "expected ..., found ...".
template <class Derived>
class KX_ANALYZE_EXPORT Error : public vtf::Cloneable<Derived, vtf::InternalException> {
protected:
    Error(std::string name, std::string text)
        : vtf::Cloneable<Derived, vtf::InternalException>(typeid(Derived), std::move(name), std::move(text))
    {
    }

    Error(std::string name, std::string_view expected, std::string_view found)
        : Error(std::move(name), vtf::mismatch(expected, found))
    {
    }
};

/// A pass met a construct for which it has no rule. `what()` names the condition.
class KX_ANALYZE_EXPORT UnsupportedConstruct : public Error<UnsupportedConstruct> {
public:
    explicit UnsupportedConstruct(std::string condition) : Error("UnsupportedConstruct", std::move(condition)) {}
};

} // namespace kx::core
