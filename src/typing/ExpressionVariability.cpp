#include "common/Chains.hpp"
#include "typing/VariabilityWalk.hpp"

#include <algorithm>
#include <optional>

namespace kx::core {
namespace {

using variability::Id;

constexpr KindSet continuousKinds = {Kind::Der,  Kind::Integ, Kind::Delay,        Kind::TransferFunction,
                                     Kind::Edge, Kind::Last,  Kind::InitialEvent, Kind::Sample,
                                     Kind::Time, Kind::Dot};

Id invalidSymbolVariability(ValuePath const& path)
{
    throw ExpressionVariability::InvalidSymbolId(path.text());
}

Id invalidSubsystemSymbolVariability(SubsystemValuePath const& path)
{
    throw ExpressionVariability::InvalidSubsystemSymbolId(std::string(path));
}

} // namespace

ExpressionVariability::ExpressionVariability()
    : symbolFcn_(invalidSymbolVariability), subsystemSymbolFcn_(invalidSubsystemSymbolVariability)
{
}

Id ExpressionVariability::operator()(Expression const& e) const
{
    if (auto const known = memo_.find(e); known != memo_.end())
        return known->second;
    // The whole walk, so that a hook asked of a bare path gets its room too.
    return vtf::withStackRoom([&] { return VariabilityWalk(*this)(e); });
}

Id VariabilityWalk::operator()(Expression const& e)
{
    if (auto const known = checker_.memo_.find(e); known != checker_.memo_.end())
        return known->second;
    Id const level = variabilityOfNode(e);
    checker_.memo_.try_emplace(e, level);
    return level;
}

Id VariabilityWalk::variabilityOfNode(Expression const& e)
{
    if (continuousKinds.has(e.id()))
        return Id::Continuous;
    switch (e.id()) {
    case Kind::Update: return Id::Event;
    case Kind::StartTime: return Id::Initial;
    case Kind::ValuePath: {
        auto const& path = e.get<ValuePath>();
        return values_(path, [&] { return checker_.symbolVariabilityFcn()(path); });
    }
    case Kind::SubsystemValuePath: {
        auto const& path = e.get<SubsystemValuePath>();
        return subsystemValues_(path, [&] { return checker_.subsystemSymbolVariabilityFcn()(path); });
    }
    default: return vtf::withStackRoom([&] { return highestAlongChain(e); });
    }
}

// A chain through first operands is walked down to the first link whose variability is known already, or to a node that
// is no link, and taken back up link by link, in the order and with the lookups of the recursion that it stands for.
[[gnu::noinline]] Id VariabilityWalk::highestAlongChain(Expression const& e)
{
    return walkChain(
        e,
        [&](Expression const& at, bool) -> std::optional<Id> {
            if (hasOwnRule(at))
                return variabilityOfNode(at);
            if (Id const* known = memo_.isWorthRemembering(at) ? memo_.find(at) : nullptr)
                return *known;
            if (operands(at).empty())
                return remembered(at, Id::Constant);
            return std::nullopt;
        },
        [&](Expression const& link, Id below) {
            Id highest = std::max(Id::Constant, below);
            for (Expression const& other : operands(link).subspan(1))
                highest = std::max(highest, variabilityOfNode(other));
            return remembered(link, highest);
        });
}

bool VariabilityWalk::hasOwnRule(Expression const& e)
{
    switch (e.id()) {
    case Kind::Update:
    case Kind::StartTime:
    case Kind::ValuePath:
    case Kind::SubsystemValuePath: return true;
    default: return continuousKinds.has(e.id());
    }
}

Id VariabilityWalk::remembered(Expression const& e, Id level)
{
    if (memo_.isWorthRemembering(e))
        memo_.remember(e, level);
    return level;
}

} // namespace kx::core
