#pragma once

#include <kx/expr/Kind.hpp>
#include <lang/core/ArrayLiterals.hpp>
#include <lang/core/Constant.hpp>
#include <lang/core/Nodes.hpp>
#include <lang/core/ValuePath.hpp>
#include <vtf/Order.hpp>
#include <vtf/ZlId.hpp>

#include <boost/mp11/algorithm.hpp>
#include <boost/smart_ptr/intrusive_ptr.hpp>

#include <atomic>
#include <concepts>
#include <span>

// The class `Expression`, ahead of the node classes that hold one. Include <kx/expr/Expression.hpp> instead.
namespace kx::core {

class Expression;
class Function;

namespace accum = lang::core::accum;
namespace extrema = lang::core::extrema;
namespace op = lang::core::op;
namespace type = lang::core::type;

using lang::core::ArraySize;
using lang::core::ArrayType;
using lang::core::Colon;
using lang::core::Constant;
using lang::core::Constants;
using lang::core::Eye;
using lang::core::ScalarConstant;
using lang::core::ScalarType;
using lang::core::TupleType;
using lang::core::Type;
using lang::core::Types;
using lang::core::UniformArray;
using lang::core::ValuePath;

using Expressions = lang::core::tmpl::Expressions<Expression>;
using FunctionName = vtf::BasicZlIdPath<1>;

using Op = lang::core::tmpl::Op<Expression>;
using Accum = lang::core::tmpl::Accum<Expression>;
using Extrema = lang::core::tmpl::Extrema<Expression>;
using Conditional = lang::core::tmpl::Conditional<Expression>;
using ArrayConditional = lang::core::tmpl::ArrayConditional<Expression>;
using BlockIndex = lang::core::tmpl::BlockIndex<Expression>;
using ArrayIndex = lang::core::tmpl::ArrayIndex<Expression>;
using ScalarIndex = lang::core::tmpl::ScalarIndex<Expression>;
using Extract = lang::core::tmpl::Extract<Expression>;
using Concatenate = lang::core::tmpl::Concatenate<Expression>;
using Join = lang::core::tmpl::Join<Expression>;
using Call = lang::core::tmpl::Call<Expression, Function>;
using Reshape = lang::core::tmpl::Reshape<Expression>;
using Repmat = lang::core::tmpl::Repmat<Expression>;
using Conversion = lang::core::tmpl::Conversion<Expression>;
using ToArray = lang::core::tmpl::ToArray<Expression>;
using NamedCall = lang::core::tmpl::Call<Expression, FunctionName>;

class Assertion;
class Tag;
class Der;
class Integ;
class Delay;
class TransferFunction;
class Edge;
class Last;
struct InitialEvent;
class Update;
class Sample;
class SubsystemValuePath;
struct StartTime;
struct Time;
class Dot;

/// The node classes, in the order of `Kind`.
using NodeClasses =
    boost::mp11::mp_list<Constant, Colon, Eye, UniformArray, Op, Accum, Extrema, Conditional, ArrayConditional,
                         BlockIndex, ArrayIndex, ScalarIndex, Extract, Concatenate, Join, Call, Reshape, Repmat,
                         Conversion, ToArray, Assertion, NamedCall, Tag, Der, Integ, Delay, TransferFunction, Edge,
                         Last, InitialEvent, Update, Sample, ValuePath, SubsystemValuePath, StartTime, Time, Dot>;

template <class T>
concept NodeClass = boost::mp11::mp_contains<NodeClasses, T>::value;

template <NodeClass T>
inline constexpr Kind kindOf = static_cast<Kind>(boost::mp11::mp_find<NodeClasses, T>::value);

namespace detail {

/// What every node knows of itself and of the tree below it. Once `seal` has filled it in, only the atomics change.
///
/// It takes 32 bytes, for programs hold millions of nodes, and a node over two operands fits 56. One word holds the
/// node's kind (the top byte), whether its operands are on the heap, its size as a tree, and the set of the kinds below
/// it. The operands lie at the start of the payload, or behind the pointer there, so the node need not point at them.
struct Node {
    static constexpr unsigned treeSizeShift = 39;
    static constexpr unsigned treeSizeBits = 16;
    static constexpr unsigned heapShift = treeSizeShift + treeSizeBits;
    static constexpr unsigned kindShift = 56;
    static constexpr std::uint64_t largestTreeSize = (std::uint64_t{1} << treeSizeBits) - 1;

    explicit Node(Kind nodeKind) : bits(std::uint64_t{static_cast<std::uint8_t>(nodeKind)} << kindShift) {}

    /// Nodes of up to 128 bytes come from a pool of the calling thread, in sizes by 16 bytes; larger ones from the
    /// global operator new. A node may be freed on any thread: its memory then serves that thread.
    KX_PLATFORM_EXPORT static void* operator new(std::size_t size);
    KX_PLATFORM_EXPORT static void operator delete(void* memory, std::size_t size) noexcept;

    Kind kind() const { return static_cast<Kind>(bits >> kindShift); }
    KindSet kinds() const { return KindSet::fromBits(bits & ((std::uint64_t{1} << treeSizeShift) - 1)); }
    std::uint64_t treeSize() const { return (bits >> treeSizeShift) & largestTreeSize; }
    bool operandsOnHeap() const { return ((bits >> heapShift) & 1) != 0; }

    std::atomic<std::uint32_t> references{1};
    std::uint32_t operandCount = 0;
    union {
        std::size_t hash = 0;
        Node* nextToDestroy; ///< Once the count has dropped to zero.
    };
    /// `kinds()`, then `treeSize()` saturated, `operandsOnHeap()` and `kind()`.
    std::uint64_t bits;
    std::atomic<std::uint64_t> scratch{0};
};
static_assert(KindSet{Kind::Dot}.bits() < loneOperandOps.bits() && loneOperandOps.bits() < zeroLiterals.bits() &&
              zeroLiterals.bits() < std::uint64_t{1} << Node::treeSizeShift);
static_assert(sizeof(Node) == 32);

template <class T>
struct NodeOf : Node {
    template <class... Arguments>
    explicit NodeOf(std::in_place_t, Arguments&&... arguments)
        : Node(kindOf<T>), payload(std::forward<Arguments>(arguments)...)
    {
    }

    static_assert(alignof(T) <= alignof(Node), "the payload must follow the node without padding");

    T payload;
};

/// Where a node's payload, and so its operands or the pointer to them, begins.
inline std::byte const* payloadOf(Node const& node)
{
    return reinterpret_cast<std::byte const*>(&node) + sizeof(Node);
}

template <class E>
std::span<E const> operandsOf(Node const& node)
{
    auto const* first = reinterpret_cast<E const*>(payloadOf(node));
    if (node.operandsOnHeap())
        first = *reinterpret_cast<E const* const*>(first);
    return {first, node.operandCount};
}

/// Calls `visitor` with the node as the `NodeOf` that it is.
template <class Visitor>
decltype(auto) visitNode(Node& node, Visitor&& visitor)
{
    using namespace boost::mp11;
    return mp_with_index<mp_size<NodeClasses>>(
        static_cast<std::size_t>(node.kind()), [&](auto index) -> decltype(auto) {
            return visitor(static_cast<NodeOf<mp_at<NodeClasses, decltype(index)>>&>(node));
        });
}

KX_PLATFORM_EXPORT void seal(Node& node);
KX_PLATFORM_EXPORT void destroy(Node* node) noexcept;

inline void intrusive_ptr_add_ref(Node* node) noexcept
{
    node->references.fetch_add(1, std::memory_order_relaxed);
}

inline void intrusive_ptr_release(Node* node) noexcept
{
    if (node->references.fetch_sub(1, std::memory_order_acq_rel) == 1)
        destroy(node);
}

} // namespace detail

/// An expression: one pointer to an immutable node, which any number of trees and threads may share.
///
/// Every node class converts to it, and so does a `double`: `Op(op::Id::Times, {2.0, ValuePath("mass.v")})`.
/// An expression that was moved from may only be assigned to or destroyed.
class KX_PLATFORM_EXPORT Expression {
public:
    /// The empty expression, which stands for "not given": a partial derivative that a function lacks, the value path
    /// of time. It is built as the constant that holds the empty tuple, yet equals only another empty expression.
    Expression();

    template <class T, NodeClass Class = std::remove_cvref_t<T>>
    Expression(T&& node) : Expression(std::in_place_type<Class>, std::forward<T>(node))
    {
    }

    /// Builds the node where it will live, which saves moving its operand list.
    template <NodeClass T, class... Arguments>
    explicit Expression(std::in_place_type_t<T>, Arguments&&... arguments)
        : node_(new detail::NodeOf<T>(std::in_place, std::forward<Arguments>(arguments)...), false)
    {
        seal(*node_);
    }

    template <std::same_as<double> Real>
    Expression(Real value) : Expression(std::in_place_type<Constant>, value)
    {
    }

    Kind id() const { return node_->kind(); }

    /// Whether this is `Expression()`.
    bool isEmpty() const;

    /// The node, or null if it is of another kind.
    template <NodeClass T>
    T const* getIf() const
    {
        return id() == kindOf<T> ? &static_cast<detail::NodeOf<T> const&>(*node_).payload : nullptr;
    }

    /// Raises `vtf::BadGet` for another kind.
    template <NodeClass T>
    T const& get() const
    {
        if (id() != kindOf<T>)
            badGet(typeid(T));
        return static_cast<detail::NodeOf<T> const&>(*node_).payload;
    }

    /// Calls `visitor` with the node.
    template <class Visitor>
    decltype(auto) visit(Visitor&& visitor) const
    {
        return visitNode(*node_, [&](auto const& node) -> decltype(auto) { return visitor(node.payload); });
    }

    /// Whether this node, or one that is reached from it through `operands`, has one of the kinds, or is one of the
    /// `loneOperandOps` or `zeroLiterals`. Constant time.
    bool contains(KindSet kinds) const { return (node_->bits & kinds.bits()) != 0; }
    /// The nodes reached through `operands`, each occurrence counted, up to `largestTreeSize`. Constant time.
    std::uint64_t treeSize() const { return node_->treeSize(); }
    /// Where `treeSize()` saturates; `expression_size` counts on beyond it.
    static constexpr std::uint64_t largestTreeSize = detail::Node::largestTreeSize;
    /// The same for all copies of an expression, and different for all others that are alive.
    void const* identity() const { return node_.get(); }
    /// Whether any other expression or node holds this node at the moment.
    bool isShared() const { return node_->references.load(std::memory_order_relaxed) > 1; }
    /// One word, at first 0, in which an analysis may leave a hint about this node. It is no part of the value. Others
    /// may overwrite it at any time, so whoever reads it must be able to tell its own.
    std::atomic<std::uint64_t>& scratch() const { return node_->scratch; }

    friend std::span<Expression const> operands(Expression const& e)
    {
        return detail::operandsOf<Expression>(*e.node_);
    }
    friend std::size_t hash_value(Expression const& e) { return e.node_->hash; }
    friend void detail::seal(detail::Node& node);

private:
    [[noreturn]] void badGet(std::type_info const& requested) const;

    boost::intrusive_ptr<detail::Node> node_;
};

/// The children of a node, valid while the node lives. Asserts and functions that a node holds are not among them.
std::span<Expression const> operands(Expression const& e);

/// The same node over other children, of which there must be as many. Over the children it has, it is `e` itself.
KX_PLATFORM_EXPORT Expression operands(Expression const& e, Expressions&& replacements);

inline Expression operands(Expression const& e, Expressions const& replacements)
{
    return operands(e, Expressions(replacements));
}

std::size_t hash_value(Expression const& e);

/// A total order that agrees with `==` and means nothing else. Time is linear in the number of distinct nodes.
KX_PLATFORM_EXPORT vtf::Order compare(Expression const& a, Expression const& b);

/// Structural equality, which covers all that a node holds.
inline bool operator==(Expression const& a, Expression const& b)
{
    return a.identity() == b.identity() || (hash_value(a) == hash_value(b) && compare(a, b) == vtf::Order::Equal);
}

} // namespace kx::core
