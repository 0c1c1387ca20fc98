#pragma once

#include <boost/unordered/unordered_flat_map.hpp>

namespace kx::core {

/// The answers that a hook gave during one application of a pass, by argument: each distinct argument is asked once,
/// so that a graph with shared nodes costs its distinct nodes. For a hook whose argument is a node, a `NodeMemo` that
/// remembers every tree does the same by the node's identity.
///
/// Only for a hook that answers a question. One that reports, such as the warning hook, is called at each occurrence.
/// An answer is kept once the hook has returned; one that raised is asked again.
template <class Argument, class Answer>
class HookAnswers {
public:
    template <class Ask>
    Answer operator()(Argument const& argument, Ask&& ask)
    {
        if (auto const known = answers_.find(argument); known != answers_.end())
            return known->second;
        Answer answer = ask();
        answers_.try_emplace(argument, answer);
        return answer;
    }

private:
    boost::unordered_flat_map<Argument, Answer> answers_;
};

} // namespace kx::core
