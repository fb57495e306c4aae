#include "cli/preflight.hpp"

#include "cli/failure.hpp"
#include "cli/http_client.hpp"
#include "platform/net.hpp"
#include "term/spinner.hpp"
#include "term/term.hpp"

namespace velkorin {

const VelkorinCli::Preflight::ProbeTexts VelkorinCli::Preflight::CREATE_TEXTS{
    "Public URL not reachable \u2014 tunnel not connected yet", ""};
const VelkorinCli::Preflight::ProbeTexts VelkorinCli::Preflight::OPEN_TEXTS{
    "Public URL not reachable yet \u2014 will start SSH now", " \u2014 proceeding"};
const VelkorinCli::Preflight::ProbeTexts VelkorinCli::Preflight::CONNECT_TEXTS{
    "Public URL not reachable \u2014 will start SSH now", " \u2014 proceeding"};

bool VelkorinCli::Preflight::isPortOpen(std::int32_t port) {
    if (port < 0 || port > 65535) {
        throw Failure("port out of range:" + std::to_string(port));
    }
    // Every address of the name in turn: a service often listens on one loopback address only,
    // and Windows gives ::1 before 127.0.0.1. The lookup is not counted in the time limit.
    return platform::connectToFirstAccepting(platform::tcpAddresses("localhost"), port,
                                             CONNECT_TIMEOUT_MS);
}

std::int32_t VelkorinCli::Preflight::probeUrl(const std::string& url) {
    try {
        HttpRequest request = HttpRequest::prepare("HEAD", url);
        request.interimMayEnd = true;
        // A client of its own: nothing is shared with the control plane.
        const HttpClient client;
        return static_cast<std::int32_t>(client.execute(request, PROBE_TIME_LIMIT_MS).status);
    } catch (...) {
        // No HTTP status is negative, so -1 cannot be mistaken for a reply.
        return -1;
    }
}

bool VelkorinCli::Preflight::checkLocalPort(std::int32_t port) {
    const std::string number = std::to_string(port);
    Term::SpinnerHandle spinner = Term::spinner("Checking local port " + number);
    bool open;
    try {
        open = isPortOpen(port);
    } catch (...) {
        // The error line of the handler follows; no stale frame may stay before it.
        spinner.stop();
        Term::clearRow();
        throw;
    }
    if (!open) {
        spinner.fail("Nothing is listening on localhost:" + number);
        Term::info("Start your service on port " + number + " then try again.");
        return false;
    }
    spinner.done("localhost:" + number + " is reachable");
    return true;
}

void VelkorinCli::Preflight::probePublicUrl(const std::string& url, const ProbeTexts& texts,
                                            bool sendable) {
    Term::SpinnerHandle spinner = Term::spinner("Probing public URL");
    const std::int32_t code = sendable ? probeUrl(url) : -1;
    if (code == -1) {
        spinner.warn(texts.notReachable);
    } else if (code >= 200 && code <= 499) {
        spinner.done("Public URL responded  HTTP " + std::to_string(code));
    } else {
        spinner.warn("Public URL returned HTTP " + std::to_string(code) + texts.returnedSuffix);
    }
}

}  // namespace velkorin
