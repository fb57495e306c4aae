#include "cli/commands/account.hpp"
#include "term/term.hpp"

namespace velkorin {

int VelkorinCli::StatusCommand::call() {
    const Json session = parent->readSession();
    Term::kv("User", memberText(session, "username", ""));
    Term::kv("Session", memberText(session, "sessionId", ""));
    Term::kv("Expires", memberText(session, "expiresAt", ""));
    Term::kv("Server", parent->resolvedServer());
    return 0;
}

}  // namespace velkorin
