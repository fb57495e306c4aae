/*
 * Builds the help text of a CLI11 command: synopsis, description, option rows and, when there are
 * any, the subcommands. The pieces are gathered as Styled values, which track the visible width
 * beside the text, since escape sequences take up bytes but no columns. appendRows() uses those
 * widths to line up the descriptions. The help and version options are kept apart from the rest
 * throughout.
 */
#include "cli/help_formatter.hpp"

#include <algorithm>
#include <vector>

#include "platform/output.hpp"
#include "term/term.hpp"
#include "term/utf8.hpp"

namespace velkorin {
namespace {

constexpr std::string_view ITALIC = "\x1b[3m";

// Text and width must grow together, so add to it only through plain() and styled(); appending to
// text directly would shift the description column.
struct Styled {
    std::string text;
    std::size_t width = 0;  // visible columns

    void plain(std::string_view s) {
        text += s;
        // Width is counted in UTF-16 units, not bytes, so an é of two bytes counts as one column.
        width += utf8::utf16Length(s);
    }
    void styled(std::string_view style, std::string_view s) {
        text += style;
        text += s;
        text += Term::RESET;
        width += utf8::utf16Length(s);
    }
};

// CLI11 reports a maximum of zero values for an option that takes none.
bool isFlag(const CLI::Option* opt) {
    return opt->get_items_expected_max() == 0;
}
// A minimum of zero with a maximum above it means the value may be left out, shown as
// --name[=label].
bool takesOptionalValue(const CLI::Option* opt) {
    return opt->get_items_expected_min() == 0 && opt->get_items_expected_max() > 0;
}
bool isRepeatable(const CLI::Option* opt) {
    return opt->get_multi_option_policy() == CLI::MultiOptionPolicy::TakeAll;
}

// Falls back to the short name when there is no long one, so the option must have at least one of
// the two.
std::string longName(const CLI::Option* opt) {
    return opt->get_lnames().empty() ? "-" + opt->get_snames().front()
                                     : "--" + opt->get_lnames().front();
}

// The option in the synopsis: --name=<label>, in brackets when optional.
void synopsisOf(Styled& out, const CLI::Option* opt) {
    const bool optional = !opt->get_required();
    if (optional) {
        out.plain("[");
    }
    out.styled(Term::YELLOW, longName(opt));
    if (takesOptionalValue(opt)) {
        out.plain("[=");
        out.styled(ITALIC, opt->get_type_name());
        out.plain("]");
    } else if (!isFlag(opt)) {
        out.plain("=");
        out.styled(ITALIC, opt->get_type_name());
    }
    if (optional) {
        out.plain("]");
    }
    // The dots come after the closing bracket, so an optional repeatable option reads
    // [--name=label]...
    if (isRepeatable(opt)) {
        out.plain("...");
    }
}

// The names column of an option row: "-s, --long=<label>" or "    --long=<label>".
Styled namesOf(const CLI::Option* opt) {
    Styled out;
    out.plain("  ");
    if (!opt->get_snames().empty() && !opt->get_lnames().empty()) {
        out.styled(Term::YELLOW, "-" + opt->get_snames().front());
        out.plain(", ");
    } else {
        // Four blanks stand in for "-s, ", which keeps the main names aligned. An option with only
        // a short name takes this path too and shows it in the long name's place.
        out.plain("    ");
    }
    out.styled(Term::YELLOW, longName(opt));
    if (takesOptionalValue(opt)) {
        out.plain("[=");
        out.styled(ITALIC, opt->get_type_name());
        out.plain("]");
    } else if (!isFlag(opt)) {
        out.plain("=");
        out.styled(ITALIC, opt->get_type_name());
    }
    return out;
}

// The first pass finds the widest names column and the second pads every row to it.
void appendRows(std::string& out, const std::vector<std::pair<Styled, std::string>>& rows) {
    std::size_t column = 0;
    for (const auto& row : rows) {
        column = std::max(column, row.first.width);
    }
    for (const auto& [names, description] : rows) {
        out += names.text;
        if (!description.empty()) {
            // The widest row gets three blanks. With widths 12 and 20, the first row gets 20 - 12
            // + 3 = 11. The column is the maximum, so the unsigned subtraction cannot wrap.
            out.append(column - names.width + 3, ' ');
            out += description;
        }
        out += platform::LINE_END;
    }
}

}  // namespace

// The format mode is ignored, so each mode gives the same text.
std::string HelpFormatter::make_help(const CLI::App* app, std::string name,
                                     CLI::AppFormatMode) const {
    // Either pointer is null when the command has no such option, hence the null tests below.
    const CLI::Option* help = app->get_help_ptr();
    const CLI::Option* version = app->get_version_ptr();
    std::vector<const CLI::Option*> options;
    for (const CLI::Option* opt : app->get_options()) {
        // Left out here because both are merged into one bracket in the synopsis and listed after
        // the other options.
        if (opt != help && opt != version) {
            options.push_back(opt);
        }
    }
    // The empty filter selects all defined subcommands; the overload without an argument would
    // give only those parsed on the command line.
    const auto subcommands = app->get_subcommands({});

    Styled usage;
    usage.plain("Usage: ");
    usage.styled(Term::BOLD, name);
    if (help != nullptr || version != nullptr) {
        std::string shorts;
        for (const CLI::Option* opt : {help, version}) {
            if (opt != nullptr) {
                // Both options need a short name here. With h and V the bracket reads [-hV].
                shorts += opt->get_snames().front();
            }
        }
        usage.plain(" [");
        usage.styled(Term::YELLOW, "-" + shorts);
        usage.plain("]");
    }
    for (const CLI::Option* opt : options) {
        usage.plain(" ");
        synopsisOf(usage, opt);
    }
    if (!subcommands.empty()) {
        usage.plain(" [COMMAND]");
    }

    std::string out = usage.text;
    out += platform::LINE_END;
    out += app->get_description();
    out += platform::LINE_END;

    std::vector<std::pair<Styled, std::string>> rows;
    for (const CLI::Option* opt : options) {
        rows.emplace_back(namesOf(opt), opt->get_description());
    }
    for (const CLI::Option* opt : {help, version}) {
        if (opt != nullptr) {
            rows.emplace_back(namesOf(opt), opt->get_description());
        }
    }
    appendRows(out, rows);

    if (!subcommands.empty()) {
        out += "Commands:";
        out += platform::LINE_END;
        std::vector<std::pair<Styled, std::string>> commandRows;
        for (const CLI::App* sub : subcommands) {
            Styled word;
            word.plain("  ");
            word.styled(Term::BOLD, sub->get_name());
            commandRows.emplace_back(word, sub->get_description());
        }
        // Commands are aligned by a separate call, so long option names do not push their
        // descriptions to the right.
        appendRows(out, commandRows);
    }
    return out;
}

}  // namespace velkorin
