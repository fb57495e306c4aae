#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velkorin {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// One request under construction. Only the headers listed here are sent besides the client's own
// transport headers.
struct HttpRequest {
    std::string method;
    std::string url;
    HttpHeaders headers;
    std::optional<std::string> body;
    // When the server ends the connection after an interim (1xx) response and before a final
    // one, take that response as the reply instead of failing. Only the public URL probe, which
    // reports whatever the URL answered, wants this; the control plane owes a final response.
    bool interimMayEnd = false;

    // A request for the URL; fails before anything is sent when the URL is not an absolute
    // HTTP or HTTPS URL with a host, or carries a user name or password, or holds a NUL.
    static HttpRequest prepare(std::string method, std::string url);
};

struct HttpReply {
    long status = 0;
    HttpHeaders headers;  // of the final response, in the order received
    std::string body;     // whole, decoded as UTF-8, ill-formed bytes replaced by U+FFFD

    // The first value of the header, its name matched in any letter case; empty when absent.
    std::string header(std::string_view name) const;
};

// The URL as the console may show it: whatever stands before an "@" in the authority (a user
// name and password) becomes "***". Where the text is too odd to tell where the authority
// starts, everything before the "@" goes.
std::string urlWithoutCredentials(std::string_view url);

// Fails unless the text as written is an absolute HTTP or HTTPS URL with a host and without a
// user name or password, a query or a fragment; the message hides any such name and password.
void checkServerUrl(std::string_view url);

// A synchronous HTTP client with TLS: redirects never followed, certificates verified, no proxy.
class HttpClient {
  public:
    // A reply body beyond this ends its request as a failure: far above any real reply, so
    // that a reply without end cannot take the memory of the machine.
    static constexpr std::size_t MAX_BODY_BYTES = std::size_t{64} << 20;

    // Sends the request and waits for the complete reply. A time limit is set only when given.
    // Transport failures raise a Failure with the transport's message.
    HttpReply execute(const HttpRequest& request,
                      std::optional<long> timeLimitMs = std::nullopt) const;
};

}  // namespace velkorin
