#include "cli/velkorin_cli.hpp"

#include "cli/command_tree.hpp"
#include "cli/failure.hpp"
#include "platform/exit_hooks.hpp"
#include "platform/output.hpp"
#include "term/term.hpp"
#include "term/utf8.hpp"

namespace velkorin {

JsonMapper VelkorinCli::JSON;
HttpClient VelkorinCli::HTTP;
EnvMap VelkorinCli::ENV;
std::string VelkorinCli::SESSION_FILE;
std::string VelkorinCli::NO_HOME;

void VelkorinCli::main(int argc, char** argv) {
    platform::ExitHooks::installSignalHandling();
    createSharedState();
    // Text is UTF-8 throughout and every line goes out whole with its line end, so both
    // streams carry UTF-8 whatever the console. Arguments become text here, once: bytes that are
    // not UTF-8 turn into U+FFFD, so that no message echoes them and one value reaches the
    // server in one form.
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        args.push_back(utf8::repair(argv[i]));
    }
    int code;
    {
        VelkorinCli root;
        CommandTree tree(root);
        code = tree.execute(args);
    }
    platform::ExitHooks::exitProcess(code);
}

int VelkorinCli::call() {
    platform::writeStdout(CommandTree(*this).usageHelp());
    return 0;
}

int VelkorinCli::handleExecutionException(const std::exception_ptr& failure) {
    const std::string message = failureMessage(failure).value_or("Error");
    if (message.find("Run `velkorin login` first") != std::string::npos) {
        Term::error("No active session. Run: velkorin login");
    } else if (message.find("Session expired") != std::string::npos) {
        Term::error("Session expired. Run: velkorin login");
    } else {
        Term::error(message);
    }
    return 1;
}

}  // namespace velkorin
