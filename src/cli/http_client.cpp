#include "cli/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>

#include "cli/failure.hpp"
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

[[noreturn]] void invalidUrl(std::string_view url, std::string_view reason) {
    throw Failure("Invalid URL \"" + std::string(url) + "\": " + std::string(reason));
}

// libcurl on its own would guess a scheme for "host/path" and accept ftp:// and friends; only
// absolute HTTP and HTTPS URLs with a host may leave this client.
void checkUrl(std::string_view url) {
    std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
    if (!parsed) {
        throw Failure("Out of memory");
    }
    const std::string text(url);
    if (CURLUcode code = curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), 0)) {
        invalidUrl(url, curl_url_strerror(code));
    }
    const auto part = [&](CURLUPart which) -> std::string {
        char* value = nullptr;
        if (curl_url_get(parsed.get(), which, &value, 0) != CURLUE_OK || value == nullptr) {
            return {};
        }
        std::unique_ptr<char, CurlStringDeleter> owned(value);
        return owned.get();
    };
    const std::string scheme = part(CURLUPART_SCHEME);
    if (!equalsIgnoreCase(scheme, "http") && !equalsIgnoreCase(scheme, "https")) {
        invalidUrl(url, "only http and https URLs are supported");
    }
    if (part(CURLUPART_HOST).empty()) {
        invalidUrl(url, curl_url_strerror(CURLUE_NO_HOST));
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

// The callbacks run inside curl: no exception may leave them. Taking fewer bytes than offered
// makes curl end the transfer with an error.
std::size_t collectBody(char* data, std::size_t size, std::size_t count, void* target) noexcept {
    try {
        static_cast<std::string*>(target)->append(data, size * count);
        return size * count;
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
    std::string rawBody;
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
    if (code != CURLE_OK && !(request.interimMayEnd && endedAfterInterim)) {
        const std::string_view detail = trimSpaces(errorText);
        throw Failure(detail.empty() ? curl_easy_strerror(code) : std::string(detail));
    }
    reply.body = utf8::repair(rawBody);
    return reply;
}

}  // namespace velkorin
