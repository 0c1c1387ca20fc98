#include <vtf/Exception.hpp>
#include <vtf/Text.hpp>

namespace vtf {

std::string mismatch(std::string_view expected, std::string_view found)
{
    return std::string("expected ").append(expected).append(", found ").append(found);
}

Exception::Exception(Message message) : wording_(std::move(message)), what_(wording_.text()) {}

char const* Exception::what() const noexcept
{
    return what_.c_str();
}

MessageId const& Exception::id() const
{
    return wording_.id();
}

std::size_t Exception::numCauses() const
{
    return causes_.size();
}

Exception const& Exception::cause(std::size_t i) const
{
    return *causes_.at(i);
}

std::size_t Exception::numObjects() const
{
    return objects_.size();
}

std::string const& Exception::object(std::size_t i) const
{
    return objects_.at(i);
}

void Exception::message_(std::string& text) const
{
    text = wording_.text();
}

void Exception::message_(std::u16string& text) const
{
    wording_.formattedMessage_(text);
}

void Exception::addFrame(std::string frame)
{
    what_.append("\n  at ").append(frame);
    stack_.push_back(std::move(frame));
}

void Exception::addCause(Exception const& cause)
{
    causes_.emplace_back(cause.clone());
}

void Exception::addObject(std::string name)
{
    objects_.push_back(std::move(name));
}

InternalException::InternalException(std::type_info const& type, std::string name, std::string text)
    : Exception(Message(MessageId(std::move(name)), std::move(text))), type_(&type)
{
}

PreFormattedMessageException::PreFormattedMessageException(MessageId id, std::u16string_view text,
                                                           StackFrames const& frames)
    : Cloneable(Message(std::move(id), to_utf8(text)))
{
    for (auto const& frame : frames)
        addFrame(frame);
}

} // namespace vtf
