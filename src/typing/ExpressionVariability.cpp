#include "common/NodeMemo.hpp"

#include <kx/core/ExpressionVariability.hpp>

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

class VariabilityVisitor {
public:
    explicit VariabilityVisitor(ExpressionVariability const& hooks) : hooks_(hooks) {}

    Id variabilityOfNode(Expression const& e)
    {
        if (continuousKinds.has(e.id()))
            return Id::Continuous;
        switch (e.id()) {
        case Kind::Update: return Id::Event;
        case Kind::StartTime: return Id::Initial;
        case Kind::ValuePath: return ask(hooks_.symbolVariabilityFcn(), e.get<ValuePath>());
        case Kind::SubsystemValuePath: return ask(hooks_.subsystemSymbolVariabilityFcn(), e.get<SubsystemValuePath>());
        default: return memo_(e, [&] { return highestOfOperands(e); });
        }
    }

private:
    Id ask(auto const& hook, auto const& path)
    {
        memo_.sideEffect();
        return hook(path);
    }

    Id highestOfOperands(Expression const& e)
    {
        Id highest = Id::Constant;
        for (Expression const& operand : operands(e))
            highest = std::max(highest, variabilityOfNode(operand));
        return highest;
    }

    ExpressionVariability const& hooks_;
    NodeMemo<Id> memo_;
};

} // namespace

ExpressionVariability::ExpressionVariability()
    : symbolFcn_(invalidSymbolVariability), subsystemSymbolFcn_(invalidSubsystemSymbolVariability)
{
}

Id ExpressionVariability::operator()(Expression const& e) const
{
    if (auto const known = memo_.find(e); known != memo_.end())
        return known->second;
    Id const level = VariabilityVisitor(*this).variabilityOfNode(e);
    memo_.try_emplace(e, level);
    return level;
}

} // namespace kx::core
