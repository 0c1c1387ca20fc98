#include <vtf/Exception.hpp>
#include <vtf/Visit.hpp>

#include <boost/core/demangle.hpp>

namespace vtf {

BadGet::BadGet(std::type_info const& requested, std::type_info const& held)
    : std::logic_error(mismatch(boost::core::demangle(requested.name()), boost::core::demangle(held.name())))
{
}

void invalidVisit()
{
    throw std::logic_error("invalid visit");
}

void badVisit()
{
    throw std::logic_error("bad visit");
}

} // namespace vtf
