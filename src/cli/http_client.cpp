#include "cli/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cli/failure.hpp"
#include "cli/visible_text.hpp"
#include "term/utf8.hpp"

namespace velkorin {
namespace {

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    return std::ranges::equal(
        a, b, [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

// Done on the first request, not at start-up: most runs never reach the network.
void ensureGlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
            throw Failure("Could not initialise the HTTP library");
        }
    });
}

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlStringDeleter {
    void operator()(char* text) const { curl_free(text); }
};
struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

}  // namespace

std::string urlWithoutCredentials(std::string_view url) {
    std::size_t start = 0;
    const std::size_t colon = url.find(':');
    if (colon != std::string_view::npos && url.substr(colon + 1).starts_with('/')) {
        start = url.find_first_not_of('/', colon + 1);
    }
    if (start == std::string_view::npos) {
        return std::string(url);
    }
    // A "/" in an unencoded password would end the authority early: only "?" and "#" bound
    // the search, so the message hides too much rather than too little.
    const std::size_t end = std::min(url.find_first_of("?#", start), url.size());
    const std::size_t at = url.substr(0, end).rfind('@');
    if (at == std::string_view::npos || at < start) {
        return std::string(url);
    }
    return std::string(url.substr(0, start)) + "***" + std::string(url.substr(at));
}

namespace {

// The URL may come from a settings file: it is shown as the server's text is.
[[noreturn]] void invalidUrl(std::string_view what, std::string_view url, std::string_view reason) {
    throw Failure("Invalid " + std::string(what) + " \"" + visibleText(urlWithoutCredentials(url)) +
                  "\": " + std::string(reason));
}

// The text as written, before curl reads it: curl repairs "http:/h" and "http:///h" into a
// request to h, and takes "http:/api/x" for the host "api". A user name or password in the URL
// would go out as Basic authorization on requests that must carry none, or none but the
// session's.
void checkWrittenUrl(std::string_view what, std::string_view url) {
    // curl reads the URL up to its first NUL.
    if (url.find('\0') != std::string_view::npos) {
        invalidUrl(what, url, "a NUL character in the URL is not supported");
    }
    const std::size_t colon = url.find(':');
    const std::string_view scheme = url.substr(0, std::min(colon, url.size()));
    if (colon == std::string_view::npos ||
        (!equalsIgnoreCase(scheme, "http") && !equalsIgnoreCase(scheme, "https"))) {
        invalidUrl(what, url, "only http and https URLs are supported");
    }
    if (!url.substr(colon).starts_with("://")) {
        invalidUrl(what, url, "\"//\" must follow \"" + std::string(scheme) + ":\"");
    }
    const std::size_t start = colon + 3;
    const std::string_view authority = url.substr(start, url.find_first_of("/?#", start) - start);
    if (authority.find('@') != std::string_view::npos) {
        invalidUrl(what, url, "a user name or password in the URL is not supported");
    }
    // The port, if any, follows the last ":" outside an IPv6 literal's brackets.
    const std::size_t portColon = authority.rfind(':');
    const std::size_t bracket = authority.rfind(']');
    const std::string_view host = (portColon != std::string_view::npos &&
                                   (bracket == std::string_view::npos || portColon > bracket))
                                      ? authority.substr(0, portColon)
                                      : authority;
    if (host.empty()) {
        invalidUrl(what, url, curl_url_strerror(CURLUE_NO_HOST));
    }
}

// libcurl on its own would guess a scheme for "host/path" and accept ftp:// and friends; only
// absolute HTTP and HTTPS URLs with a host may leave this client.
void checkUrl(std::string_view url) {
    checkWrittenUrl("URL", url);
    std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
    if (!parsed) {
        throw Failure("Out of memory");
    }
    const std::string text(url);
    if (CURLUcode code = curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), 0)) {
        invalidUrl("URL", url, curl_url_strerror(code));
    }
    const auto part = [&](CURLUPart which) -> std::string {
        char* value = nullptr;
        if (curl_url_get(parsed.get(), which, &value, 0) != CURLUE_OK || value == nullptr) {
            return {};
        }
        std::unique_ptr<char, CurlStringDeleter> owned(value);
        return owned.get();
    };
    // The same facts as curl reads them, so that no difference between the two readings lets
    // a request through.
    const std::string scheme = part(CURLUPART_SCHEME);
    if (!equalsIgnoreCase(scheme, "http") && !equalsIgnoreCase(scheme, "https")) {
        invalidUrl("URL", url, "only http and https URLs are supported");
    }
    if (part(CURLUPART_HOST).empty()) {
        invalidUrl("URL", url, curl_url_strerror(CURLUE_NO_HOST));
    }
    if (!part(CURLUPART_USER).empty() || !part(CURLUPART_PASSWORD).empty() ||
        !part(CURLUPART_OPTIONS).empty()) {
        invalidUrl("URL", url, "a user name or password in the URL is not supported");
    }
}

std::string_view trimSpaces(std::string_view text) {
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && isSpace(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isSpace(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// The body as it arrives, up to the bound, in pieces: nothing is copied to make room on the way,
// so what the body holds stays near the bound even when a reply never ends.
struct BodyCollector {
    static constexpr std::size_t PIECE_BYTES = std::size_t{1} << 20;

    std::vector<std::string> pieces;
    std::size_t size = 0;
    bool tooLarge = false;

    // The pieces as one text, each let go of once it has been copied.
    std::string whole() {
        std::string text;
        text.reserve(size);
        for (std::string& piece : pieces) {
            text += piece;
            std::string().swap(piece);
        }
        return text;
    }
};

// The callbacks run inside curl: no exception may leave them. Taking fewer bytes than offered
// makes curl end the transfer with an error.
std::size_t collectBody(char* data, std::size_t size, std::size_t count, void* target) noexcept {
    auto& body = *static_cast<BodyCollector*>(target);
    const std::size_t length = size * count;
    if (length > HttpClient::MAX_BODY_BYTES - body.size) {
        body.tooLarge = true;
        return 0;
    }
    try {
        if (body.pieces.empty() ||
            body.pieces.back().size() + length > body.pieces.back().capacity()) {
            body.pieces.emplace_back().reserve(std::max(length, BodyCollector::PIECE_BYTES));
        }
        body.pieces.back().append(data, length);
        body.size += length;
        return length;
    } catch (...) {
        return 0;
    }
}

// Called once per header line of every response on the way, interim ones (100 Continue)
// included: a status line starts the headers afresh, so only the final response's remain.
std::size_t collectHeader(char* data, std::size_t size, std::size_t count, void* target) noexcept {
    auto& headers = *static_cast<HttpHeaders*>(target);
    const std::string_view line(data, size * count);
    try {
        if (line.starts_with("HTTP/")) {
            headers.clear();
            return line.size();
        }
        const auto colon = line.find(':');
        if (colon != std::string_view::npos && colon > 0) {
            headers.emplace_back(utf8::repair(trimSpaces(line.substr(0, colon))),
                                 utf8::repair(trimSpaces(line.substr(colon + 1))));
        }
        return line.size();
    } catch (...) {
        return 0;
    }
}

bool hasHeader(const HttpHeaders& headers, std::string_view name) {
    return std::ranges::any_of(
        headers, [&](const auto& header) { return equalsIgnoreCase(header.first, name); });
}

template <typename T>
void setOption(CURL* easy, CURLoption option, T value) {
    if (CURLcode code = curl_easy_setopt(easy, option, value)) {
        throw Failure(curl_easy_strerror(code));
    }
}

}  // namespace

void checkServerUrl(std::string_view url) {
    checkWrittenUrl("server URL", url);
    // The API path is appended to the server URL: after a "#" it would never be sent, after a
    // "?" it would be part of the query.
    if (url.find_first_of("?#") != std::string_view::npos) {
        invalidUrl("server URL", url, "a query or fragment in the server URL is not supported");
    }
}

HttpRequest HttpRequest::prepare(std::string method, std::string url) {
    ensureGlobalInit();
    checkUrl(url);
    return HttpRequest{std::move(method), std::move(url), {}, std::nullopt, false};
}

std::string HttpReply::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (equalsIgnoreCase(key, name)) {
            return value;
        }
    }
    return {};
}

HttpReply HttpClient::execute(const HttpRequest& request, std::optional<long> timeLimitMs) const {
    ensureGlobalInit();
    checkUrl(request.url);

    // Declared before the handle, so that they outlive it.
    HttpReply reply;
    BodyCollector rawBody;
    char errorText[CURL_ERROR_SIZE] = {};
    std::unique_ptr<curl_slist, SlistDeleter> headerList;

    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy) {
        throw Failure("Could not create an HTTP request");
    }
    CURL* handle = easy.get();

    setOption(handle, CURLOPT_ERRORBUFFER, errorText);
    setOption(handle, CURLOPT_URL, request.url.c_str());
    setOption(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    // Where the TLS library checks revocation itself (Schannel on Windows), a revocation server
    // that cannot be reached must not fail every request: a certificate known to be revoked is
    // still refused. The other TLS libraries ignore the flag, so it is set everywhere.
    setOption(handle, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
    setOption(handle, CURLOPT_NOSIGNAL, 1L);
    setOption(handle, CURLOPT_FOLLOWLOCATION, 0L);
    // An empty proxy turns off the proxy variables of the environment.
    setOption(handle, CURLOPT_PROXY, "");
    // Without this curl removes dot segments and "/api/tunnels/web/.." would reach another
    // resource than the one the caller built.
    setOption(handle, CURLOPT_PATH_AS_IS, 1L);
    if (timeLimitMs) {
        setOption(handle, CURLOPT_TIMEOUT_MS, *timeLimitMs);
    }

    const std::string& method = request.method;
    if (method == "GET") {
        setOption(handle, CURLOPT_HTTPGET, 1L);
    } else if (method == "POST") {
        // The size is set even for an empty body, so that it goes out as Content-Length: 0.
        const char* data = request.body ? request.body->data() : "";
        const std::size_t size = request.body ? request.body->size() : 0;
        setOption(handle, CURLOPT_POST, 1L);
        setOption(handle, CURLOPT_POSTFIELDS, data);
        setOption(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(size));
    } else if (method == "DELETE") {
        setOption(handle, CURLOPT_CUSTOMREQUEST, "DELETE");
    } else if (method == "HEAD") {
        setOption(handle, CURLOPT_NOBODY, 1L);
    } else {
        throw Failure("Unsupported HTTP method: " + method);
    }

    // Exactly the caller's headers: curl's own Accept, Expect and form Content-Type are
    // suppressed by naming them without a value.
    const auto addLine = [&](const std::string& line) {
        curl_slist* grown = curl_slist_append(headerList.get(), line.c_str());
        if (grown == nullptr) {
            throw Failure("Out of memory");
        }
        headerList.release();
        headerList.reset(grown);
    };
    for (const auto& [name, value] : request.headers) {
        // "Name:" would remove the header; "Name;" sends it with an empty value.
        addLine(value.empty() ? name + ";" : name + ": " + value);
    }
    if (!hasHeader(request.headers, "Accept")) {
        addLine("Accept:");
    }
    if (!hasHeader(request.headers, "Expect")) {
        addLine("Expect:");
    }
    if (method == "POST" && !hasHeader(request.headers, "Content-Type")) {
        addLine("Content-Type:");
    }
    setOption(handle, CURLOPT_HTTPHEADER, headerList.get());

    setOption(handle, CURLOPT_WRITEFUNCTION, &collectBody);
    setOption(handle, CURLOPT_WRITEDATA, &rawBody);
    setOption(handle, CURLOPT_HEADERFUNCTION, &collectHeader);
    setOption(handle, CURLOPT_HEADERDATA, &reply.headers);

    const CURLcode code = curl_easy_perform(handle);
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &reply.status);
    // curl waits for a final response after an interim one and reports the closed connection
    // as an empty reply; the status it saw is still known.
    const bool endedAfterInterim =
        code == CURLE_GOT_NOTHING && reply.status >= 100 && reply.status < 200;
    if (rawBody.tooLarge) {
        throw Failure("The server's reply is larger than " + std::to_string(MAX_BODY_BYTES >> 20) +
                      " MiB");
    }
    if (code != CURLE_OK && !(request.interimMayEnd && endedAfterInterim)) {
        // curl's message may quote the URL's host, which may come from a settings file.
        const std::string_view detail = trimSpaces(errorText);
        throw Failure(visibleText(detail.empty() ? curl_easy_strerror(code) : detail));
    }
    reply.body = utf8::repair(rawBody.whole());
    return reply;
}

}  // namespace velkorin
