#pragma once

#include <string>
#include <string_view>

namespace velkorin {

// The failure messages of a reply with status 400 or more; the server's text in them is made
// visible (visibleText), so that it cannot drive the terminal.
//
// Of a POST, from the first value of its content type and its body: the HTML reply text, else
// the server's "message" or "error", else "HTTP <status>: <body>".
std::string postFailureMessage(long status, std::string_view contentType, const std::string& body);
// Of any other request: "Server returned <status>: <body>".
std::string statusFailureMessage(long status, const std::string& body);

}  // namespace velkorin
