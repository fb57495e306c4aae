#pragma once

#include <functional>
#include <string>

namespace velkorin {

// A guarded call: starts a spinner with the label, then runs the step, which
// sends its one request and returns the success text for the spinner's final
// line. Any failure inside the step ends the spinner with that failure's
// message (the text "null" when it carries none) and gives false; the caller
// then returns exit code 1 (the heartbeat loop goes on instead).
bool guardedCall(std::string label, const std::function<std::string()>& step);

}  // namespace velkorin
