#include "typing/TypeRules.hpp"

#include <kx/core/ExpressionType.hpp>
#include <vtf/Stack.hpp>

#include <atomic>
#include <optional>

namespace kx::core {
namespace {

Type invalidFunctionType(FunctionName const& name, Types const&)
{
    throw ExpressionType::InvalidFunctionId(name.text());
}

Type invalidSymbolType(ValuePath const& path)
{
    throw ExpressionType::InvalidSymbolId(path.text());
}

Type invalidSubsystemSymbolType(SubsystemValuePath const& path)
{
    throw ExpressionType::InvalidSubsystemSymbolId(std::string(path));
}

// These two stay out of line to keep the frame of the recursion small.

[[gnu::noinline]] std::optional<Type> lookUp(ExpressionType const& et, Expression const& e)
{
    std::scoped_lock const lock(et.mutex());
    auto const entry = et.cache().find(e);
    return entry == et.cache().end() ? std::nullopt : std::optional(entry->second);
}

[[gnu::noinline]] void store(ExpressionType const& et, Expression const& e, Type const& type)
{
    std::scoped_lock const lock(et.mutex());
    et.cache().try_emplace(e, type);
}

} // namespace

ExpressionType::ExpressionType()
    : functionTypeFcn_(defaultFunctionTypeFcn()), symbolTypeFcn_(defaultSymbolTypeFcn()),
      subsystemSymbolTypeFcn_(defaultSubsystemSymbolTypeFcn()), shared_(std::make_shared<Shared>())
{
    forgetTypes();
}

void ExpressionType::forgetTypes()
{
    static std::atomic<std::uint64_t> generations{0};
    shared_->cache.clear();
    shared_->generation = ++generations;
}

ExpressionType& ExpressionType::operator=(ExpressionType other)
{
    swap(*this, other);
    return *this;
}

void swap(ExpressionType& a, ExpressionType& b) noexcept
{
    a.functionTypeFcn_.swap(b.functionTypeFcn_);
    a.symbolTypeFcn_.swap(b.symbolTypeFcn_);
    a.subsystemSymbolTypeFcn_.swap(b.subsystemSymbolTypeFcn_);
    a.shared_.swap(b.shared_);
}

Type ExpressionType::operator()(Expression const& e) const
{
    if (std::optional<Type> known = lookUp(*this, e))
        return *std::move(known);
    Type type = vtf::withStackRoom([&] { return typeOfNode(*this, e); });
    store(*this, e, type);
    return type;
}

void ExpressionType::functionTypeFcn(FunctionTypeFcn const& f)
{
    forgetTypes();
    functionTypeFcn_ = f;
}

void ExpressionType::symbolTypeFcn(SymbolTypeFcn const& f)
{
    forgetTypes();
    symbolTypeFcn_ = f;
}

void ExpressionType::subsystemSymbolTypeFcn(SubsystemSymbolTypeFcn const& f)
{
    forgetTypes();
    subsystemSymbolTypeFcn_ = f;
}

ExpressionType::FunctionTypeFcn ExpressionType::defaultFunctionTypeFcn()
{
    return invalidFunctionType;
}

ExpressionType::SymbolTypeFcn ExpressionType::defaultSymbolTypeFcn()
{
    return invalidSymbolType;
}

ExpressionType::SubsystemSymbolTypeFcn ExpressionType::defaultSubsystemSymbolTypeFcn()
{
    return invalidSubsystemSymbolType;
}

} // namespace kx::core
