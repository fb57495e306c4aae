#pragma once

#include <string>
#include <string_view>

namespace velkorin {

// The failure message of a POST answered with status 400 or more, from the first value of its
// content type and its body: the HTML reply text, else the server's "message" or "error", else
// "HTTP <status>: <body>".
std::string postFailureMessage(long status, std::string_view contentType, const std::string& body);

}  // namespace velkorin
