#include "queries/FollowOnce.hpp"

#include <kx/core/FindExpressions.hpp>
#include <vtf/Stack.hpp>

#include <utility>

namespace kx::core {
namespace {

/// While it lives, another origin is the current one.
class OriginScope {
public:
    OriginScope(boost::optional<Origin>& current, boost::optional<Origin> inner)
        : current_(current), outer_(std::exchange(current, inner))
    {
    }
    OriginScope(OriginScope const&) = delete;
    OriginScope& operator=(OriginScope const&) = delete;
    ~OriginScope() { current_ = outer_; }

private:
    boost::optional<Origin>& current_;
    boost::optional<Origin> outer_;
};

} // namespace

FindExpressions::FindExpressions()
    : selector_(defaultSelector()), propagator_(defaultPropagator()), recursor_(defaultRecursor())
{
}

void FindExpressions::operator()(Expression const& e, OriginSet& out)
{
    vtf::requireStackRoom();
    if (selector_(e))
        out.insert(currentOrigin_);

    if (auto const* path = e.getIf<ValuePath>()) {
        searchPath(*path, out);
    } else if (auto const* tag = e.getIf<Tag>()) {
        bool const isOrigin = tag->data().id() == TagData::Id::Origin;
        OriginScope const scope(currentOrigin_, isOrigin ? tag->data().origins().front() : currentOrigin_);
        (*this)(tag->in(), out);
    } else {
        recursor_(*this, e, out);
    }
}

void FindExpressions::searchPath(ValuePath const& path, OriginSet& out)
{
    OriginSet const& found = followOnce(cache_, path, [&](OriginSet& entry) {
        OriginScope const scope(currentOrigin_, boost::none);
        propagator_(*this, path, entry);
    });
    // In a cyclic definition `out` is `found`. A `std::set` may grow while it is walked.
    for (boost::optional<Origin> const& origin : found)
        out.insert(origin ? origin : currentOrigin_);
}

FindExpressions::Selector FindExpressions::defaultSelector()
{
    return [](Expression const&) { return false; };
}

FindExpressions::Propagator FindExpressions::defaultPropagator()
{
    return [](FindExpressions&, ValuePath const&, OriginSet&) {};
}

FindExpressions::Recursor FindExpressions::defaultRecursor()
{
    return [](FindExpressions& search, Expression const& e, OriginSet& out) {
        for (Expression const& operand : operands(e))
            search(operand, out);
    };
}

} // namespace kx::core
