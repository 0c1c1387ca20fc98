#include "lowering/IndexLowering.hpp"
#include "lowering/RewriteChain.hpp"

#include <kx/core/LowerConstantScalarIndexing.hpp>
#include <lang/core/IndexMaps.hpp>

namespace kx::core {
namespace {

/// Whether evaluation is bound to reach a model value, with no warning on the way. Most indices that are not constant
/// are of this sort, and need not cost an exception.
bool surelyReadsTheModel(Expression const& index)
{
    return index.contains({Kind::ValuePath, Kind::SubsystemValuePath, Kind::Dot}) &&
           !index.contains({Kind::Conditional, Kind::Assertion, Kind::Call});
}

} // namespace

Expression make_scalar_index(ValuePath const& path, std::size_t index)
{
    return elementOf(path, index);
}

Expression make_subsystem_scalar_index(SubsystemValuePath const& path, std::size_t index)
{
    return elementOf(path, index);
}

// Even a small tree is remembered: each product or accumulation asks for several elements of the one below it.
IndexLowering::IndexLowering(LowerConstantScalarIndexing const& pass)
    : Rewriter(2), pass_(pass), types_(pass.expressionType())
{
    evaluator_.symbolFcn(defaultSymbolEvalFcn(), 0);
    evaluator_.warningFcn([this](vtf::MessageId id, std::u16string text) {
        memo().sideEffect();
        ++warnings_;
        issue_warning(defaultWarningHandleFcn(), std::move(id), std::move(text));
    });
}

Expression IndexLowering::rewriteNode(Expression const& e)
{
    return rewriteLink(
        *this, memo(), e, [](Expression const&) { return true; },
        [&](Expression const& node, Expression lowered) {
            return node.id() == Kind::ScalarIndex ? lowerSelection(lowered) : lowered;
        },
        [&] { return warnings_; });
}

Expression IndexLowering::lowerSelection(Expression const& selection)
{
    auto const& node = selection.get<ScalarIndex>();
    std::optional<std::size_t> const k = linearIndex(node);
    return k ? scalarElement(node.array(), *k) : selection;
}

/// None unless all indices are constant and in range.
[[gnu::noinline]] std::optional<std::size_t> IndexLowering::linearIndex(ScalarIndex const& node)
{
    Type const type = types_(node.array());
    ArraySize const& size = type.get<ArrayType>().size();

    lang::core::Extents subscripts;
    for (Expression const& index : node.indices()) {
        std::optional<std::size_t> const subscript = constantIndex(index);
        if (!subscript)
            return std::nullopt;
        subscripts.push_back(*subscript);
    }
    return subscripts.empty() ? std::nullopt : to_linear_index(size, subscripts);
}

std::optional<std::size_t> IndexLowering::constantIndex(Expression const& index) const
{
    if (surelyReadsTheModel(index))
        return std::nullopt;
    try {
        return evaluator_(index).get<std::uint64_t>();
    } catch (...) {
        // Whatever the reason, the index has no unsigned value now. If that is a fault, it shows when the model runs.
        return std::nullopt;
    }
}

LowerConstantScalarIndexing::LowerConstantScalarIndexing()
    : valuePathIndexer_(make_scalar_index), subsystemValuePathIndexer_(make_subsystem_scalar_index)
{
}

Expression LowerConstantScalarIndexing::operator()(Expression e) const
{
    return IndexLowering(*this)(e);
}

} // namespace kx::core
