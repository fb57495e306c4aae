#include "cli/session_store.hpp"

#include "cli/failure.hpp"
#include "cli/velkorin_cli.hpp"
#include "cli/visible_text.hpp"
#include "platform/crypto.hpp"
#include "platform/files.hpp"
#include "term/iso_instant.hpp"

namespace velkorin {

std::string VelkorinCli::sessionFile() const {
    if (SESSION_FILE.empty()) {
        throw Failure(NO_HOME);
    }
    return SESSION_FILE;
}

Json VelkorinCli::readSession() const {
    const std::string path = sessionFile();
    if (!platform::exists(path)) {
        // handleExecutionException searches for this wording to choose its error line, and
        // likewise for "Session expired" below; change both places together.
        throw Failure("Run `velkorin login` first.");
    }
    const std::string content = platform::readWholeFile(path);
    // Blank content skips the parser and goes on as a default-constructed Json.
    return unexpiredSession(isJsonBlank(content) ? Json() : JSON.parse(content), Instant::now());
}

Json unexpiredSession(Json session, const Instant& now) {
    const std::optional<std::string> expiresAt = memberText(session, "expiresAt");
    if (!expiresAt) {
        return session;
    }
    const std::optional<Instant> expiry = parseIsoInstant(*expiresAt, true);
    if (!expiry) {
        // The expiry is the server's text.
        throw Failure(isoInstantFailure(visibleText(*expiresAt)));
    }
    if (now > *expiry) {
        throw Failure("Session expired. Run `velkorin login`.");
    }
    return session;
}

std::string VelkorinCli::authorizationHeader() const {
    const Json session = readSession();
    const std::optional<std::string> user = memberText(session, "username");
    // A "pat" that is present wins, even when it is empty.
    std::optional<std::string> secret = memberText(session, "pat");
    if (!secret) {
        secret = memberText(session, "token");
    }
    if (!user || !secret) {
        throw Failure("Invalid session.");
    }
    return basicAuth(*user, *secret);
}

std::string VelkorinCli::basicAuth(std::string_view user, std::string_view secret) {
    std::string pair;
    pair.reserve(user.size() + 1 + secret.size());
    pair.append(user).append(":").append(secret);
    return "Basic " + platform::base64(pair);
}

void writeSessionFile(const std::string& path, const Json& reply) {
    // The directory has to exist before the file can be written into it.
    platform::createPrivateDirectories(platform::parentDirectory(path));
    platform::writeFileAtomically(path, VelkorinCli::JSON.writePretty(reply));
}

void deleteSessionFile(const std::string& path) {
    platform::removeFile(path);
}

}  // namespace velkorin
