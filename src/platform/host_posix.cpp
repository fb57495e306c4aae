/*
 * Answers each question with a fresh system call and keeps nothing between calls. Where the host
 * or user name cannot be had, a substitute is returned; only resolveHostAddress raises an error.
 */
#include "platform/host.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <climits>

#include "platform/system_error.hpp"

namespace velkorin::platform {
namespace {

utsname kernel() {
    utsname u{};
    uname(&u);
    return u;
}

}  // namespace

std::string hostName() {
    char name[HOST_NAME_MAX + 1] = {};
    // The size passed leaves out the last byte, which stays zero, so even a name cut short is
    // terminated.
    if (gethostname(name, sizeof name - 1) != 0) {
        return "localhost";
    }
    return name;
}

std::string osName() {
    return kernel().sysname;
}

std::string osVersion() {
    return kernel().release;
}

std::string osArch() {
    return kernel().machine;
}

std::string userName() {
    passwd entry{};
    passwd* found = nullptr;
    char buffer[4096];
    // Goes by the effective user, whose rights the program has; without an entry the number itself
    // serves as the name.
    if (getpwuid_r(geteuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr) {
        return found->pw_name;
    }
    return std::to_string(geteuid());
}

std::string resolveHostAddress(const std::string& name) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type, each address would be listed once per type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    int rc = getaddrinfo(name.c_str(), nullptr, &hints, &list);
    if (rc != 0) {
        throw SystemError(name + ": " + gai_strerror(rc));
    }
    if (list == nullptr) {
        throw SystemError(name + ": no address");
    }
    char text[INET6_ADDRSTRLEN] = {};
    // The address sits at a different offset in the IPv4 and IPv6 structures, so the family
    // decides the cast.
    const void* address =
        list->ai_family == AF_INET6
            ? static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(list->ai_addr)->sin6_addr)
            : static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(list->ai_addr)->sin_addr);
    const bool written = inet_ntop(list->ai_family, address, text, sizeof text) != nullptr;
    // text holds its own copy by now, so the list can go before either way out.
    freeaddrinfo(list);
    if (!written) {
        throw SystemError(name + ": no address");
    }
    return text;
}

}  // namespace velkorin::platform
