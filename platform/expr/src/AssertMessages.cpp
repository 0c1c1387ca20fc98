/*
 * Turns failed asserts into a warning text or an exception that carries the source places found in
 * the tags around each assert's predicate. `origin_stack` yields those places, `word` formats one
 * string for each, outermost first, and the callers append them to the text or add them to the
 * error as frames.
 */
#include <kx/expr/AssertMessages.hpp>
#include <kx/expr/Utilities.hpp>
#include <vtf/Text.hpp>

namespace kx::core {
namespace {

vtf::StackFrames word(NoteMapper const& noteMapper, boost::optional<Origins> const& origins)
{
    vtf::StackFrames frames;
    if (!origins)
        return frames;
    for (Origin const& origin : *origins) {
        std::string const source =
            noteMapper ? vtf::to_utf8(noteMapper(origin.note).str()) : vtf::concat("note ", origin.note);
        frames.push_back(vtf::concat(source, ':', origin.range.beginLine, ':', origin.range.beginColumn));
    }
    return frames;
}

vtf::MessageException errorOf(NoteMapper const& noteMapper, Assert const& failed)
{
    vtf::MessageException error(vtf::Message(failed.id(), vtf::to_utf8(failed.msg().str())));
    annotate_exception(noteMapper, origin_stack(failed.pred()), error);
    return error;
}

} // namespace

std::pair<vtf::MessageId, std::u16string> assert_warning_message(Assert const& failed, NoteMapper const& noteMapper)
{
    std::u16string text = failed.msg().str();
    for (std::string const& frame : word(noteMapper, origin_stack(failed.pred())))
        text += vtf::to_utf16(" (at " + frame + ')');
    return {failed.id(), std::move(text)};
}

vtf::MessageException make_asserts_exception(NoteMapper const& noteMapper, std::vector<Assert> const& failed)
{
    // Must come first, because `front()` on an empty vector is undefined.
    if (failed.empty())
        throw std::invalid_argument(vtf::mismatch("at least one failed assert", "none"));
    // The first failure becomes the exception itself and the later ones its causes, in the order
    // given, each with its own frames.
    vtf::MessageException error = errorOf(noteMapper, failed.front());
    for (Assert const& other : std::span(failed).subspan(1))
        error.addCause(errorOf(noteMapper, other));
    return error;
}

void annotate_exception(NoteMapper const& noteMapper, boost::optional<Origins> const& origins,
                        vtf::AttributedException& error)
{
    for (std::string& frame : word(noteMapper, origins))
        error.addFrame(std::move(frame));
}

} // namespace kx::core
