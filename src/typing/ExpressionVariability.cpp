#include "typing/VariabilityWalk.hpp"

#include <algorithm>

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
    return VariabilityWalk(*this)(e);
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
    default: return memo_(e, [&] { return highestOfOperands(e); });
    }
}

[[gnu::noinline]] Id VariabilityWalk::highestOfOperands(Expression const& e)
{
    Id highest = Id::Constant;
    for (Expression const& operand : operands(e))
        highest = std::max(highest, variabilityOfNode(operand));
    return highest;
}

} // namespace kx::core
