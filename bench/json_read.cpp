// Reads the same JSON texts with velkorin's reader (members kept in their order, nesting
// bounded) and with the JSON library's plain reader, and prints the fastest of a few reads of
// each and their ratio: a reply of 400 000 empty objects (1.2 MB) and one object of 50 000
// members.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "cli/json_tree.hpp"

namespace {

// Milliseconds of the fastest of the runs; each read makes its tree and destroys it.
double fastestMs(const std::function<std::size_t()>& read) {
    double fastest = 1e12;
    for (int run = 0; run < 5; ++run) {
        const auto start = std::chrono::steady_clock::now();
        const std::size_t size = read();
        const auto end = std::chrono::steady_clock::now();
        if (size == 0) {
            std::fputs("read nothing\n", stderr);
        }
        fastest = std::min(fastest, std::chrono::duration<double, std::milli>(end - start).count());
    }
    return fastest;
}

}  // namespace

int main() {
    std::string manyObjects = "[{}";
    for (int i = 1; i < 400000; ++i) {
        manyObjects += ",{}";
    }
    manyObjects += "]";
    std::string manyMembers = "{";
    for (int i = 0; i < 50000; ++i) {
        manyMembers += (i == 0 ? "\"k" : ",\"k") + std::to_string(i) + "\":" + std::to_string(i);
    }
    manyMembers += "}";

    const velkorin::JsonMapper mapper;
    const struct {
        const char* name;
        const std::string& text;
    } cases[] = {{"400 000 empty objects", manyObjects},
                 {"one object of 50 000 members", manyMembers}};
    for (const auto& c : cases) {
        const double ours = fastestMs([&] { return mapper.parse(c.text).size(); });
        const double plain = fastestMs([&] { return nlohmann::json::parse(c.text).size(); });
        std::printf("%-30s %5.2f MB  velkorin %7.1f  plain %7.1f  ratio %.2f\n", c.name,
                    static_cast<double>(c.text.size()) / 1e6, ours, plain, ours / plain);
    }
}
