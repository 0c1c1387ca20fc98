/*
 * Rewrites element `k` of a lowered array expression as a scalar expression, by pushing the index
 * down until it meets a literal, a path or a node that no rule looks into. `scalarElement` is the
 * memoised entry, `applyElementRule` picks the rule by the kind of node, and most rules ask for
 * elements of the operands in turn. Indices are linear, count from 0 and run fastest along the
 * first dimension. Block and grid selections instead build a `ScalarIndex` for `lowerSelection`,
 * which comes back here if its indices prove constant and in range.
 */
#include "lowering/IndexLowering.hpp"

#include <lang/core/Arithmetic.hpp>
#include <lang/core/IndexMaps.hpp>
#include <lang/core/Indexable.hpp>

namespace kx::core {
namespace {

Expression literalElement(Expression const& e, std::size_t k)
{
    if (auto const* range = e.getIf<Colon>())
        return unsignedInt(range->start() + k * range->step());
    if (auto const* eye = e.getIf<Eye>()) {
        // With stride 4 and stop 9, elements 0, 4 and 8 are one and the others zero. A multiple of
        // the stride at or past the stop is zero too.
        auto const [stride, stop] = stride_and_stop(*eye);
        return to_constant(k % stride == 0 && k < stop ? lang::core::one(eye->type()) : lang::core::zero(eye->type()));
    }
    if (auto const* uniform = e.getIf<UniformArray>())
        return to_constant(uniform->value());
    return lang::core::indexable::Get(e.get<Constant>(), k);
}

/// Where element `k` of a node that only moves elements comes from.
using Source = lang::core::InverseConcatenator::Source;

[[gnu::noinline]] Source sourceOf(Expression const& e, std::size_t k, TypeMemo& types)
{
    auto const sizes = mapEach<std::vector<ArraySize>>(operands(e), [&](auto const& x) { return types.arraySize(x); });
    if (auto const* node = e.getIf<Concatenate>())
        return lang::core::InverseConcatenator(node->dim(), sizes)(k);
    if (auto const* node = e.getIf<Repmat>())
        return {0, tiled_index(sizes.front(), node->factors(), k)};
    // Only a transpose is left, since `movedElement` is reached for `Concatenate`, `Repmat` and
    // the `Transpose` operator.
    return {0, transposed_index(sizes.front(), k)};
}

Expression scalarConditional(Expression const& e)
{
    // `elementwise` has reduced the operands to scalars by now, so a plain `Conditional` can take
    // them.
    return Conditional(operands(e)[0], operands(e)[1], operands(e)[2]);
}

/// The accumulation `id` spelled out over `count` terms of the given element type.
template <class Term>
Expression spellOut(accum::Id id, type::Id element, std::size_t count, Term term)
{
    // With no terms to join, the result is the identity of the accumulation, such as 0 for a sum.
    if (count == 0)
        return to_constant(lang::core::accumulation_ident(id, element));
    Expressions terms;
    for (std::size_t j = 0; j < count; ++j)
        terms.push_back(term(j));
    return makeOp(base(id), std::move(terms));
}

} // namespace

Expression IndexLowering::scalarElement(Expression const& e, std::size_t k)
{
    // The result depends on `k` as well as on the node, so both go into the memo. The key is `k +
    // 1`, which leaves 0 unused by elements.
    return memo()(
        e, [&] { return applyElementRule(e, k); }, k + 1);
}

Expression IndexLowering::applyElementRule(Expression const& e, std::size_t k)
{
    switch (e.id()) {
    case Kind::Constant:
    case Kind::Colon:
    case Kind::Eye:
    case Kind::UniformArray: return literalElement(e, k);
    case Kind::Op: return opElement(e, k);
    case Kind::Accum: return accumElement(e, k);
    case Kind::ArrayConditional: return scalarConditional(elementwise(e, k));
    case Kind::BlockIndex: return lowerSelection(blockSelection(e.get<BlockIndex>(), k));
    case Kind::ArrayIndex: return lowerSelection(gridSelection(e, k));
    case Kind::Concatenate:
    case Kind::Repmat: return movedElement(e, k);
    // Both keep the linear order of the elements, so `k` carries over unchanged.
    case Kind::Reshape:
    case Kind::ToArray: return elementOperand(operands(e).front(), k);
    case Kind::Conditional:
    case Kind::Conversion:
    case Kind::Assertion:
    case Kind::Tag:
    case Kind::Der:
    case Kind::Integ:
    case Kind::Delay:
    case Kind::Last: return elementwise(e, k);
    case Kind::ValuePath:
    case Kind::SubsystemValuePath: return pathElement(e, k);
    case Kind::Extrema:
    case Kind::ScalarIndex:
    case Kind::Extract:
    case Kind::Join:
    case Kind::Call:
    case Kind::NamedCall:
    case Kind::TransferFunction:
    case Kind::Edge:
    case Kind::InitialEvent:
    case Kind::Update:
    case Kind::Sample:
    case Kind::StartTime:
    case Kind::Time:
    // No rule looks inside these kinds, so the index stays on the whole node.
    case Kind::Dot: return elementOf(e, k);
    }
    vtf::invalidVisit();
}

/// A scalar operand stands for every element.
Expression IndexLowering::elementOperand(Expression const& x, std::size_t k)
{
    return types_(x).isArray() ? scalarElement(x, k) : x;
}

Expression IndexLowering::elementwise(Expression const& e, std::size_t k)
{
    return mapOperands(e, [&](Expression const& x) { return elementOperand(x, k); });
}

Expression IndexLowering::movedElement(Expression const& e, std::size_t k)
{
    Source const source = sourceOf(e, k, types_);
    return scalarElement(operands(e)[source.operand], source.index);
}

Expression IndexLowering::pathElement(Expression const& e, std::size_t k)
{
    // What an element of a path becomes is up to the indexer of the pass, and its answers are kept
    // by path and `k`.
    if (auto const* path = e.getIf<ValuePath>())
        return valueElements_({*path, k}, [&] { return pass_.valuePathIndexer()(*path, k); });
    auto const& path = e.get<SubsystemValuePath>();
    return subsystemValueElements_({path, k}, [&] { return pass_.subsystemValuePathIndexer()(path, k); });
}

Expression IndexLowering::opElement(Expression const& e, std::size_t k)
{
    switch (e.get<Op>().id()) {
    case op::Id::Transpose: return movedElement(e, k);
    case op::Id::Mtimes: return matrixProductElement(e, k);
    default: return elementwise(e, k);
    }
}

[[gnu::noinline]] Expression IndexLowering::matrixProductElement(Expression const& e, std::size_t k)
{
    Expression const& a = operands(e)[0];
    Expression const& b = operands(e)[1];
    std::size_t const rows = types_.arraySize(a).m();
    std::size_t const inner = types_.arraySize(a).n();
    // Spelling out adds a product for each inner index, so past the limit the index stays on the
    // whole product. A length equal to the limit is still spelled out.
    if (inner > pass_.reductionExpansionLimit())
        return elementOf(e, k);
    return spellOut(accum::Id::Sum, types_.element(e), inner, [&](std::size_t j) {
        // Element `k` lies in row `k % rows` and column `k / rows`. For a 2-by-3 `a` and `k` = 3
        // both are 1, so the terms pair elements 1, 3, 5 of `a` with 3, 4, 5 of `b`. `left` has
        // its own statement because C++ leaves the evaluation order of arguments open.
        Expression const left = scalarElement(a, k % rows + j * rows);
        return times(left, scalarElement(b, j + k / rows * inner));
    });
}

[[gnu::noinline]] Expression IndexLowering::accumElement(Expression const& e, std::size_t k)
{
    auto const& node = e.get<Accum>();
    std::size_t const count = types_.arraySize(node.operand())(node.dim());
    std::size_t const stride = types_.arraySize(node.operand()).stride(node.dim());
    if (count > pass_.reductionExpansionLimit())
        return elementOf(e, k);
    return spellOut(node.id(), types_.element(e), count, [&](std::size_t j) {
        // `k / stride` picks the run of `count * stride` operand elements and `k % stride` the
        // offset in it. With count 3, stride 2 and `k` = 3, the terms are elements 7, 9 and 11.
        return scalarElement(node.operand(), (k / stride * count + j) * stride + k % stride);
    });
}

[[gnu::noinline]] Expression IndexLowering::blockSelection(BlockIndex const& node, std::size_t k)
{
    // Element `k` of the index is itself the linear position to read in the array.
    return ScalarIndex(node.array(), {scalarElement(node.index(), k)});
}

[[gnu::noinline]] Expression IndexLowering::gridSelection(Expression const& e, std::size_t k)
{
    auto const& node = e.get<ArrayIndex>();
    // For a 2-by-3 result, `k` = 5 gives subscripts 1 and 2, so the first index list is read at 1
    // and the second at 2.
    auto const subscripts = to_multi_index(types_.arraySize(e), k, vtf::Positive(node.indices().size())).value();
    Expressions indices;
    for (std::size_t dim = 0; dim < subscripts.size(); ++dim)
        indices.push_back(scalarElement(node.indices()[dim], subscripts[dim]));
    return ScalarIndex(node.array(), std::move(indices));
}

} // namespace kx::core
