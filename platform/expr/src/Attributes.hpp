#pragma once

#include <kx/expr/Expression.hpp>

#include <ranges>
#include <string>
#include <type_traits>

// How hashing and comparison take apart whatever a node holds.
namespace kx::core {

template <class T>
concept HasOperands = requires(T const& node)
{
    node.operands();
};

/// A record that lists its fields.
template <class T>
concept HasAttributes = requires(T const& record)
{
    record.attributes();
};

template <class T>
concept List = std::ranges::range<T> && !std::same_as<T, std::string> && !std::same_as<T, std::u16string>;

/// A node that holds nothing besides its operands.
template <class T>
concept Bare = (HasOperands<T> || std::is_empty_v<T>)&&!HasAttributes<T>;

} // namespace kx::core
