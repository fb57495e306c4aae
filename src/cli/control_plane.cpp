/*
 * Sends the control plane's requests and turns replies into JSON or a Failure. GET and DELETE
 * share send() and requireSuccess(), while POST builds its own request and has its own failure
 * texts. A status of 400 or more always throws, so a returned value means the server accepted the
 * request. Server text is made visible before it goes into a message.
 */
#include <string>

#include "cli/control_plane.hpp"
#include "cli/failure.hpp"
#include "cli/velkorin_cli.hpp"
#include "cli/visible_text.hpp"
#include "term/utf8.hpp"

namespace velkorin {
namespace {

// No value means the request goes out without the header, as the log-in and the active list need.
void addAuthorization(HttpRequest& request, const std::optional<std::string>& authorization) {
    if (authorization) {
        request.headers.emplace_back("Authorization", *authorization);
    }
}

void requireSuccess(const HttpReply& reply) {
    // Statuses below 400 pass, redirects included, and their body is then read as a normal reply.
    if (reply.status >= 400) {
        throw Failure(statusFailureMessage(reply.status, reply.body));
    }
}

// The reader's message quotes the text where it stopped, which is the server's.
Json parseReply(const std::string& body) {
    try {
        return VelkorinCli::JSON.parse(body);
    } catch (const Failure& failure) {
        throw Failure(visibleText(failure.what()));
    }
}

// The server's own account of a failed POST: "message", else "error", when present and not
// null; a blank one counts as none.
std::optional<std::string> serverMessage(const std::string& body) {
    Json tree;
    try {
        // A body that is not JSON is no error here: it gives no value, and postFailureMessage
        // falls back to the status and the raw body.
        tree = VelkorinCli::JSON.parse(body);
    } catch (const Failure&) {
        return std::nullopt;
    }
    auto candidate = memberText(tree, "message");
    if (!candidate) {
        candidate = memberText(tree, "error");
    }
    // The blank test follows the choice between the two members. A blank "message" therefore does
    // not lead on to "error"; the result is no value and the whole body is shown instead.
    if (!candidate || utf8::isBlank(*candidate)) {
        return std::nullopt;
    }
    return candidate;
}

}  // namespace

HttpReply VelkorinCli::send(HttpRequest request, const std::optional<std::string>& authorization) {
    request.headers.emplace_back("Accept", "application/json");
    addAuthorization(request, authorization);
    return HTTP.execute(request);
}

Json VelkorinCli::sendJson(HttpRequest request, const std::optional<std::string>& authorization) {
    const HttpReply reply = send(std::move(request), authorization);
    requireSuccess(reply);
    // A blank body is a success without content and becomes an empty object, so callers can look
    // up members without a parse failure.
    if (utf8::isBlank(reply.body)) {
        return Json::object();
    }
    return parseReply(reply.body);
}

Json VelkorinCli::get(const std::string& url, const std::optional<std::string>& authorization) {
    return sendJson(HttpRequest::prepare("GET", url), authorization);
}

void VelkorinCli::delete_(const std::string& url, const std::optional<std::string>& authorization) {
    // The reply body of a successful DELETE is dropped unparsed, so it need not be JSON.
    requireSuccess(send(HttpRequest::prepare("DELETE", url), authorization));
}

Json VelkorinCli::post(const std::string& url, const Json& body,
                       const std::optional<std::string>& authorization) {
    // Built without send(), so this function adds the headers itself and sets no Accept header.
    HttpRequest request = HttpRequest::prepare("POST", url);
    request.headers.emplace_back("Content-Type", "application/json");
    addAuthorization(request, authorization);
    request.body = JSON.writeCompact(body);
    const HttpReply reply = HTTP.execute(request);

    if (reply.status >= 400) {
        // The failure test comes before any parsing, since an error body may be HTML or plain
        // text.
        throw Failure(postFailureMessage(reply.status, reply.header("content-type"), reply.body));
    }
    // No blank test as for GET: an empty success body is the missing node.
    if (isJsonBlank(reply.body)) {
        return Json();
    }
    return parseReply(reply.body);
}

std::string postFailureMessage(long status, std::string_view contentType, const std::string& body) {
    // An HTML page means the URL reached a web server, not the control plane.
    if (contentType.find("text/html") != std::string_view::npos) {
        return "Server returned HTTP " + std::to_string(status) +
               " \u2014 endpoint not found. Check --server URL or ~/.velkorin/.env";
    }
    // For status 409, the body {"error":"name taken"} gives just "name taken", while the body oops
    // gives "HTTP 409: oops".
    if (auto message = serverMessage(body)) {
        return visibleText(*message);
    }
    return "HTTP " + std::to_string(status) + ": " + visibleText(body);
}

std::string statusFailureMessage(long status, const std::string& body) {
    return "Server returned " + std::to_string(status) + ": " + visibleText(body);
}

}  // namespace velkorin
