#include "queries/FollowOnce.hpp"
#include "queries/OneApplication.hpp"

#include <kx/core/FindExpressions.hpp>
#include <vtf/Stack.hpp>

#include <map>
#include <utility>
#include <vector>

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

/// The default recursor. The search walks it in a loop rather than call it.
struct SearchOperands {
    void operator()(FindExpressions& search, Expression const& e, OriginSet& out) const
    {
        for (Expression const& operand : operands(e))
            search(operand, out);
    }
};

} // namespace

/// The search of one node into one set, with the default recursor walked in the loop of `LastingSets::walk`.
class FindExpressions::Visit {
public:
    Visit(FindExpressions& find, OriginSet& out, Search& search) : find_(find), out_(out), search_(search) {}

    std::size_t context() const { return search_.currentOrigin; }

    void enter(Expression const& e, LastingSets<OriginSet, ValuePath>::Walk& walk)
    {
        if (search_.selected(e, [&] { return find_.selector_(e); }))
            out_.insert(find_.currentOrigin_);

        if (auto const* path = e.getIf<ValuePath>())
            find_.searchPath(*path, out_, search_);
        else if (auto const* tag = e.getIf<Tag>())
            enterTag(*tag, walk);
        else if (find_.recursor_.target<SearchOperands>() != nullptr)
            walk.into(operands(e));
        else
            find_.recursor_(find_, e, out_);
    }

    /// Back from inside an origin tag.
    void resume()
    {
        find_.currentOrigin_ = std::move(outer_.back().first);
        search_.currentOrigin = outer_.back().second;
        outer_.pop_back();
    }

private:
    // Out of line, with its origin, to keep the loop small.
    [[gnu::noinline]] void enterTag(Tag const& tag, LastingSets<OriginSet, ValuePath>::Walk& walk)
    {
        if (tag.data().id() == TagData::Id::Origin) {
            Origin const& inner = tag.data().origins().front();
            std::size_t const number = search_.originNumber(inner);
            outer_.emplace_back(std::exchange(find_.currentOrigin_, inner),
                                std::exchange(search_.currentOrigin, number));
            walk.thenResume();
        }
        walk.into({&tag.in(), 1});
    }

    FindExpressions& find_;
    OriginSet& out_;
    Search& search_;
    std::vector<std::pair<boost::optional<Origin>, std::size_t>> outer_;
};

FindExpressions::FindExpressions()
    : selector_(defaultSelector()), propagator_(defaultPropagator()), recursor_(defaultRecursor())
{
}

void FindExpressions::operator()(Expression const& e, OriginSet& out)
{
    OneApplication<FindExpressions, Search> const search(*this);
    if (search.isOutermost())
        search->sets.add(out);
    vtf::withStackRoom([&] {
        Visit visit(*this, out, *search);
        search->sets.walk(e, out, visit);
    });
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
    return SearchOperands();
}

} // namespace kx::core
