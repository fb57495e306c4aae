#include "cli/commands/account.hpp"
#include "cli/failure.hpp"
#include "cli/guarded_call.hpp"
#include "cli/line_reader.hpp"
#include "cli/session_store.hpp"
#include "cli/visible_text.hpp"
#include "platform/console.hpp"
#include "term/term.hpp"
#include "term/utf8.hpp"

namespace velkorin {
namespace {

// The two values come from the console when one is attached, else from standard
// input through one line reader, so that piped input gives the user name on its
// first line and the token on its second.
class LoginInput {
  public:
    LoginInput() : console_(platform::consoleAttached()) {}

    // No value only when the console ends its input at the prompt.
    std::optional<std::string> username() {
        if (console_) {
            return readConsoleText("Username: ", true);
        }
        return pipedLine();
    }

    std::string token() {
        std::optional<std::string> line =
            console_ ? readConsoleText("Token: ", false) : pipedLine();
        if (!line) {
            throw Failure("No line found");
        }
        return *line;
    }

  private:
    std::string pipedLine() {
        if (!reader_) {
            reader_.emplace(LineReader::standardInput());
        }
        std::optional<std::string> line = reader_->readLine();
        if (!line) {
            throw Failure("No line found");
        }
        return *line;
    }

    bool console_;
    std::optional<LineReader> reader_;
};

}  // namespace

int VelkorinCli::LoginCommand::call() {
    // Without a place for the session, nothing is asked or sent.
    const std::string sessionFile = parent->sessionFile();
    LoginInput input;
    if (!username) {
        username = input.username();
    }
    if (!token) {
        token = input.token();
    }
    Json body = Json::object();
    body["username"] = username ? Json(*username) : Json();
    body["token"] = *token;
    body["hostInfo"] = hostInfo().toJson();

    Json reply;
    if (!guardedCall("Contacting IAM server", [&] {
            reply = post(parent->endpoint("/api/auth/login"), body, std::nullopt);
            return "Authenticated";
        })) {
        return 1;
    }
    writeSessionFile(sessionFile, reply);
    Term::banner();
    // The session file keeps the reply as it came; only what is shown is made visible. Whether
    // the expiry is blank is judged on the text as sent, so white space alone shows no row.
    const std::string expiry = memberText(reply, "expiresAt", "");
    Term::welcome(visibleMember(reply, "username", ""), visibleMember(reply, "email", ""),
                  utf8::isBlank(expiry) ? expiry : visibleText(expiry));
    return 0;
}

}  // namespace velkorin
