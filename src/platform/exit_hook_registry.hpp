#pragma once

// The registered exit hooks and the claim to run them, shared by both systems' exit paths.
namespace velkorin::platform::exit_hook_registry {

// True for the one caller that may run the hooks; every later call gives false.
bool claim();

// Runs the hooks once claimed: from then on only this thread writes to the console. A hook that
// fails does not keep the others from running.
void runClaimed();

}  // namespace velkorin::platform::exit_hook_registry
