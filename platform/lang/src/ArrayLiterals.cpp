#include "Elements.hpp"

#include <lang/core/ArrayLiterals.hpp>
#include <lang/core/Errors.hpp>

#include <algorithm>

namespace lang::core {

Colon::Colon(std::size_t start, std::size_t step, std::size_t stop) : start_(start), step_(step), stop_(stop)
{
    if (step == 0)
        throw SizeError("a range with a step of at least 1", "0");
}

ArrayType array_type(Colon const& colon)
{
    std::size_t const count = colon.stop() <= colon.start() ? 0 : (colon.stop() - colon.start() - 1) / colon.step() + 1;
    return {type::Id::Unsigned, {count, 1}};
}

ArrayType array_type(Eye const& eye)
{
    return {eye.type(), eye.size()};
}

ArrayType array_type(UniformArray const& uniform)
{
    return {uniform.value().id(), uniform.size()};
}

Array<std::uint64_t> to_constant(Colon const& colon)
{
    return Array<std::uint64_t>::generate(array_type(colon).size(),
                                          [&](std::size_t k) { return colon.start() + k * colon.step(); });
}

Constant to_constant(Eye const& eye)
{
    std::size_t const rows = eye.size().m();
    return visitElementType(eye.type(), [&]<class T>(T) -> Constant {
        return Array<T>::generate(eye.size(), [&](std::size_t k) { return static_cast<T>(k % rows == k / rows); });
    });
}

Constant to_constant(UniformArray const& uniform)
{
    Constant const value = to_constant(uniform.value());
    return visitElementType(uniform.value().id(), [&]<class T>(T) -> Constant {
        return Array<T>(uniform.size(), typename Array<T>::Elements(uniform.size().numElements(), value.get<T>()));
    });
}

std::pair<std::size_t, std::size_t> stride_and_stop(Eye const& eye)
{
    std::size_t const rows = eye.size().m();
    return {rows + 1, rows * std::min(rows, eye.size().n())};
}

} // namespace lang::core
