#pragma once

#include <lang/core/Errors.hpp>
#include <vtf/Text.hpp>

// Checks that a type rule and the operation on constants make alike.
namespace lang::core {

inline void requireIndexElements(type::Id element)
{
    if (element != type::Id::Unsigned)
        throw TypeError("an unsigned index", vtf::concat(element));
}

inline void requireTupleElement(std::size_t index, std::size_t count)
{
    if (index >= count)
        throw IndexError(vtf::concat("an element number below ", count, " for this tuple"), vtf::concat(index));
}

} // namespace lang::core
