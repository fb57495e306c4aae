// A fast fake control plane on 127.0.0.1 for the benchmark: the active and listed tunnels and
// heartbeats. Prints its port, then serves until killed.
#include <httplib.h>

#include <cstdio>

int main() {
    httplib::Server server;
    server.Get("/api/tunnels/active", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"([{"tunnelName":"web","keygen":"k1","host":"10.0.0.5","port":8080,)"
                        R"("connectedAt":"2025-03-01T10:15:59Z"}])",
                        "application/json");
    });
    server.Get("/api/tunnels", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"([{"tunnelName":"web","keygen":"k1","status":"ACTIVE",)"
                        R"("tunnelUrl":"https://h/web/k1/"}])",
                        "application/json");
    });
    server.Post(R"(/api/agents/[^/]+/heartbeat)",
                [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
    const int port = server.bind_to_any_port("127.0.0.1");
    std::printf("%d\n", port);
    std::fflush(stdout);
    server.listen_after_bind();
}
