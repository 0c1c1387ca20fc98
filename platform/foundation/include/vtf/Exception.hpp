#pragma once

#include <vtf/Message.hpp>

#include <cstddef>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

namespace vtf {

/// Places in a model's source, each already worded, outermost first.
using StackFrames = std::vector<std::string>;

/// The wording that errors share: "expected ..., found ...".
KX_PLATFORM_EXPORT std::string mismatch(std::string_view expected, std::string_view found);

/// The root of the toolchain's errors.
class KX_PLATFORM_EXPORT Exception : public std::exception {
public:
    /// The message, followed by one line for each frame of `stack()`.
    char const* what() const noexcept override;
    virtual MessageId const& id() const;
    virtual std::size_t numCauses() const;
    /// Raises `std::out_of_range` unless `i < numCauses()`.
    virtual Exception const& cause(std::size_t i) const;
    virtual std::size_t numObjects() const;
    /// Raises `std::out_of_range` unless `i < numObjects()`.
    virtual std::string const& object(std::size_t i) const;
    /// The message alone.
    virtual void message_(std::string& text) const;
    virtual void message_(std::u16string& text) const;
    virtual std::unique_ptr<Exception> clone() const = 0;

    StackFrames const& stack() const { return stack_; }

protected:
    explicit Exception(Message message);

    // Only an `AttributedException` offers these to its handlers.
    void addFrame(std::string frame);
    void addCause(Exception const& cause);
    void addObject(std::string name);

private:
    Message wording_;
    std::string what_;
    StackFrames stack_;
    std::vector<std::shared_ptr<Exception const>> causes_;
    std::vector<std::string> objects_;
};

/// Gives `Derived` its `clone()`.
template <class Derived, class Base>
class KX_PLATFORM_EXPORT Cloneable : public Base {
public:
    using Base::Base;

    std::unique_ptr<Exception> clone() const override
    {
        return std::make_unique<Derived>(static_cast<Derived const&>(*this));
    }
};

/// A fault of the calling program rather than of the model. It is never attributed to a place in the source.
class KX_PLATFORM_EXPORT InternalException : public Exception {
public:
    /// `name` becomes the identifier.
    InternalException(std::type_info const& type, std::string name, std::string text);

    std::type_info const& type() const { return *type_; }

private:
    std::type_info const* type_;
};

/// A fault of the model. On its way out, handlers may add where it arose, why, and which objects it concerns.
class KX_PLATFORM_EXPORT AttributedException : public Exception {
public:
    explicit AttributedException(Message message) : Exception(std::move(message)) {}

    using Exception::addCause;
    using Exception::addFrame;
    using Exception::addObject;
};

/// A model error, built from a `Message`.
class KX_PLATFORM_EXPORT MessageException : public Cloneable<MessageException, AttributedException> {
public:
    using Cloneable::Cloneable;
};

/// A model error whose text the model itself supplies.
class KX_PLATFORM_EXPORT PreFormattedMessageException
    : public Cloneable<PreFormattedMessageException, AttributedException> {
public:
    PreFormattedMessageException(MessageId id, std::u16string_view text, StackFrames const& frames);
};

} // namespace vtf
