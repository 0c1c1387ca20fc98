#include "queries/FollowOnce.hpp"
#include "queries/OneApplication.hpp"

#include <kx/core/FindExpressions.hpp>
#include <vtf/Stack.hpp>

#include <map>
#include <optional>
#include <utility>

namespace kx::core {

/// One application of a `FindExpressions`, with the calls that its hooks make.
class FindExpressions::Search {
public:
    std::size_t originNumber(boost::optional<Origin> const& origin)
    {
        return origins_.try_emplace(origin, origins_.size()).first->second;
    }

    /// A node is searched into a lasting set once for each origin.
    LastingSets<OriginSet, ValuePath> sets;
    NodeMemo<bool> selected{0};
    std::size_t currentOrigin = 0;

private:
    std::map<boost::optional<Origin>, std::size_t> origins_{{boost::none, 0}};
};

namespace {

/// While it lives, another origin is the current one.
class OriginScope {
public:
    OriginScope(boost::optional<Origin>& current, std::size_t& currentNumber, boost::optional<Origin> inner,
                std::size_t innerNumber)
        : current_(current), currentNumber_(currentNumber), outer_(std::exchange(current, std::move(inner))),
          outerNumber_(std::exchange(currentNumber, innerNumber))
    {
    }
    OriginScope(OriginScope const&) = delete;
    OriginScope& operator=(OriginScope const&) = delete;
    ~OriginScope()
    {
        current_ = outer_;
        currentNumber_ = outerNumber_;
    }

private:
    boost::optional<Origin>& current_;
    std::size_t& currentNumber_;
    boost::optional<Origin> outer_;
    std::size_t outerNumber_;
};

} // namespace

FindExpressions::FindExpressions()
    : selector_(defaultSelector()), propagator_(defaultPropagator()), recursor_(defaultRecursor())
{
}

void FindExpressions::operator()(Expression const& e, OriginSet& out)
{
    OneApplication<FindExpressions, Search> const search(*this);
    if (search.isOutermost())
        search->sets.add(out);
    vtf::withStackRoom(
        [&] { search->sets.searchOnce(e, out, search->currentOrigin, [&] { searchNode(e, out, *search); }); });
}

void FindExpressions::searchNode(Expression const& e, OriginSet& out, Search& search)
{
    if (search.selected(e, [&] { return selector_(e); }))
        out.insert(currentOrigin_);

    if (auto const* path = e.getIf<ValuePath>())
        searchPath(*path, out, search);
    else if (auto const* tag = e.getIf<Tag>())
        searchTag(*tag, out, search);
    else
        recursor_(*this, e, out);
}

// Out of line, with its origin, to keep the frame of the recursion small.
[[gnu::noinline]] void FindExpressions::searchTag(Tag const& tag, OriginSet& out, Search& search)
{
    std::optional<OriginScope> scope;
    if (tag.data().id() == TagData::Id::Origin) {
        Origin const& inner = tag.data().origins().front();
        scope.emplace(currentOrigin_, search.currentOrigin, inner, search.originNumber(inner));
    }
    (*this)(tag.in(), out);
}

void FindExpressions::searchPath(ValuePath const& path, OriginSet& out, Search& search)
{
    OriginSet const& found = followOnce(cache_, path, [&](OriginSet& entry) {
        OriginScope const scope(currentOrigin_, search.currentOrigin, boost::none, 0);
        search.sets.fill(path, entry, [&] { propagator_(*this, path, entry); });
    });
    search.sets.use(path);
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
