#pragma once

#include <memory>

namespace httplib {
class Server;
}

namespace velkorin::testing {

// An HTTPS server of the server library with a key and a certificate made afresh for this run:
// signed by its own key, for the subject 127.0.0.1 (as CN and as an IP subject alternative name),
// valid from a minute ago for an hour. Only a client that skips verification accepts it.
std::unique_ptr<httplib::Server> selfSignedTlsServer();

}  // namespace velkorin::testing
