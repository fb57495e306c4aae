#include "cli/failure.hpp"

#include "term/utf8.hpp"

namespace velkorin {

std::optional<std::string> failureMessage(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        // A system message may quote a path, or a library one the bytes it stopped at.
        return utf8::repair(e.what());
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace velkorin
