// Front panel in the browser. cpp-httplib serves the page (embedded at build
// time), a live stream of the board (Server-Sent Events) and the panel's
// requests. The engine is single-threaded: it runs on the calling thread at
// wall-clock pace (hub.h); request handlers only queue commands for it and
// read the snapshot it publishes after every step.
#include <httplib.h>

#include <cctype>
#include <csignal>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <variant>

#include "commands.h"
#include "hub.h"
#include "panel.h"
#include "web_assets.h"

namespace amp_sim {

namespace {

constexpr std::size_t MAX_BODY = 4096;     // every request the page sends fits in a few dozen bytes
constexpr int MAX_STREAMS = 32;            // live streams (tabs) at once
constexpr int WORKERS = MAX_STREAMS + 16;  // every stream holds a worker; the rest serve requests
constexpr auto STREAM_PING = std::chrono::seconds(2);  // finds closed tabs

volatile std::sig_atomic_t g_stop = 0;
extern "C" void on_stop_signal(int) {
    g_stop = 1;
}

// ---- requests ---------------------------------------------------------------------

void send(httplib::Response& res, const Reply& r) {
    res.status = r.status;
    res.set_content(r.body, r.type.c_str());
}

void fail(httplib::Response& res, int status, const std::string& why) {
    send(res, Reply{status, why + "\n", "text/plain"});
}

void routes(httplib::Server& svr, Hub& hub, const json& config) {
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
    svr.Get("/glass.png", [&hub](const httplib::Request&, httplib::Response& res) {
        std::string error;
        const auto png = glass_png(hub.latest(), error);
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

    svr.Get("/events", [&hub](const httplib::Request&, httplib::Response& res) {
        if (++hub.streams > MAX_STREAMS) {
            --hub.streams;
            return fail(res, 503, "too many live streams open; close a tab");
        }
        struct Cursor {
            uint64_t seq = 0;
            uint64_t log_id = 0;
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
                    msg = "data: " + to_json(*s, cursor->log_id).dump() + "\n\n";
                    cursor->seq = s->seq;
                    if (!s->log.empty()) cursor->log_id = s->log.back().first;
                }
                return sink.write(msg.data(), msg.size());
            },
            [&hub](bool) { --hub.streams; });
    });

    for (const Request& r : requests()) {
        svr.Post(r.path, [&hub, path = r.path](const httplib::Request& req, httplib::Response& res) {
            auto parsed = parse_request(path, req.body);
            if (auto* no = std::get_if<Refusal>(&parsed)) return fail(res, no->status, no->why);
            send(res, hub.call(std::move(std::get<Action>(parsed))));
        });
    }

    svr.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request& req, httplib::Response& res) {
        if (res.body.empty()) {
            // The path as asked, cut short and on one line whatever it holds.
            std::string path;
            for (char c : req.path.substr(0, 80)) path += std::isprint(static_cast<unsigned char>(c)) ? c : '?';
            std::string why = "no " + req.method + " " + path + " here";
            if (res.status == 413) why = "request body over " + std::to_string(MAX_BODY) + " bytes";
            fail(res, res.status, why);
        }
        return httplib::Server::HandlerResponse::Handled;
    }));
}

}  // namespace

int web(Board& engine, const WebOptions& o) {
    httplib::Server svr;
    svr.new_task_queue = [] { return new httplib::ThreadPool(WORKERS); };
    svr.set_payload_max_length(MAX_BODY);
    svr.set_keep_alive_timeout(2);
    Hub hub;
    routes(svr, hub, config_json(engine));

    const int port = o.port == 0 ? svr.bind_to_any_port(o.bind) : (svr.bind_to_port(o.bind, o.port) ? o.port : -1);
    if (port <= 0) {
        std::cerr << "amp_sim web: cannot listen on " << o.bind << " port " << o.port << "\n";
        return 2;
    }
    // A tab closed mid-write must not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGINT, on_stop_signal);
    std::signal(SIGTERM, on_stop_signal);

    PanelBoard board(engine);
    std::thread server([&svr] { svr.listen_after_bind(); });
    const std::string host = o.bind.find(':') != std::string::npos ? "[" + o.bind + "]" : o.bind;
    std::cout << "amp_sim web: the " << engine.name() << " at http://" << host << ":" << port << "/  (Ctrl-C stops)"
              << std::endl;
    run_board(board, hub, [] { return g_stop != 0; });
    hub.stop();
    svr.stop();
    server.join();
    std::cout << "amp_sim web: stopped" << std::endl;
    return 0;
}

}  // namespace amp_sim
