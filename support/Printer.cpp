/*
 * Turns constants, expressions and asserts into readable text. A constant is visited and handed to
 * the text overload for the type it holds. For an expression, the stream operator tries in turn a
 * size limit, the plain leaves, infix arithmetic, and last a form with a name, operands and
 * details. Operands go through the same operator, so the recursion runs through it, and the
 * precedences decide on parentheses.
 */
#include "support/Printer.hpp"

#include <vtf/Text.hpp>

#include <iomanip>
#include <string_view>

namespace lang::core {
namespace {

std::string text(bool value)
{
    return value ? "true" : "false";
}

std::string text(std::int32_t value)
{
    return std::to_string(value);
}

std::string text(std::uint64_t value)
{
    return std::to_string(value) + 'u';
}

std::string text(double value)
{
    std::string const digits = vtf::concat(std::setprecision(12), value);
    // Twelve significant digits turn 2.0 into 2, which would read as an integer, so .0 is added. A
    // point, an exponent as in 1e+20, or the n of inf and nan marks text that stays as it is.
    return digits.find_first_of(".en") == std::string::npos ? digits + ".0" : digits;
}

// The overloads for elements have to stand above this template, because argument-dependent lookup
// finds nothing for built-in types.
template <class T>
std::string text(Array<T> const& array)
{
    std::string elements;
    for (T const element : array)
        elements.append(elements.empty() ? "" : ", ").append(text(element));
    return vtf::concat('[', elements, "]:", array.size());
}

std::string text(Tuple const& tuple)
{
    std::ostringstream os;
    // Each constant is written by the operator below, which comes back here for a tuple within a
    // tuple.
    vtf::write_list(os << '(', tuple.constants()) << ')';
    return os.str();
}

} // namespace

std::ostream& operator<<(std::ostream& os, Constant const& constant)
{
    return os << std::visit([](auto const& value) { return text(value); }, constant.value());
}

} // namespace lang::core

namespace kx::core {
namespace {

using vtf::concat;

// Indexed by the numeric value of an expression's id, so the order has to follow that enumeration.
// Constant, Op and Dot are written in other ways but hold their places, or the later names would
// shift.
constexpr std::string_view kindNames[] = {"Constant",
                                          "Colon",
                                          "Eye",
                                          "UniformArray",
                                          "Op",
                                          "Accum",
                                          "Extrema",
                                          "Conditional",
                                          "ArrayConditional",
                                          "BlockIndex",
                                          "ArrayIndex",
                                          "ScalarIndex",
                                          "Extract",
                                          "Concatenate",
                                          "Join",
                                          "Call",
                                          "Reshape",
                                          "Repmat",
                                          "Conversion",
                                          "ToArray",
                                          "Assertion",
                                          "NamedCall",
                                          "Tag",
                                          "Der",
                                          "Integ",
                                          "Delay",
                                          "TransferFunction",
                                          "Edge",
                                          "Last",
                                          "InitialEvent",
                                          "Update",
                                          "Sample",
                                          "ValuePath",
                                          "SubsystemValuePath",
                                          "StartTime",
                                          "Time",
                                          "Dot"};

struct Infix {
    std::string_view symbol; ///< Empty for a node that is written by name.
    // From 1 for sums to 3 for powers; a larger number binds tighter, and 4 is for what needs no
    // parentheses.
    int precedence;
};

Infix infixOf(Expression const& e)
{
    auto const* node = e.getIf<Op>();
    // A single operand leaves no place for a symbol, so a Plus of one operand takes the default,
    // like a node that is no operator, and is written by name.
    switch (node && node->operands().size() > 1 ? node->id() : op::Id::Uplus) {
    case op::Id::Plus: return {" + ", 1};
    case op::Id::Minus: return {" - ", 1};
    case op::Id::Times: return {"*", 2};
    case op::Id::Divide: return {"/", 2};
    case op::Id::Power: return {"^", 3};
    default: return {"", 4};
    }
}

std::string text(Function const& function)
{
    std::ostringstream os;
    os << '{';
    for (ValuePath const& parameter : function.ids())
        os << parameter.text() << ' ';
    vtf::write_list(os << "-> " << function.value() << "; ", function.partialDerivatives()) << '}';
    return os.str();
}

/// What a node holds besides its operands.
std::string details(Expression const& e)
{
    // The generic lambda at the end takes the kinds without a lambda of their own; its empty
    // string tells the caller to leave out the separator.
    return e.visit(vtf::Overloaded{
        [](Colon const& node) { return concat(node.start(), ", ", node.step(), ", ", node.stop()); },
        [](Eye const& node) { return concat(node.type(), ", ", node.size()); },
        [](UniformArray const& node) { return concat(to_constant(node.value()), ", ", node.size()); },
        [](Accum const& node) { return concat(name(base(node.id())), " along ", node.dim()); },
        [](Extrema const& node) { return concat(name(base(accumulation(node.id()))), " along ", node.dim()); },
        [](Extract const& node) { return concat(node.index()); },
        [](Concatenate const& node) { return concat("along ", node.dim()); },
        [](Call const& node) { return text(node.callee()); },
        [](Reshape const& node) { return concat(node.size()); },
        [](Repmat const& node) { return concat(node.factors()); },
        [](Conversion const& node) { return concat(node.target()); },
        [](Assertion const& node) {
            std::ostringstream os;
            vtf::write_list(os, node.asserts());
            return os.str();
        },
        [](NamedCall const& node) { return node.callee().text(); },
        [](Tag const& node) {
            std::string lines = node.data().origins().empty() ? "unchecked" : "line";
            for (Origin const& origin : node.data().origins())
                lines += concat(' ', origin.range.beginLine);
            return lines;
        },
        [](Der const& node) { return concat("level ", node.level()); },
        [](TransferFunction const& node) { return concat(node.id().text(), text(node.real()), text(node.imag())); },
        [](Update const& node) { return text(node.func()); },
        [](Sample const& node) { return concat(node.period(), ", ", node.offset()); },
        [](auto const&) { return std::string(); },
    });
}

std::ostream& writeInfix(std::ostream& os, Expression const& e, Infix infix)
{
    std::string_view lead;
    for (Expression const& operand : operands(e)) {
        // Equal precedence is bracketed too, or a sum within a sum would look like one sum of
        // three operands. In a*(b + c) the test is 1 <= 2; in a + b*c it is 2 <= 1, which adds
        // none.
        bool const bracketed = infixOf(operand).precedence <= infix.precedence;
        os << std::exchange(lead, infix.symbol) << (bracketed ? "(" : "") << operand << (bracketed ? ")" : "");
    }
    return os;
}

} // namespace

std::ostream& operator<<(std::ostream& os, Expression const& e)
{
    // A node that is used twice is written twice, so the text grows with the tree and not with the
    // graph. A tree of exactly 5000 nodes is still written out.
    constexpr std::uint64_t largestPrinted = 5000;
    if (e.treeSize() > largestPrinted)
        return os << '<' << e.treeSize() << " nodes>";
    if (auto const* constant = e.getIf<Constant>())
        return os << *constant;
    if (auto const* path = e.getIf<ValuePath>())
        return os << path->text();
    if (auto const* path = e.getIf<SubsystemValuePath>())
        return os << std::string(*path);
    // There is one quote for each level, so level 2 ends in two. Level 0 would have none and look
    // like the plain value, hence '0.
    if (auto const* dot = e.getIf<Dot>())
        return os << std::string(dot->id()) << (dot->level() == 0 ? "'0" : std::string(dot->level(), '\''));
    if (Infix const infix = infixOf(e); !infix.symbol.empty())
        return writeInfix(os, e, infix);

    auto const* node = e.getIf<Op>();
    // The semicolon is written only between operands and details that are both there:
    // Concatenate(a, b; along 0), but Colon(0, 1, 3).
    std::string const held = details(e);
    os << (node ? name(node->id()) : kindNames[static_cast<std::size_t>(e.id())]) << '(';
    return vtf::write_list(os, operands(e)) << (held.empty() || operands(e).empty() ? "" : "; ") << held << ')';
}

std::ostream& operator<<(std::ostream& os, Assert const& printed)
{
    // The message is shown by its id alone, without its text.
    return os << (printed.type() == AssertType::Error ? "error " : "warning ") << printed.id().str() << " unless "
              << printed.pred();
}

} // namespace kx::core
