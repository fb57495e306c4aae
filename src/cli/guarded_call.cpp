/*
 * Wraps a step in a spinner and turns whatever it throws into a failure line and false.
 */
#include "cli/guarded_call.hpp"

#include "cli/failure.hpp"
#include "term/spinner.hpp"
#include "term/term.hpp"

namespace velkorin {

bool guardedCall(std::string label, const std::function<std::string()>& step) {
    Term::SpinnerHandle spinner = Term::spinner(std::move(label));
    std::string success;
    try {
        success = step();
    } catch (...) {
        spinner.fail(failureMessage(std::current_exception()).value_or("null"));
        return false;
    }
    // Outside the try block, so only the step's own failures are reported as such.
    spinner.done(success);
    return true;
}

}  // namespace velkorin
