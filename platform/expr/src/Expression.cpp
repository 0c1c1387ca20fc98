/*
 * Gives each expression node its hash, tree size and set of kinds when it is made, and frees nodes
 * without recursing. `seal` reads these results from the operands' own nodes, so operands have to
 * be sealed before the node that holds them. A parent thereby inherits what lies below it, and
 * nothing has to walk the tree again. Replacing operands makes a new node or returns the old
 * expression, since nodes are shared between expressions.
 */
#include "Attributes.hpp"

#include <vtf/Text.hpp>

#include <algorithm>
#include <limits>

namespace kx::core {
namespace {

using vtf::hash_combine;

/// Constant time in the size of the expressions that `value` holds, since each of them knows its hash.
template <class T>
std::size_t hashOf(T const& value)
{
    std::size_t hash = 0;
    if constexpr (HasAttributes<T>) {
        std::apply([&](auto const&... field) { ((hash = hash_combine(hash, hashOf(field))), ...); },
                   value.attributes());
    } else if constexpr (List<T>) {
        // Order counts, since `hash_combine` treats its two arguments differently. An empty list
        // hashes to 0.
        for (auto const& element : value)
            hash = hash_combine(hash, hashOf(element));
    } else if constexpr (std::same_as<T, Origin>) {
        auto const [beginLine, beginColumn, endLine, endColumn] = value.range;
        // The array deduces its element type, so all seven fields must have the same type. It is
        // then hashed by the list branch above.
        hash = hashOf(
            std::array{value.note, value.component, value.statement, beginLine, beginColumn, endLine, endColumn});
    } else if constexpr (requires { std::hash<T>()(value); }) {
        hash = std::hash<T>()(value);
    } else if constexpr (!Bare<T>) {
        hash = hash_value(value);
    }
    // A `Bare` type without a `std::hash` matches no branch and yields 0. `seal` adds the kind,
    // which still tells such payloads apart.
    return hash;
}

bool takesAnyCount(op::Id id)
{
    switch (id) {
    case op::Id::Plus:
    case op::Id::Times:
    case op::Id::And:
    case op::Id::Or:
    case op::Id::Max:
    case op::Id::Min: return true;
    default: return false;
    }
}

bool isZero(Constant const& constant)
{
    return std::visit(
        []<class T>(T const& value) {
            if constexpr (lang::core::Element<T>)
                return value == T{};
            else
                return false;
        },
        constant.value());
}

bool isZeroLiteral(detail::Node& node)
{
    if (node.kind() == Kind::Constant)
        return isZero(static_cast<detail::NodeOf<Constant>&>(node).payload);
    // A uniform array counts as zero when the one value behind it does.
    if (node.kind() == Kind::UniformArray)
        return isZero(to_constant(static_cast<detail::NodeOf<UniformArray>&>(node).payload.value()));
    return false;
}

[[gnu::noinline]] Expression copyWithOperands(Expression const& e, Expressions&& replacements)
{
    return e.visit([&]<class T>(T const& node) -> Expression {
        if constexpr (HasOperands<T>) {
            // The payload is copied because other expressions may refer to the same node.
            T copy = node;
            copy.replaceOperands(std::move(replacements));
            return copy;
        } else {
            return e;
        }
    });
}

} // namespace

void detail::seal(Node& node)
{
    std::size_t hash = visitNode(node, []<class T>(NodeOf<T>& typed) {
        if constexpr (HasOperands<T>) {
            std::span<Expression const> const list = typed.payload.operands();
            // An operand list holds a 32-bit count.
            typed.operandCount = static_cast<std::uint32_t>(list.size());
            // A payload with operands begins either with the operands themselves or with a pointer
            // to them. The heap bit records which, so a payload type that puts another member
            // first is caught here.
            auto const* const inPlace = reinterpret_cast<Expression const*>(payloadOf(typed));
            // An empty list has no element to locate, so neither layout is checked.
            if (!list.empty() && list.data() != inPlace) {
                if (*reinterpret_cast<Expression const* const*>(inPlace) != list.data())
                    throw std::logic_error(
                        "the operands of a node are neither at its start nor behind a pointer there");
                typed.bits |= std::uint64_t{1} << Node::heapShift;
            }
        }
        return hashOf(typed.payload) + static_cast<std::size_t>(kindOf<T>);
    });
    // The node itself counts as 1, and an operand used twice counts twice: a sum of two leaves has
    // size 3.
    std::uint64_t treeSize = 1;
    std::uint64_t kinds = KindSet{node.kind()}.bits();
    // `operandCount` was set by the visit above. A sum of a single operand gets the extra bits, a
    // sum of two does not.
    if (node.kind() == Kind::Op && node.operandCount == 1 && takesAnyCount(static_cast<NodeOf<Op>&>(node).payload.id()))
        kinds |= loneOperandOps.bits();
    if (isZeroLiteral(node))
        kinds |= zeroLiterals.bits();
    for (Expression const& operand : operandsOf<Expression>(node)) {
        hash = hash_combine(hash, operand.node_->hash);
        // At most 2^32 counts below 2^16 each: the sum cannot overflow before it saturates.
        treeSize += operand.node_->treeSize();
        // Marks for lone operands and zero literals travel upwards too, so the root shows whether
        // any node below has them.
        kinds |= operand.node_->kinds().bits();
    }
    node.hash = hash;
    // ORed in, so that the heap bit set above survives. This relies on the tree size and kind bits
    // being clear beforehand.
    node.bits |= kinds | std::min(treeSize, Node::largestTreeSize) << Node::treeSizeShift;
}

void detail::destroy(Node* node) noexcept
{
    // Deleting a node releases the expressions it holds, and so comes back here. Those calls only queue their node,
    // and the outermost one works off the queue: the depth of a tree costs no stack.
    struct Queue {
        Node* first = nullptr;
        bool working = false;
    };
    [[gnu::tls_model("initial-exec")]] thread_local Queue queue;

    // The queue is linked through the nodes themselves, so freeing needs no memory. The newest
    // node goes to the front.
    node->nextToDestroy = std::exchange(queue.first, node);
    if (std::exchange(queue.working, true))
        return;
    while (Node* const next = queue.first) {
        // The node is unlinked before it is deleted: its link dies with it, and the nested calls
        // push their nodes onto `first`.
        queue.first = next->nextToDestroy;
        // Deleting through the concrete type runs the payload's destructor and passes the true
        // size to `Node::operator delete`, which picks the free list by it.
        visitNode(*next, [](auto& typed) { delete &typed; });
    }
    queue.working = false;
}

namespace {

/// Never destroyed, so that expressions may still be made while the process shuts down.
detail::Node* emptyNode()
{
    static detail::Node* const empty = [] {
        auto* const node = new detail::NodeOf<Constant>(std::in_place, lang::core::Tuple({}));
        detail::seal(*node);
        // A hash of its own keeps it apart from the constant that it is built as. Nothing refers to it from the outside
        // yet, so it may still change.
        node->hash = ~node->hash;
        return node;
    }();
    return empty;
}

} // namespace

Expression::Expression() : node_(emptyNode()) {}

bool Expression::isEmpty() const
{
    // Compares the node, not the value, so a constant made from an empty tuple is not empty.
    return node_.get() == emptyNode();
}

void Expression::badGet(std::type_info const& requested) const
{
    // The visitor returns an address because a `std::type_info` cannot be copied.
    throw vtf::BadGet(requested, *visit([](auto const& node) { return &typeid(node); }));
}

Expression operands(Expression const& e, Expressions&& replacements)
{
    // Compares identity rather than structure, which avoids walking the operands. With nothing
    // replaced, the result shares its node with `e`.
    if (std::ranges::equal(operands(e), replacements, {}, &Expression::identity, &Expression::identity))
        return e;
    // Holds for an `Op` too: three replacements for two operands raise `InvalidExpressionsN(2,
    // 3)`.
    if (replacements.size() != operands(e).size())
        throw lang::core::InvalidExpressionsN(operands(e).size(), replacements.size());
    if (auto const* node = e.getIf<Op>())
        return Expression(std::in_place_type<Op>, node->id(), std::move(replacements));
    return copyWithOperands(e, std::move(replacements));
}

Assert::Assert(Expression pred, AssertType type, vtf::MessageId id, QuotedString msg, Flags flags)
    : record_({std::move(pred), type, std::move(id), std::move(msg), std::move(flags)})
{
    // An enum can hold a number outside its enumerators, so the test names the two accepted
    // values.
    if (type != AssertType::Error && type != AssertType::Warning)
        throw std::invalid_argument(
            vtf::mismatch("the assert type error or warning", std::to_string(static_cast<int>(type))));
}

Function::Function(std::vector<ValuePath> ids, Expression value, Expressions partialDerivatives)
    : definition_({std::move(ids), std::move(value), std::move(partialDerivatives)})
{
    // Reads the stored definition, as the parameters have been moved from. Fewer derivatives than
    // ids are accepted, even none; two ids with three derivatives are not.
    if (definition_->partialDerivatives.size() > definition_->ids.size())
        throw lang::core::InvalidExpressionsN(definition_->ids.size(), definition_->partialDerivatives.size());
}

} // namespace kx::core
