#pragma once

// The registered exit hooks and the claim to run them, shared by both systems' exit paths.
namespace velkorin::platform::exit_hook_registry {

// True for the one caller that may run the hooks; every later call gives false.
bool claim();

// Runs the hooks once claimed: from then on only this thread writes to the console. A hook that
// fails does not keep the others from running.
void runClaimed();

// The end of the process on either system: the first caller claims the hooks, starts the
// deadline, runs them, gives the console back and ends the process with the code; a later
// caller, another thread ending the process too, waits here for that end.
[[noreturn]] void endProcess(int code);

// Holds the calling thread until the process ends.
[[noreturn]] void parkForever();

// What the deadline does once it has passed, on the deadline's own thread: the hooks that would
// have put the console back may be the ones still at work, so it gives the console back and ends
// the process with the code.
[[noreturn]] void deadlinePassed(int code);

// Each system's own part.

// Starts a thread that calls deadlinePassed once ExitHooks::HOOKS_DEADLINE has passed; when no
// thread can be had, the hooks' own bounds must do.
void startDeadline(int code);

// Ends the process at once with the code: no static destructor, no thread left to run, so that
// nothing waits on a lock that a stopped thread holds.
[[noreturn]] void endNow(int code);

}  // namespace velkorin::platform::exit_hook_registry
