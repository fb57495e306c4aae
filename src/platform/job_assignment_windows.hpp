#pragma once

#include <windows.h>

// How a new child process is put into the job that ends it with us: through a variable, so that a
// test can make the assignment fail as a parent job that allows no nesting makes it fail (wine
// nests jobs whatever their limits).
namespace velkorin::platform {

using AssignToJob = BOOL(WINAPI*)(HANDLE job, HANDLE process);

// AssignProcessToJobObject, unless a test has put another function here.
extern AssignToJob assignToJob;

}  // namespace velkorin::platform
