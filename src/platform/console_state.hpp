#pragma once

// The console as this process found it: changed for the run, given back on every way out. The
// exit paths of both systems call these.
namespace velkorin::platform {

// Sets the console up for the run. On Windows, when this process has a console at all (its
// standard streams may all be redirected, its children share that console still): UTF-8 code
// pages, through which a batch file that a child runs writes too, and style sequences shown on
// the standard output and error that are that console. On Linux the terminal stays as it is.
void setUpConsole();

// Puts back what the run changed, the echo that a secret prompt turned off included, and writes
// nothing. Safe from any thread and more than once, also while the exit hooks still run.
void giveBackConsole();

}  // namespace velkorin::platform
