#pragma once

#include <lang/core/Constant.hpp>

#include <tuple>
#include <utility>

/// Arrays that are described rather than stored. `to_constant` gives their elements.
namespace lang::core {

/// The column of unsigned integers from `start` up to, but not including, `stop`.
class KX_PLATFORM_EXPORT Colon {
public:
    Colon(std::size_t start, std::size_t stop) : Colon(start, 1, stop) {}
    /// Raises `SizeError` for a step of 0.
    Colon(std::size_t start, std::size_t step, std::size_t stop);

    std::size_t start() const { return start_; }
    std::size_t step() const { return step_; }
    std::size_t stop() const { return stop_; }
    auto attributes() const { return std::tie(start_, step_, stop_); }

private:
    std::size_t start_;
    std::size_t step_;
    std::size_t stop_;
};

/// Ones on the diagonal of a matrix, which need not be square, and zeros elsewhere.
class Eye {
public:
    /// Raises `SizeError` unless `size` is a matrix.
    Eye(type::Id type, ArraySize size) : type_(checked(type)), size_(std::move(size)) { size_.requireMatrix(); }

    type::Id type() const { return type_; }
    ArraySize const& size() const { return size_; }
    auto attributes() const { return std::tie(type_, size_); }

private:
    type::Id type_;
    ArraySize size_;
};

/// One scalar at every position.
class UniformArray {
public:
    UniformArray(ScalarConstant value, ArraySize size) : value_(std::move(value)), size_(std::move(size)) {}

    ScalarConstant const& value() const { return value_; }
    ArraySize const& size() const { return size_; }
    auto attributes() const { return std::tie(value_, size_); }

private:
    ScalarConstant value_;
    ArraySize size_;
};

KX_PLATFORM_EXPORT ArrayType array_type(Colon const& colon);
KX_PLATFORM_EXPORT ArrayType array_type(Eye const& eye);
KX_PLATFORM_EXPORT ArrayType array_type(UniformArray const& uniform);

KX_PLATFORM_EXPORT Array<std::uint64_t> to_constant(Colon const& colon);
KX_PLATFORM_EXPORT Constant to_constant(Eye const& eye);
KX_PLATFORM_EXPORT Constant to_constant(UniformArray const& uniform);

/// The ones of `eye` stand at the linear indices that are multiples of the stride and lie below the stop.
KX_PLATFORM_EXPORT std::pair<std::size_t, std::size_t> stride_and_stop(Eye const& eye);

} // namespace lang::core
