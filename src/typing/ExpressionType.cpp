#include "common/Chains.hpp"
#include "typing/TypeRules.hpp"

#include <kx/core/ExpressionType.hpp>
#include <kx/expr/Utilities.hpp>
#include <vtf/Stack.hpp>

#include <boost/container/small_vector.hpp>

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

/// The type of `link` from the type of its first operand, with its other operands typed through `et`.
Type typeOfLink(ExpressionType const& et, Expression const& link, Type first)
{
    std::span<Expression const> const others = operands(pop_tags(link)).subspan(1);
    boost::container::small_vector<Type, 3> types{std::move(first)};
    for (Expression const& other : others)
        types.push_back(et(other));
    Type type = structuralType(pop_tags(link), types);
    store(et, link, type);
    return type;
}

// A balance summed in a loop, or a nest of functions, is a chain through first operands as long as the model. It is
// walked down to the first link whose first operand is typed already, or that is no chain link, and typed back up
// link by link. That is the order, and the cache lookups, of the recursion that it stands for.
Type typeOfChain(ExpressionType const& et, Expression const& e)
{
    return walkChain(
        e,
        [&](Expression const& at, bool isTop) -> std::optional<Type> {
            if (!isTop) {
                if (std::optional<Type> known = lookUp(et, at))
                    return known;
            }
            Expression const& node = pop_tags(at);
            if (structuralKinds.has(node.id()) && !operands(node).empty())
                return std::nullopt;
            Type type = typeOfNode(et, at);
            store(et, at, type);
            return type;
        },
        [&](Expression const& link, Type first) { return typeOfLink(et, link, std::move(first)); },
        FirstOperandPastTags{});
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
    return vtf::withStackRoom([&] { return typeOfChain(*this, e); });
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
