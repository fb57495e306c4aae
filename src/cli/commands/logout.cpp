/*
 * Ends the login on this machine by deleting the session file, with no request sent from here.
 */
#include "cli/commands/account.hpp"
#include "cli/session_store.hpp"
#include "term/term.hpp"

namespace velkorin {

int VelkorinCli::LogoutCommand::call() {
    deleteSessionFile(parent->sessionFile());
    Term::ok("Logged out");
    return 0;
}

}  // namespace velkorin
