// A Live Book server on 127.0.0.1 for the tests and the sequence tester: prompt, slow, silent and hostile replies.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvane::test {

// A whole HTTP reply with the status line `status` ("200 OK") and `body`.
inline std::string http(const std::string& status, const std::string& body, const std::string& headers = "") {
    return "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n" +
           headers + "\r\n" + body;
}

// How the server answers each request.
struct BookReply {
    std::string raw;      // the bytes sent (a whole reply, or anything at all)
    int delay_ms = 0;     // wait before the first byte
    int byte_gap_ms = 0;  // wait before every further byte (a trickle)
    bool silent = false;  // read the request and never answer
};

// One-connection-at-a-time HTTP server that records each request target and
// answers every request as set by `respond`. Every wait ends when the client
// hangs up or the server is destroyed, so the destructor returns promptly.
class BookServer {
  public:
    BookServer() {
        listen_fd = socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        setsockopt(listen_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;
        bind(listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        listen(listen_fd, 8);
        socklen_t len = sizeof addr;
        getsockname(listen_fd, reinterpret_cast<sockaddr*>(&addr), &len);
        port = ntohs(addr.sin_port);
        worker = std::thread([this] { serve(); });
    }
    ~BookServer() {
        stopping = true;
        worker.join();
        close(listen_fd);
    }
    BookServer(const BookServer&) = delete;
    BookServer& operator=(const BookServer&) = delete;

    void respond(const std::string& raw, int delay_ms = 0) { respond(BookReply{raw, delay_ms}); }
    void respond(const BookReply& r) {
        std::lock_guard<std::mutex> lock(mutex);
        reply = r;
    }
    std::vector<std::string> requests() {
        std::lock_guard<std::mutex> lock(mutex);
        return targets;
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port) + "/cdb.php"; }

  private:
    // Waits up to `ms` for the client to send or hang up, in slices so that a
    // server being destroyed stops waiting. False when the client is gone.
    bool client_still_there(int client, int ms) {
        for (int waited = 0; waited < ms && !stopping; waited += SliceMs) {
            pollfd p{client, POLLIN, 0};
            if (poll(&p, 1, std::min(SliceMs, ms - waited)) > 0) {
                char byte;
                if (recv(client, &byte, 1, MSG_PEEK | MSG_DONTWAIT) <= 0)
                    return false;
            }
        }
        return !stopping;
    }
    void serve() {
        while (!stopping) {
            pollfd p{listen_fd, POLLIN, 0};
            if (poll(&p, 1, SliceMs) <= 0)
                continue;
            int client = accept(listen_fd, nullptr, nullptr);
            if (client >= 0) {
                handle(client);
                close(client);
            }
        }
    }
    void handle(int client) {
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
            pollfd p{client, POLLIN, 0};
            if (poll(&p, 1, 2000) <= 0)
                return;
            ssize_t n = recv(client, buffer, sizeof buffer, 0);
            if (n <= 0)
                return;
            request.append(buffer, size_t(n));
        }
        BookReply r;
        {
            std::lock_guard<std::mutex> lock(mutex);
            size_t start = request.find(' ') + 1;
            targets.push_back(request.substr(start, request.find(' ', start) - start));
            r = reply;
        }
        if (r.silent) {
            client_still_there(client, HoldMs);
            return;
        }
        if (r.delay_ms && !client_still_there(client, r.delay_ms))
            return;
        for (size_t sent = 0; sent < r.raw.size();) {
            if (sent && r.byte_gap_ms && !client_still_there(client, r.byte_gap_ms))
                return;
            const size_t chunk = r.byte_gap_ms ? 1 : r.raw.size() - sent;
            ssize_t n = send(client, r.raw.data() + sent, chunk, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += size_t(n);
        }
        shutdown(client, SHUT_WR);
    }

    static constexpr int SliceMs = 20;
    // Longest hold of a silent reply: far beyond any wait of the engine.
    static constexpr int HoldMs = 60000;

    int listen_fd = -1;
    int port = 0;
    std::atomic<bool> stopping{false};
    std::thread worker;
    std::mutex mutex;
    BookReply reply;
    std::vector<std::string> targets;
};

}  // namespace orvane::test
