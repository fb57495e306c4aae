/*
 * Puts together the larger pieces of terminal output: the banner, the greeting and the notice that
 * a tunnel is up. The banner is built from six-row letters into one string and goes straight to
 * standard output, while the other two print step by step through Term's own nl, line and kv, so
 * their calls stand in the order of the rows on screen.
 */
#include <array>
#include <string>

#include "platform/output.hpp"
#include "term/join.hpp"
#include "term/term.hpp"
#include "term/utf8.hpp"

namespace velkorin {
namespace {

using Letter = std::array<std::string_view, 6>;

// Counted in UTF-16 units with the ellipsis included: a URL of 100 ASCII characters shows its
// first 79 and the ellipsis.
constexpr std::int32_t PUBLIC_URL_WIDTH = 80;

// Each letter keeps its trailing spaces, so the rows of the word line up whatever its letters.
// clang-format off
constexpr Letter V = {
    "██╗   ██╗",
    "██║   ██║",
    "██║   ██║",
    "╚██╗ ██╔╝",
    " ╚████╔╝ ",
    "  ╚═══╝  ",
};
constexpr Letter E = {
    "███████╗",
    "██╔════╝",
    "█████╗  ",
    "██╔══╝  ",
    "███████╗",
    "╚══════╝",
};
constexpr Letter L = {
    "██╗     ",
    "██║     ",
    "██║     ",
    "██║     ",
    "███████╗",
    "╚══════╝",
};
constexpr Letter K = {
    "██╗  ██╗",
    "██║ ██╔╝",
    "█████╔╝ ",
    "██╔═██╗ ",
    "██║  ██╗",
    "╚═╝  ╚═╝",
};
constexpr Letter O = {
    " ██████╗ ",
    "██╔═══██╗",
    "██║   ██║",
    "██║   ██║",
    "╚██████╔╝",
    " ╚═════╝ ",
};
constexpr Letter R = {
    "██████╗ ",
    "██╔══██╗",
    "██████╔╝",
    "██╔══██╗",
    "██║  ██║",
    "╚═╝  ╚═╝",
};
constexpr Letter I = {
    "██╗",
    "██║",
    "██║",
    "██║",
    "██║",
    "╚═╝",
};
constexpr Letter N = {
    "███╗   ██╗",
    "████╗  ██║",
    "██╔██╗ ██║",
    "██║╚██╗██║",
    "██║ ╚████║",
    "╚═╝  ╚═══╝",
};

// clang-format on

constexpr std::array<const Letter*, 8> WORD = {&V, &E, &L, &K, &O, &R, &I, &N};

}  // namespace

void Term::banner() {
    // One write for the whole art; its rows end in a bare line feed on every platform, so only
    // the final RESET line carries the platform's line end.
    std::string out(GREEN);
    // Each pass builds one terminal row across the whole word, 9 + 8 + 8 + 8 + 9 + 8 + 3 + 10 = 63
    // columns wide; a letter with one row shorter than its others would shift everything to its
    // right.
    for (std::size_t row = 0; row < Letter().size(); ++row) {
        for (const Letter* letter : WORD) {
            out.append((*letter)[row]);
        }
        out.push_back('\n');
    }
    out.append(RESET);
    out.append(platform::LINE_END);
    platform::writeStdout(out);
}

void Term::welcome(std::string_view username, std::string_view email,
                   const std::optional<std::string>& expiry) {
    nl();
    line(join(BOLD, CYAN, "Welcome to Velkorin, ", RESET, BOLD, WHITE, username, RESET));
    nl();
    kv("User", username);
    kv("Email", email);
    // A missing or blank expiry leaves out the row instead of showing an empty one.
    if (expiry && !utf8::isBlank(*expiry)) {
        kv("Expires", formatExpiry(*expiry));
    }
    nl();
}

void Term::tunnelLive(std::string_view tunnelName, std::string_view keygen,
                      std::string_view publicUrl, std::int32_t localPort, bool basicAuth) {
    nl();
    line(join(BOLD, GREEN, "Tunnel is LIVE ", CHECK_MARK, RESET));
    nl();
    kv("Name", join(tunnelName, "/", keygen));
    kv("Public URL", shortenAnsiSafe(publicUrl, PUBLIC_URL_WIDTH));
    kv("Local", join("localhost:", std::to_string(localPort)));
    kv("Auth", basicAuth ? "basic-auth enabled" : "none");
    nl();
    line(join(GREY, "Press Ctrl-C to stop the tunnel.", RESET));
    nl();
}

}  // namespace velkorin
