#pragma once

#include <string>

#include "cli/json_tree.hpp"
#include "term/iso_instant.hpp"

namespace velkorin {

// Writes the log-in reply as the session file: the directory created when missing (owner only),
// the file replaced whole and atomically, readable and writable by the current user alone.
void writeSessionFile(const std::string& path, const Json& reply);

// Returns the session read from the file unless its "expiresAt" lies before now (an expiry equal
// to now, to the nanosecond, is still valid); fails with the session store's messages.
Json unexpiredSession(Json session, const Instant& now);

// Deletes the session file if it exists; a file that cannot be deleted fails.
void deleteSessionFile(const std::string& path);

}  // namespace velkorin
