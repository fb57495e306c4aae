#include "platform/windows_process_rules.hpp"

#include <algorithm>

namespace velkorin::platform {
namespace {

template <typename Char>
std::basic_string<Char> upper(std::basic_string_view<Char> text) {
    std::basic_string<Char> out(text);
    for (Char& c : out) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<Char>(c - 'a' + 'A');
        }
    }
    return out;
}

std::string upper(std::string_view text) {
    return upper<char>(text);
}

// The name of an entry: the text before its first "=" after the first character.
std::u16string_view nameOf(std::u16string_view entry) {
    return entry.substr(0, entry.find(u'=', 1));
}

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(separator, start);
        // Without a further separator end is npos and substr clamps the huge count to the rest, so
        // empty text still gives one empty part.
        parts.push_back(text.substr(start, end - start));
        if (end == std::string_view::npos) {
            return parts;
        }
        start = end + 1;
    }
}

bool isSeparator(char c) {
    return c == '\\' || c == '/';
}

void quoteInto(std::string& out, const std::string& argument) {
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos) {
        out += argument;
        return;
    }
    out += '"';
    std::size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are literal unless a quote follows them.
        out.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    // The closing quote follows: the trailing backslashes are doubled so it stays a quote.
    out.append(2 * backslashes, '\\');
    out += '"';
}

}  // namespace

std::string windowsCommandLine(const std::vector<std::string>& arguments) {
    std::string out;
    for (const std::string& argument : arguments) {
        // Even an empty argument adds a pair of quotes, so only the first one finds out empty.
        if (!out.empty()) {
            out += ' ';
        }
        quoteInto(out, argument);
    }
    return out;
}

std::vector<std::u16string> windowsEnvironment(
    const std::vector<std::u16string>& inherited,
    const std::map<std::u16string, std::u16string>& entries) {
    std::map<std::u16string, std::u16string> given;
    for (const auto& [name, value] : entries) {
        given[upper<char16_t>(name)] = name + u"=" + value;
    }
    std::vector<std::u16string> out;
    for (const std::u16string& entry : inherited) {
        if (given.find(upper(nameOf(entry))) == given.end()) {
            out.push_back(entry);
        }
    }
    for (auto& [key, entry] : given) {
        out.push_back(std::move(entry));
    }
    std::stable_sort(out.begin(), out.end(), [](const std::u16string& a, const std::u16string& b) {
        return upper(nameOf(a)) < upper(nameOf(b));
    });
    return out;
}

std::vector<std::string> programCandidates(const std::string& program, std::string_view path,
                                           std::string_view pathext) {
    std::vector<std::string> extensions;
    for (std::string_view extension :
         split(pathext.empty() ? ".COM;.EXE;.BAT;.CMD" : pathext, ';')) {
        const std::string key = upper(extension);
        if (key == ".COM" || key == ".EXE") {
            extensions.emplace_back(extension);
        }
    }
    // A PATHEXT of ".BAT;.CMD" leaves nothing, and without this there would be no name to try.
    if (extensions.empty()) {
        extensions.emplace_back(".EXE");
    }

    std::vector<std::string> names;
    // The colon counts as the end of a directory, so "C:tool" is not searched for; a dot before
    // base, as in "dir.exe\tool", starts no extension.
    const std::size_t base = program.find_last_of("\\/:");
    const std::size_t dot = program.find_last_of('.');
    const bool runnable =
        dot != std::string::npos && (base == std::string::npos || dot > base) &&
        std::any_of(extensions.begin(), extensions.end(), [&](const std::string& extension) {
            return upper(extension) == upper(std::string_view(program).substr(dot));
        });
    if (runnable) {
        names.push_back(program);
    } else {
        for (const std::string& extension : extensions) {
            names.push_back(program + extension);
        }
    }
    if (base != std::string::npos) {
        return names;
    }

    std::vector<std::string> out;
    // An empty PATH splits into one empty part, which is skipped, so the result is empty.
    for (std::string_view dir : split(path, ';')) {
        if (dir.size() >= 2 && dir.front() == '"' && dir.back() == '"') {
            dir = dir.substr(1, dir.size() - 2);
        }
        if (dir.empty()) {
            continue;
        }
        for (const std::string& name : names) {
            std::string candidate(dir);
            if (!isSeparator(candidate.back())) {
                candidate += '\\';
            }
            out.push_back(candidate + name);
        }
    }
    return out;
}

}  // namespace velkorin::platform
