#include <exception>
#include <string>
#include <vector>

#include "cli/decimal.hpp"
#include "cli/env_text.hpp"
#include "cli/velkorin_cli.hpp"
#include "platform/files.hpp"
#include "term/utf8.hpp"

namespace velkorin {
namespace {

// A blank value counts as unset, so a line such as "VELKORIN_SSH_HOST=" still yields the default.
std::optional<std::string> setting(std::string_view key) {
    auto value = VelkorinCli::ENV.get(key);
    if (!value || utf8::isBlank(*value)) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

void parseEnvText(EnvMap& map, std::string_view content) {
    // Lines end at LF, CR or CR LF; a line break at the very end adds no empty line.
    std::size_t start = 0;
    for (std::size_t i = 0; i < content.size(); ++i) {
        if (content[i] == '\n' || content[i] == '\r') {
            VelkorinCli::parseEnvLine(map, content.substr(start, i - start));
            // Skips the LF of a CR LF pair, which would otherwise end a second, empty line.
            if (content[i] == '\r' && i + 1 < content.size() && content[i + 1] == '\n') {
                ++i;
            }
            start = i + 1;
        }
    }
    // The last line may lack a line break: for "A=1\nB=2" the loop handles "A=1" and "B=2" is
    // parsed here.
    if (start < content.size()) {
        VelkorinCli::parseEnvLine(map, content.substr(start));
    }
}

EnvMap VelkorinCli::loadEnv() {
    std::vector<std::string> candidates;
    try {
        candidates.push_back(
            platform::joinPath(platform::joinPath(platform::homeDirectory(), ".velkorin"), ".env"));
    } catch (const std::exception&) {
        // No home: only the working directory's file can be read.
    }
    candidates.emplace_back(".env");
    EnvMap map;
    for (const std::string& candidate : candidates) {
        if (!platform::exists(candidate)) {
            continue;
        }
        std::string content;
        try {
            content = platform::readWholeFile(candidate);
        } catch (const std::exception&) {
            continue;  // a directory, or a file we may not read
        }
        if (!utf8::isValid(content)) {
            continue;
        }
        parseEnvText(map, content);
        break;
    }
    return map;
}

void VelkorinCli::parseEnvLine(EnvMap& map, std::string_view line) {
    const std::string_view t = utf8::trim(line);
    if (utf8::isBlank(t) || t.starts_with('#')) {
        return;
    }
    // The first "=" splits the line, so "A=b=c" gives the key "A" and the value "b=c".
    const std::size_t eq = t.find('=');
    if (eq == std::string_view::npos || eq == 0) {
        return;
    }
    const std::string_view key = utf8::trim(t.substr(0, eq));
    std::string_view value = utf8::trim(t.substr(eq + 1));
    // Each end is tested separately, double quotes before single ones, so a value written as "'x'"
    // comes out as x.
    if (value.starts_with('"')) {
        value.remove_prefix(1);
    }
    if (value.ends_with('"')) {
        value.remove_suffix(1);
    }
    if (value.starts_with('\'')) {
        value.remove_prefix(1);
    }
    if (value.ends_with('\'')) {
        value.remove_suffix(1);
    }
    map.put(std::string(key), std::string(value));
}

std::string VelkorinCli::configuredServer() const {
    // A non-blank --server wins over the environment file.
    if (serverUrl && !utf8::isBlank(*serverUrl)) {
        return *serverUrl;
    }
    return setting("VELKORIN_SERVER_URL").value_or(std::string(DEFAULT_SERVER_URL));
}

std::string VelkorinCli::resolvedServer() const {
    // The default ends in no "/", so it comes back unchanged.
    return normalizeUrl(configuredServer());
}

std::string VelkorinCli::resolvedSshHost() const {
    return setting("VELKORIN_SSH_HOST").value_or(std::string(DEFAULT_SSH_HOST));
}

std::int32_t VelkorinCli::resolvedSshPort() const {
    auto configured = setting("VELKORIN_SSH_PORT");
    if (!configured) {
        return DEFAULT_SSH_PORT;
    }
    // Text that does not parse as a number gives the default port instead of an error.
    return parseDecimalInt32(utf8::trim(*configured)).value_or(DEFAULT_SSH_PORT);
}

std::string VelkorinCli::normalizeUrl(std::string_view url) {
    if (url.ends_with('/')) {
        url.remove_suffix(1);
    }
    return std::string(url);
}

}  // namespace velkorin
