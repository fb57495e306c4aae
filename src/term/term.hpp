#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velkorin {

// The console vocabulary: stateless output operations that write to standard output only. Every
// line is joined first and goes out with its line end in one write, so lines of the main thread,
// a spinner thread and an exit hook never mix within a line. Styles are always written.
class Term {
  public:
    Term() = delete;

    static constexpr std::string_view BOLD = "\x1b[1m";
    static constexpr std::string_view RESET = "\x1b[0m";
    static constexpr std::string_view RED = "\x1b[31m";
    static constexpr std::string_view GREEN = "\x1b[32m";
    static constexpr std::string_view YELLOW = "\x1b[33m";
    static constexpr std::string_view CYAN = "\x1b[36m";
    static constexpr std::string_view WHITE = "\x1b[37m";
    static constexpr std::string_view GREY = "\x1b[38;5;245m";
    static constexpr std::string_view ERASE_EOL = "\x1b[K";

    static constexpr std::string_view CHECK_MARK = "\u2714";
    static constexpr std::string_view CROSS_MARK = "\u2718";
    static constexpr std::string_view WARNING_SIGN = "\u26A0";
    static constexpr std::string_view INFO_SIGN = "\u2139";

    // Status lines and rows.
    static void ok(std::string_view message);
    static void error(std::string_view message);
    static void info(std::string_view message);
    static void kv(std::string_view key, std::string_view value);
    static void nl();
    static void section(std::string_view title);
    static void sshConnected();
    static void sshDropped(std::int32_t exitStatus);
    static void sshStopped();

    // Fills the text with spaces to the width in UTF-16 code units; never cuts.
    static std::string padRight(std::string_view text, std::int32_t width);

    // Writes one line: the text and the line end, in one write.
    static void line(std::string_view text);

    // Writes text that a spinner or countdown rewrites in place (no line end).
    static void rewrite(std::string_view text);

    // Empties the current row and puts the cursor at its start (carriage return, ERASE_EOL).
    static void clearRow();

    // Blocks.
    static void banner();
    static void welcome(std::string_view username, std::string_view email,
                        const std::optional<std::string>& expiry);
    static void tunnelLive(std::string_view tunnelName, std::string_view keygen,
                           std::string_view publicUrl, std::int32_t localPort, bool basicAuth);
    static std::string formatExpiry(std::string_view expiry);
    static std::string stripAnsi(std::string_view text);
    static std::string shortenAnsiSafe(std::string_view text, std::int32_t maxLength);

    // Spinner.
    class SpinnerHandle;
    static SpinnerHandle spinner(std::string label);

    // Reconnect countdown: rewrites one row once a second for seconds = N..0, then clears it.
    static void countdown(std::string_view label, std::int32_t seconds);
};

}  // namespace velkorin
