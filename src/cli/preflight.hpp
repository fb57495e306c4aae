#pragma once

#include <cstdint>
#include <string>

#include "cli/velkorin_cli.hpp"

namespace velkorin {

// The two checks around the commands that expose a local port: something must accept TCP
// connections on it before anything is sent, and the public URL is probed once it exists.
class VelkorinCli::Preflight {
  public:
    Preflight() = delete;

    static constexpr int CONNECT_TIMEOUT_MS = 1500;
    static constexpr long PROBE_TIME_LIMIT_MS = 6000;

    // True when a TCP connection to "localhost" and the port was established (and closed at
    // once), trying each address of the name in order within the one time limit; false on any
    // network failure. A port outside 0..65535 fails.
    static bool isPortOpen(std::int32_t port);

    // The status code of one HEAD request to the URL, or -1 when no response came.
    static std::int32_t probeUrl(const std::string& url);

    // The local port check, with its spinner and lines; false when the command must stop with
    // exit code 1.
    static bool checkLocalPort(std::int32_t port);

    // The texts of the public URL probe that differ per command.
    struct ProbeTexts {
        std::string notReachable;
        std::string returnedSuffix;
    };
    static const ProbeTexts CREATE_TEXTS;
    static const ProbeTexts OPEN_TEXTS;
    static const ProbeTexts CONNECT_TEXTS;

    // The public URL probe, with its spinner; it never stops the command. A URL that must not
    // be sent (sendable false) is reported as not reachable, and nothing is sent.
    static void probePublicUrl(const std::string& url, const ProbeTexts& texts,
                               bool sendable = true);
};

}  // namespace velkorin
