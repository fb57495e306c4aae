// A small program that ends while spinners are still at work: one animating, others just ended
// and their threads winding down. The process must end at once and cleanly either way.
#include <chrono>
#include <string>
#include <thread>

#include "platform/exit_hooks.hpp"
#include "term/spinner.hpp"

using velkorin::Term;
using velkorin::platform::ExitHooks;

namespace {

// Never ended, so it is still animating when main returns and the static destructors run.
Term::SpinnerHandle* animating = nullptr;

}  // namespace

int main(int argc, char** argv) {
    ExitHooks::installSignalHandling();
    const std::string mode = argc > 1 ? argv[1] : "exit";
    for (int i = 0; i < 20; ++i) {
        Term::spinner("Ending").done("ok");
    }
    Term::SpinnerHandle spinner = Term::spinner("Animating");
    // Let it draw a few frames, so that its thread is in the middle of its loop.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    if (mode == "return") {
        animating = new Term::SpinnerHandle(std::move(spinner));
        return 0;
    }
    ExitHooks::exitProcess(0);
}
