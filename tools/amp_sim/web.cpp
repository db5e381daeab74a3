// Front panel in the browser. cpp-httplib serves the page (embedded at build
// time), a live stream of the board (Server-Sent Events) and the panel's
// requests. The engine is single-threaded: it runs on the calling thread at
// wall-clock pace (hub.h); request handlers only queue commands for it and
// read the snapshot it publishes after every step.
#include <arpa/inet.h>
#include <httplib.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>

#include "commands.h"
#include "files.h"
#include "hub.h"
#include "panel.h"
#include "web_assets.h"

namespace amp_sim {

namespace {

constexpr std::size_t MAX_BODY = 65536;  // a scenario opened on the page; every other request is small
// Fair shares of connections and of live streams (tabs): so many for one
// client address, and so many for all the others together than this
// machine's own user (127.0.0.1, ::1), so others never take what it needs.
// Past a share the answer is an immediate 503.
struct Share {
    int per_address;
    int others;  // all addresses but the own user's together
};
constexpr Share CONNECTIONS{32, 48};
constexpr Share STREAMS{8, 24};
// Every connection admitted holds a worker; the spare ones answer the
// connections past a share at once.
constexpr int WORKERS = CONNECTIONS.per_address + CONNECTIONS.others + 16;
constexpr int LISTEN_QUEUE = 256;                      // connections waiting to be accepted
constexpr auto STREAM_PING = std::chrono::seconds(2);  // finds closed tabs
// A request's head and body arrive within this, however slowly they trickle
// in; an idle connection is closed after the keep-alive time.
constexpr auto REQUEST_IN = std::chrono::seconds(10);
constexpr int KEEP_ALIVE_S = 2;
constexpr int IO_TIMEOUT_MS = 5000;  // one read or write of a connection
constexpr int REFUSE_WAIT_MS = 500;  // a turned-away client's request, and then its close
constexpr int REFUSE_PAUSE_MS = 20;  // a pause that ends what the client sends at once
constexpr int KEEP_ALIVE_REQUESTS = 100;
// After a refusal sent before the body was read, the rest of it is read and
// dropped for at most this long and this much: closed with bytes unread, the
// connection is reset and the client may lose the answer.
constexpr auto LINGER = std::chrono::seconds(1);
constexpr std::size_t LINGER_BYTES = 1 << 20;

// Set by a handler that answers before the body is read (or while it is cut
// short): the rest of the connection is no request, so it is closed.
thread_local bool t_close_after = false;

volatile std::sig_atomic_t g_stop = 0;
extern "C" void on_stop_signal(int) {
    g_stop = 1;
}

// ---- connections ------------------------------------------------------------------

bool wait_for(int fd, short events, int timeout_ms) {
    pollfd p{fd, events, 0};
    return ::poll(&p, 1, std::max(timeout_ms, 0)) > 0 && (p.revents & events) != 0;
}

std::string address_of(const sockaddr_storage& a, int& port) {
    char text[INET6_ADDRSTRLEN] = "?";
    port = 0;
    if (a.ss_family == AF_INET) {
        const auto& in = reinterpret_cast<const sockaddr_in&>(a);
        ::inet_ntop(AF_INET, &in.sin_addr, text, sizeof text);
        port = ntohs(in.sin_port);
    } else if (a.ss_family == AF_INET6) {
        const auto& in = reinterpret_cast<const sockaddr_in6&>(a);
        ::inet_ntop(AF_INET6, &in.sin6_addr, text, sizeof text);
        port = ntohs(in.sin6_port);
    }
    return text;
}

// A connection whose reads end at a deadline: a client that sends a byte now
// and then cannot hold a worker longer than REQUEST_IN for one request.
class DeadlineStream final : public httplib::Stream {
public:
    DeadlineStream(int fd, Clock::time_point deadline) : fd_(fd), deadline_(deadline) {}

    bool is_readable() const override { return have_ < got_ || wait_for(fd_, POLLIN, left_ms()); }
    bool is_writable() const override { return wait_for(fd_, POLLOUT, IO_TIMEOUT_MS); }
    ssize_t read(char* ptr, size_t size) override {
        if (have_ == got_) {
            if (!wait_for(fd_, POLLIN, left_ms())) return -1;
            const ssize_t n = ::recv(fd_, buf_, sizeof buf_, 0);
            if (n <= 0) return n;
            have_ = 0;
            got_ = static_cast<std::size_t>(n);
        }
        const std::size_t n = std::min(size, got_ - have_);
        std::memcpy(ptr, buf_ + have_, n);
        have_ += n;
        return static_cast<ssize_t>(n);
    }
    ssize_t write(const char* ptr, size_t size) override {
        if (!is_writable()) return -1;
        return ::send(fd_, ptr, size, MSG_NOSIGNAL);
    }
    void get_remote_ip_and_port(std::string& ip, int& port) const override { ip = name(::getpeername, port); }
    void get_local_ip_and_port(std::string& ip, int& port) const override { ip = name(::getsockname, port); }
    socket_t socket() const override { return fd_; }

private:
    int left_ms() const {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
        return static_cast<int>(std::min<long long>(left, IO_TIMEOUT_MS));
    }
    std::string name(int (*get)(int, sockaddr*, socklen_t*), int& port) const {
        sockaddr_storage a{};
        socklen_t len = sizeof a;
        if (get(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) return "?";
        return address_of(a, port);
    }

    int fd_;
    Clock::time_point deadline_;
    char buf_[4096] = {};
    std::size_t have_ = 0, got_ = 0;
};

void linger(int fd) {
    ::shutdown(fd, SHUT_WR);
    const auto end = Clock::now() + LINGER;
    char buf[4096];
    std::size_t dropped = 0;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0) break;
        // Past the bytes to drop, only the peer's close is waited for: its
        // sending stalls, and the answer it was sent stays readable.
        if (dropped >= LINGER_BYTES) {
            wait_for(fd, POLLRDHUP, static_cast<int>(left));
            break;
        }
        if (!wait_for(fd, POLLIN, static_cast<int>(left))) break;
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        dropped += static_cast<std::size_t>(n);
    }
}

// This machine's own user, for whom the others' shares leave room.
bool own_user(const std::string& addr) {
    return addr == "127.0.0.1" || addr == "::1" || addr == "::ffff:127.0.0.1";
}

// What is held of one kind (connections, streams) by address, within a Share.
class Shares {
public:
    Shares(Share share, std::string what) : share_(share), what_(std::move(what)) {}
    // Takes one for addr, or tells why not.
    std::optional<std::string> take(const std::string& addr) {
        std::lock_guard lock(m_);
        if (held_[addr] >= share_.per_address)
            return "too many " + what_ + " from " + addr + " (" + std::to_string(share_.per_address) + " at once)";
        if (!own_user(addr) && others_ >= share_.others)
            return "too many " + what_ + " from other addresses (" + std::to_string(share_.others) + " at once)";
        ++held_[addr];
        if (!own_user(addr)) ++others_;
        return std::nullopt;
    }
    void give_back(const std::string& addr) {
        std::lock_guard lock(m_);
        if (--held_[addr] == 0) held_.erase(addr);
        if (!own_user(addr)) --others_;
    }

private:
    Share share_;
    std::string what_;
    std::mutex m_;
    std::map<std::string, int> held_;
    int others_ = 0;
};

// httplib's server with its connections served here: reads under a deadline,
// and connections within their shares.
class GuardedServer final : public httplib::Server {
    bool process_and_close_socket(socket_t fd) override {
        sockaddr_storage peer{};
        socklen_t len = sizeof peer;
        int port = 0;
        const std::string addr =
            ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) == 0 ? address_of(peer, port) : "?";
        const auto refused = shares_.take(addr);
        bool ok = false;
        t_close_after = false;  // of this connection, not of the last one the worker served
        if (refused) {
            const std::string why = *refused + "\n";
            const std::string answer =
                "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain\r\n"
                "Connection: close\r\nContent-Length: " +
                std::to_string(why.size()) + "\r\n\r\n" + why;
            // The request is read before the answer, and the client's close
            // awaited after it: a socket closed while the client still sends
            // is reset, and the reset can overtake the 503 (Node.js 18's fetch
            // then reports only the reset).
            read_and_drop(fd, REFUSE_WAIT_MS, 2 * REFUSE_WAIT_MS);
            if (wait_for(fd, POLLOUT, IO_TIMEOUT_MS)) ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
            ::shutdown(fd, SHUT_WR);
            read_and_drop(fd, REFUSE_WAIT_MS, REFUSE_WAIT_MS);
        } else {
            for (int count = KEEP_ALIVE_REQUESTS; count > 0 && is_running(); --count) {
                if (!wait_for(fd, POLLIN, KEEP_ALIVE_S * 1000)) break;
                DeadlineStream stream(fd, Clock::now() + REQUEST_IN);
                bool closed = false;
                t_close_after = false;
                ok = process_request(stream, count == 1, closed, nullptr);
                if (!ok || closed || t_close_after) break;
            }
            shares_.give_back(addr);
        }
        if (t_close_after) linger(fd);
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
        return ok;
    }

    // Reads and drops what the client sends: its first bytes within wait_ms,
    // then until it pauses or closes; total_ms at most.
    static void read_and_drop(socket_t fd, int wait_ms, int total_ms) {
        const auto until = Clock::now() + std::chrono::milliseconds(total_ms);
        char sink[4096];
        for (long long timeout = wait_ms;; timeout = REFUSE_PAUSE_MS) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
            if (left <= 0 || !wait_for(fd, POLLIN, static_cast<int>(std::min<long long>(timeout, left))) ||
                ::recv(fd, sink, sizeof sink, 0) <= 0) {
                return;
            }
        }
    }

    Shares shares_{CONNECTIONS, "connections"};
};

// ---- the server's own folder ------------------------------------------------------

// Uploaded scenarios and their outputs, and the glass PNG on its way: in a
// folder only this user can enter (mkdtemp makes it 0700), removed when the
// server stops.
class OwnFolder {
public:
    OwnFolder() {
        std::string name = (std::filesystem::temp_directory_path() / "amp_sim_web_XXXXXX").string();
        if (::mkdtemp(name.data())) path_ = name;
    }
    ~OwnFolder() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    OwnFolder(const OwnFolder&) = delete;
    OwnFolder& operator=(const OwnFolder&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// ---- requests ---------------------------------------------------------------------

void send(httplib::Response& res, const Reply& r) {
    res.status = r.status;
    res.set_content(r.body, r.type.c_str());
}

void fail(httplib::Response& res, int status, const std::string& why) {
    send(res, Reply{status, why + "\n", "text/plain"});
}

// A refusal after which the connection closes (its body, if any, unread).
void fail_and_close(httplib::Response& res, int status, const std::string& why) {
    t_close_after = true;
    res.set_header("Connection", "close");
    fail(res, status, why);
}

// What a client sent, cut short and on one line, for a message.
std::string as_told(std::string_view text) {
    // Appended, not "'" + ...: GCC 12 at -O3 sees an overlap in that (-Wrestrict).
    std::string out(1, '\'');
    out += one_line(text, REASON_ECHO);
    out += '\'';
    return out;
}

const std::string BODY_OVER = "request body over " + std::to_string(MAX_BODY) + " bytes";

// The engine answers a request before it publishes the snapshot that shows
// it (after the step that follows): on a busy machine a client that acted and
// then read the state or the glass saw the board before its own request. So
// a request is answered once a snapshot taken after it is out; the engine
// publishes at least every quarter second, running or paused.
constexpr auto SHOWN_WITHIN = std::chrono::seconds(1);

Reply call_and_show(Hub& hub, Action action) {
    // The snapshot last out when the action ran; set only if it ran.
    auto before = std::make_shared<std::optional<uint64_t>>();
    Reply reply = hub.call([&hub, before, action = std::move(action)](PanelBoard& board) {
        Reply r = action(board);
        *before = hub.latest().seq;
        return r;
    });
    if (*before) hub.newer(**before, SHOWN_WITHIN);
    return reply;
}

// ---- who may ask --------------------------------------------------------------------

bool same_text(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// The host a Host header names, without its port; empty when malformed.
std::string host_of(std::string_view header) {
    std::string_view host = header;
    std::string_view port;
    if (header.starts_with('[')) {
        const auto end = header.find(']');
        if (end == std::string_view::npos) return {};
        host = header.substr(1, end - 1);
        port = header.substr(end + 1);
        if (!port.empty() && !port.starts_with(':')) return {};
    } else if (const auto colon = header.find(':'); colon != std::string_view::npos) {
        host = header.substr(0, colon);
        port = header.substr(colon);
    }
    if (!port.empty()) {
        port.remove_prefix(1);
        if (port.empty() || port.size() > 5 ||
            !std::all_of(port.begin(), port.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
            return {};
    }
    return std::string(host);
}

// A name no resolver is asked about: an IPv4 or IPv6 address as written
// (inet_pton takes only the full dotted form), or localhost.
bool literal_host(const std::string& host, bool bracketed) {
    unsigned char addr[sizeof(in6_addr)];
    if (bracketed) return ::inet_pton(AF_INET6, host.c_str(), addr) == 1;
    return ::inet_pton(AF_INET, host.c_str(), addr) == 1 || same_text(host, "localhost");
}

// Why this request is refused before any handler runs, or nothing. A page of
// another site can make a browser send requests here, and a name it controls
// can be made to resolve here (DNS rebinding); so the Host a request names
// must be one no resolver decides, or a name the user allowed; a request that
// changes the board must be JSON, which a page of another origin can send
// only after a preflight that is never granted; and an Origin, when the
// browser tells one, must be this server's own.
std::optional<std::pair<int, std::string>> refusal(const httplib::Request& req,
                                                   const std::vector<std::string>& allowed_hosts) {
    if (req.get_header_value_count("Host") != 1) return std::pair{403, std::string("a request names one Host")};
    const std::string header = req.get_header_value("Host");
    const std::string host = host_of(header);
    const bool allowed = !host.empty() && (literal_host(host, header.starts_with('[')) ||
                                           std::any_of(allowed_hosts.begin(), allowed_hosts.end(),
                                                       [&](const std::string& a) { return same_text(a, host); }));
    if (!allowed)
        return std::pair{403, "Host " + as_told(header) +
                                  " is not this server's: an address, localhost or a name given with --allow-host"};
    if (req.has_header("Origin") && !same_text(req.get_header_value("Origin"), "http://" + header))
        return std::pair{
            403, "Origin " + as_told(req.get_header_value("Origin")) + " is not this server's (http://" + header + ")"};
    const bool changes = req.method != "GET" && req.method != "HEAD";
    if (changes) {
        const std::string type = req.get_header_value("Content-Type");
        std::string_view media(type);
        media = media.substr(0, media.find(';'));
        while (media.ends_with(' ')) media.remove_suffix(1);
        if (!same_text(media, "application/json"))
            return std::pair{403, std::string("a request that changes the board is sent as Content-Type: "
                                              "application/json")};
    }
    // The body's length as the head tells it, before any of it is read.
    if (req.get_header_value_count("Content-Length") > 1 ||
        (req.has_header("Content-Length") && req.has_header("Transfer-Encoding")))
        return std::pair{400, std::string("a body's length is told once: one Content-Length or chunked")};
    if (req.has_header("Content-Length")) {
        const std::string n = req.get_header_value("Content-Length");
        if (n.empty() || n.size() > 20 ||
            !std::all_of(n.begin(), n.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
            return std::pair{400, "Content-Length " + as_told(n) + " is not a number of bytes"};
        if (n.size() > 6 || std::stoul(n) > MAX_BODY) return std::pair{413, BODY_OVER};
    }
    if (req.has_header("Transfer-Encoding") && !same_text(req.get_header_value("Transfer-Encoding"), "chunked"))
        return std::pair{400,
                         "Transfer-Encoding " + as_told(req.get_header_value("Transfer-Encoding")) + " is not chunked"};
    return std::nullopt;
}

void routes(httplib::Server& svr, Hub& hub, const json& config, const std::string& folder,
            const std::vector<std::string>& allowed_hosts, Shares& streams) {
    for (const WebAsset& a : web_assets()) {
        // Routes are patterns: the dot of a file name is taken literally.
        const std::string_view path = a.path == std::string_view("/index.html") ? "/" : a.path;
        std::string route;
        for (const char c : path) {
            if (c == '.') route += '\\';
            route += c;
        }
        svr.Get(route, [&a](const httplib::Request&, httplib::Response& res) {
            res.set_header("Cache-Control", "no-cache");
            res.set_content(reinterpret_cast<const char*>(a.data), a.size, a.type);
        });
    }
    svr.Get("/api/config", [config](const httplib::Request&, httplib::Response& res) {
        res.set_content(config.dump(), "application/json");
    });
    svr.Get("/api/state", [&hub](const httplib::Request&, httplib::Response& res) {
        res.set_content(to_json(hub.latest(), 0).dump(), "application/json");
    });
    svr.Get("/glass.txt", [&hub](const httplib::Request&, httplib::Response& res) {
        const Snapshot s = hub.latest();
        res.set_header("X-Virtual-Time-Ms", std::to_string(s.time / CYCLES_PER_MS));
        res.set_content(s.glass, "text/plain");
    });
    svr.Get("/glass.png", [&hub, folder](const httplib::Request&, httplib::Response& res) {
        std::string error;
        const auto png = glass_png(hub.latest(), folder, error);
        if (!png) return fail(res, 500, "cannot draw the glass: " + error);
        res.set_header("Content-Disposition", "inline; filename=\"glass.png\"");
        res.set_content(*png, "image/png");
    });
    for (const char* path : {"/api/scenario", "/api/lines"}) {
        svr.Get(path, [&hub](const httplib::Request& req, httplib::Response& res) {
            std::string target = req.path;
            if (req.has_param("raw")) target += "?raw=" + req.get_param_value("raw");
            auto parsed = parse_get(target);
            if (auto* no = std::get_if<Refusal>(&parsed)) return fail(res, no->status, no->why);
            send(res, hub.call(std::move(std::get<Action>(parsed))));
            if (res.status == 200 && req.path == "/api/scenario")
                res.set_header("Content-Disposition", "attachment; filename=\"amp_sim_web.scn\"");
        });
    }

    svr.Get("/events", [&hub, &streams](const httplib::Request& req, httplib::Response& res) {
        if (const auto why = streams.take(req.remote_addr)) return fail(res, 503, *why + "; close a tab");
        struct Cursor {
            uint64_t seq = 0;
            uint64_t boot = 0;
            uint64_t log_id = 0;  // of this boot: a board powered up again counts its log from 1
        };
        auto cursor = std::make_shared<Cursor>();
        res.set_header("Cache-Control", "no-cache");
        res.set_chunked_content_provider(
            "text/event-stream",
            [&hub, cursor](std::size_t, httplib::DataSink& sink) {
                const auto s = hub.newer(cursor->seq, STREAM_PING);
                if (hub.stopping()) return false;
                std::string msg = ": ping\n\n";
                if (s) {
                    if (s->boot != cursor->boot) cursor->log_id = 0;
                    cursor->boot = s->boot;
                    msg = "data: " + to_json(*s, cursor->log_id).dump() + "\n\n";
                    cursor->seq = s->seq;
                    if (!s->log.empty()) cursor->log_id = s->log.back().first;
                }
                return sink.write(msg.data(), msg.size());
            },
            [&streams, addr = req.remote_addr](bool) { streams.give_back(addr); });
    });

    // The body read here, so a chunked one counts against the same limit
    // and is cut at it.
    for (const Request& r : requests()) {
        svr.Post(r.path, [&hub, path = r.path](const httplib::Request&, httplib::Response& res,
                                               const httplib::ContentReader& content) {
            std::string body;
            bool over = false;
            const bool read = content([&](const char* data, std::size_t n) {
                over = body.size() + n > MAX_BODY;
                if (!over) body.append(data, n);
                return !over;
            });
            if (over) return fail_and_close(res, 413, BODY_OVER);
            if (!read) return fail_and_close(res, 400, "the body did not arrive whole");
            auto parsed = parse_request(path, body);
            if (auto* no = std::get_if<Refusal>(&parsed)) return fail(res, no->status, no->why);
            send(res, call_and_show(hub, std::move(std::get<Action>(parsed))));
        });
    }

    // Before any handler and before any of the body is read.
    svr.set_pre_routing_handler([&allowed_hosts](const httplib::Request& req, httplib::Response& res) {
        if (const auto no = refusal(req, allowed_hosts)) {
            fail_and_close(res, no->first, no->second);
            return httplib::Server::HandlerResponse::Handled;
        }
        // A body only where a request takes one: elsewhere it would be read whole.
        const bool takes_body =
            req.method == "POST" &&
            std::any_of(requests().begin(), requests().end(), [&](const Request& r) { return req.path == r.path; });
        if (!takes_body && (req.has_header("Transfer-Encoding") ||
                            (req.has_header("Content-Length") && req.get_header_value("Content-Length") != "0"))) {
            fail_and_close(res, 404, "no " + req.method + " " + as_told(req.path) + " here");
            return httplib::Server::HandlerResponse::Handled;
        }
        // A single byte range at most: many ranges of a small file make a huge answer.
        if (req.ranges.size() <= 1) return httplib::Server::HandlerResponse::Unhandled;
        // httplib hands its own request over as const; without the ranges the
        // refusal goes out whole instead of cut into them.
        const_cast<httplib::Request&>(req).ranges.clear();
        fail(res, 416, "one byte range at most");
        return httplib::Server::HandlerResponse::Handled;
    });

    // httplib's own refusals, told by what was wrong.
    svr.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request& req, httplib::Response& res) {
        if (!res.body.empty()) return httplib::Server::HandlerResponse::Handled;
        switch (res.status) {
            case 404:
                fail(res, 404, "no " + req.method + " " + as_told(req.path) + " here");
                break;
            case 413:
                fail_and_close(res, 413, BODY_OVER);
                break;
            case 414:
                fail_and_close(
                    res, 414,
                    "the request line is over " + std::to_string(CPPHTTPLIB_REQUEST_URI_MAX_LENGTH) + " bytes");
                break;
            case 416:
                fail(res, 416,
                     "Range " + as_told(req.get_header_value("Range")) + " is not one byte range of " +
                         as_told(req.path));
                break;
            case 400:
                fail_and_close(res, 400,
                               "malformed request head (a line over " + std::to_string(CPPHTTPLIB_HEADER_MAX_LENGTH) +
                                   " bytes, a bad header or Range)");
                break;
            default:
                fail_and_close(res, res.status, "refused (HTTP " + std::to_string(res.status) + ")");
        }
        return httplib::Server::HandlerResponse::Handled;
    }));
}

// A scenario file to power the board up on: one kept in the server's own
// folder came by upload, without its folder. Nothing, with the reasons told,
// when it does not read.
std::optional<Scenario> load_scenario(const std::string& file, const std::string& folder) {
    std::string text;
    std::string err;
    if (!read_file(file, text, err)) {
        std::cerr << "amp_sim web: " << err << "\n";
        return std::nullopt;
    }
    const bool uploaded = std::filesystem::path(file).parent_path() == folder;
    std::vector<std::string> errors;
    Scenario scenario = panel_scenario(file, text, folder, uploaded, errors);
    for (const auto& e : errors) std::cerr << e << "\n";
    if (!errors.empty()) return std::nullopt;
    return scenario;
}

}  // namespace

int web(Board& engine, const WebOptions& o) {
    const OwnFolder folder;
    if (folder.path().empty()) {
        std::cerr << "amp_sim web: cannot make a private folder in " << std::filesystem::temp_directory_path().string()
                  << ": " << std::strerror(errno) << "\n";
        return 2;
    }
    GuardedServer svr;
    svr.new_task_queue = [] { return new httplib::ThreadPool(WORKERS); };
    svr.set_payload_max_length(MAX_BODY);
    svr.set_keep_alive_timeout(KEEP_ALIVE_S);
    Hub hub;
    Shares streams(STREAMS, "live streams");
    // The server's own bounds too, for the page and for the documents' check.
    json config = config_json(engine);
    const auto share = [](const Share& sh) { return json{{"per_address", sh.per_address}, {"others", sh.others}}; };
    config["server"] = {{"body_bytes", MAX_BODY},
                        {"connections", share(CONNECTIONS)},
                        {"streams", share(STREAMS)},
                        {"request_in_s", std::chrono::duration_cast<std::chrono::seconds>(REQUEST_IN).count()},
                        {"keep_alive_s", KEEP_ALIVE_S},
                        {"engine_answer_s", std::chrono::duration_cast<std::chrono::seconds>(ENGINE_ANSWER).count()}};
    routes(svr, hub, config, folder.path(), o.allowed_hosts, streams);

    // Debian's httplib is a compiled library that listens with a queue of 5: a
    // burst of connections beyond it waits for TCP's retries (1, 3, 7 s), so
    // a share would see them late and answer none at once. The listening
    // socket's queue is made longer once bound (listen again on it).
    socket_t listening = -1;
    svr.set_socket_options([&listening](socket_t fd) {
        httplib::default_socket_options(fd);
        listening = fd;
    });
    const int port = o.port == 0 ? svr.bind_to_any_port(o.bind) : (svr.bind_to_port(o.bind, o.port) ? o.port : -1);
    if (port > 0 && ::listen(listening, LISTEN_QUEUE) != 0) {
        std::cerr << "amp_sim web: cannot listen on " << o.bind << ": " << std::strerror(errno) << "\n";
        return 2;
    }
    if (port <= 0) {
        std::cerr << "amp_sim web: cannot listen on " << o.bind << " port " << o.port << "\n";
        return 2;
    }
    // A tab closed mid-write must not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGINT, on_stop_signal);
    std::signal(SIGTERM, on_stop_signal);

    std::optional<Scenario> scenario;
    if (!o.scenario.empty() && !(scenario = load_scenario(o.scenario, folder.path()))) return 2;
    std::optional<PanelBoard> board;
    board.emplace(engine, folder.path(), std::nullopt, std::move(scenario));
    // httplib ends its accept loop, closing the socket, on any failed
    // accept() but one for want of descriptors, and Linux fails accept() for
    // a connection that went wrong in the queue (reset, a network error
    // pending on it): the server then answered nothing more, and said
    // nothing. Not asked to stop, it binds the same port again and goes on.
    bool deaf = false;
    std::thread server([&] {
        while (!svr.listen_after_bind() && !hub.stopping()) {
            const int why = errno;
            std::cerr << "amp_sim web: accepting a connection failed (" << std::strerror(why)
                      << "); listening again on port " << port << std::endl;
            if (!svr.bind_to_port(o.bind, port) || ::listen(listening, LISTEN_QUEUE) != 0) {
                std::cerr << "amp_sim web: cannot listen again on " << o.bind << " port " << port << ": "
                          << std::strerror(errno) << "; stopping" << std::endl;
                deaf = true;
                g_stop = 1;
                break;
            }
        }
    });
    const std::string host = o.bind.find(':') != std::string::npos ? "[" + o.bind + "]" : o.bind;
    std::cout << "amp_sim web: the " << engine.name() << " at http://" << host << ":" << port << "/  (Ctrl-C stops)"
              << std::endl;
    // A power cycle happens in place: the server, its connections and every
    // tab's stream stay; requests meanwhile wait in the hub for the new board.
    while (const auto cycle = run_board(*board, hub, [] { return g_stop != 0; })) {
        engine.power_cycle();
        // The inputs as set, or a scenario opened (which sets its own).
        std::optional<PanelInputs> start;
        std::optional<Scenario> onto;
        if (cycle->scenario.empty()) {
            start = cycle;
        } else {
            onto = load_scenario(cycle->scenario, folder.path());
        }
        board.reset();
        board.emplace(engine, folder.path(), start, std::move(onto));
        std::cout << "amp_sim web: power cycle" << std::endl;
    }
    hub.stop();
    svr.stop();
    server.join();
    std::cout << "amp_sim web: stopped" << std::endl;
    return deaf ? 1 : 0;
}

}  // namespace amp_sim
