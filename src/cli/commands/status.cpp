#include "cli/commands/account.hpp"
#include "cli/http_client.hpp"
#include "cli/visible_text.hpp"
#include "term/term.hpp"

namespace velkorin {

int VelkorinCli::StatusCommand::call() {
    const Json session = parent->readSession();
    // The session file holds the log-in reply as the server sent it.
    Term::kv("User", visibleMember(session, "username", ""));
    Term::kv("Session", visibleMember(session, "sessionId", ""));
    Term::kv("Expires", visibleMember(session, "expiresAt", ""));
    // A name and password in the URL are refused for requests, and never shown; the settings
    // file may be a stranger's, so the URL is made visible as the server's text is.
    Term::kv("Server", visibleText(urlWithoutCredentials(parent->resolvedServer())));
    return 0;
}

}  // namespace velkorin
