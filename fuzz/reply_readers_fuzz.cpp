// What the client reads from a reply: the UTF-8 repair of the body, the JSON tree with its member
// texts, the choice of a failed POST's message and the visible form of the server's text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "cli/control_plane.hpp"
#include "cli/failure.hpp"
#include "cli/velkorin_cli.hpp"
#include "cli/visible_text.hpp"
#include "fuzz_check.hpp"
#include "term/utf8.hpp"

using velkorin::Json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    const long status = 400 + data[0];
    const std::string raw(reinterpret_cast<const char*>(data + 2), size - 2);
    const std::string contentType = (data[1] & 1) ? "text/html; charset=utf-8" : "application/json";

    const std::string body = velkorin::utf8::repair(raw);
    FUZZ_CHECK(velkorin::utf8::isValid(body));
    if (velkorin::utf8::isValid(raw)) {
        FUZZ_CHECK(body == raw);
    }

    const std::string message = velkorin::postFailureMessage(status, contentType, body);
    FUZZ_CHECK(!message.empty());
    // No control of the server's text reaches the message raw.
    FUZZ_CHECK(velkorin::visibleText(message) == message);
    FUZZ_CHECK(velkorin::utf8::isValid(velkorin::visibleText(raw)));

    Json tree;
    try {
        tree = velkorin::VelkorinCli::JSON.parse(body);
    } catch (const velkorin::Failure&) {
        return 0;
    }
    if (tree.is_object()) {
        for (const auto& [name, value] : tree.items()) {
            const auto text = velkorin::memberText(tree, name);
            FUZZ_CHECK(text.has_value() == !value.is_null());
            FUZZ_CHECK(velkorin::memberText(tree, name, "default") == (text ? *text : "default"));
        }
    }
    (void)velkorin::VelkorinCli::JSON.writePretty(tree);
    (void)velkorin::VelkorinCli::JSON.writeCompact(tree);
    return 0;
}
