/*
 * Serves the site over HTTP from one thread that runs the io_context. Accepting, reading,
 * answering and closing happen in handlers on that thread, so sessions and their list need no
 * lock, but other connections wait while a request is being answered. A Session reads a request,
 * passes it to the site, writes the response, then reads again or closes. It lives through the
 * shared pointer held by its pending handler; the server's list has only weak pointers, used to
 * close sessions. The order of calls is Open, Start, Stop.
 */
#include "web_server.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <chrono>
#include <list>
#include <optional>
#include <thread>

namespace web {

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

constexpr std::uint32_t HEADER_LIMIT = 16 * 1024;
constexpr std::uint64_t BODY_LIMIT = 1024 * 1024;
constexpr std::size_t MAX_CONNECTIONS = 256;
constexpr auto REQUEST_TIME = std::chrono::seconds(10);
// After a refusal the rest of what the client sends is read and dropped for a while, so that
// closing does not reset the connection before the client has read the answer.
constexpr auto DRAIN_TIME = std::chrono::seconds(2);
// A second bound beside the time: 2 MiB, twice the largest body accepted.
constexpr std::size_t DRAIN_LIMIT = 2 * BODY_LIMIT;

// Declared ahead because State lists sessions, while Session's code needs the whole of State.
class Session;

}  // namespace

struct WebServer::State {
    // Declared first so that it is destroyed last, after the acceptor that uses it. The 1 tells
    // Asio that a single thread runs it.
    net::io_context io{1};
    tcp::acceptor acceptor{io};
    std::unique_ptr<WebSite> site;
    InstrumentGate gate;
    std::thread thread;
    std::list<std::weak_ptr<Session>> sessions;  // oldest first

    void Accept();
    void MakeRoom();
};

namespace {

std::string Header(const http::request<http::string_body>& request, http::field field)
{
    const auto found = request.find(field);
    return found == request.end() ? std::string() : std::string(found->value());
}

class Session : public std::enable_shared_from_this<Session> {
public:
    Session(tcp::socket socket, WebServer::State& server) : stream_(std::move(socket)), server_(server) {}

    // Starts the wait for one request. A Beast parser serves a single message, so each round makes
    // a new one; buffer_ is kept, since it may already hold the start of the next request.
    void Read()
    {
        // Stays set until OnRead, so a connection whose request has only partly arrived also
        // counts as waiting.
        waiting_ = true;
        parser_.emplace();
        parser_->header_limit(HEADER_LIMIT);
        parser_->body_limit(BODY_LIMIT);
        stream_.expires_after(REQUEST_TIME);
        http::async_read(stream_, buffer_, *parser_,
                         [self = shared_from_this()](beast::error_code error, std::size_t) { self->OnRead(error); });
    }

    // Closed to make room while it waits for a request.
    bool Waiting() const { return waiting_; }
    // Closing ends a pending operation with an error. Its handler then runs without starting
    // another, and the session is freed with the last shared pointer.
    void Close()
    {
        beast::error_code ignored;
        stream_.socket().close(ignored);
    }

private:
    void OnRead(beast::error_code error)
    {
        waiting_ = false;
        // The two limits are tested first because their errors share the category tested below and
        // would otherwise be answered with 400.
        if (error == http::error::header_limit)
            return Refuse(431);
        if (error == http::error::body_limit)
            return Refuse(413);
        // Beast's HTTP errors have one category, so comparing with that of bad_target catches
        // every parse error. end_of_stream and partial_message belong to it too, but they mean the
        // client stopped sending, so the connection is just closed.
        if (error && error.category() == http::make_error_code(http::error::bad_target).category() &&
            error != http::error::end_of_stream && error != http::error::partial_message)
            return Refuse(400);
        if (error)
            return Close();

        // Refers into parser_, so it must not be used once Read has replaced the parser.
        const http::request<http::string_body>& message = parser_->get();
        WebRequest request;
        request.method = std::string(message.method_string());
        request.target = std::string(message.target());
        request.host = Header(message, http::field::host);
        request.hasOrigin = message.find(http::field::origin) != message.end();
        request.origin = Header(message, http::field::origin);
        request.acceptLanguage = Header(message, http::field::accept_language);
        request.contentType = Header(message, http::field::content_type);
        request.body = message.body();
        WebResponse answer = server_.site->Answer(request, server_.gate);
        const bool head = message.method() == http::verb::head;
        // A response of 400 or above ends the connection, whatever the client asked for.
        const bool keep = message.keep_alive() && answer.status < 400;
        Send(std::move(answer), message.version(), keep, head);
    }

    // Used when no whole request was parsed, so the version is fixed: 11 is Beast's form of
    // HTTP/1.1. Unread input may remain, hence the drain.
    void Refuse(int status) { Send(Refusal(status), 11, false, false, true); }

    void Send(WebResponse answer, unsigned version, bool keep, bool head, bool drain = false)
    {
        // A member and not a local, because async_write uses it until its handler runs.
        response_ = {};
        response_.version(version);
        response_.result(static_cast<unsigned>(answer.status));
        response_.set(http::field::content_type, answer.contentType);
        response_.set("X-Content-Type-Options", "nosniff");
        response_.set("X-Frame-Options", "DENY");
        response_.set("Content-Security-Policy", "default-src 'self'; frame-ancestors 'none'");
        // set replaces a field of the same name, so the site's headers win over the ones above.
        for (const auto& [name, value] : answer.headers)
            response_.set(name, value);
        response_.body() = std::move(answer.body);
        response_.keep_alive(keep);
        // Takes Content-Length from the body, so it has to run after the body is set and before a
        // HEAD response loses it.
        response_.prepare_payload();
        if (head)
            response_.body().clear();  // Content-Length stays that of the body a GET gets
        stream_.expires_after(REQUEST_TIME);
        http::async_write(stream_, response_, [self = shared_from_this(), keep, drain](beast::error_code error, std::size_t) {
            if (!error && keep)
                return self->Read();
            beast::error_code ignored;
            // Tells the client that the answer is complete, while the receiving side stays open
            // for Drain.
            self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
            if (!error && drain)
                return self->Drain();
            self->Close();
        });
    }

    void Drain()
    {
        // The timer is set on the first call only, so the whole drain gets 2 s, not each read.
        if (drained_ == 0)
            stream_.expires_after(DRAIN_TIME);
        stream_.async_read_some(net::buffer(scrap_), [self = shared_from_this()](beast::error_code error, std::size_t n) {
            self->drained_ += n;
            if (error || self->drained_ > DRAIN_LIMIT)
                return self->Close();
            self->Drain();
        });
    }

    beast::tcp_stream stream_;
    WebServer::State& server_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    http::response<http::string_body> response_;
    bool waiting_ = false;
    std::size_t drained_ = 0;
    char scrap_[4096];
};

}  // namespace

// Expired entries go first, so that only living sessions count towards the limit. New sessions are
// added at the end, so the one closed is the earliest accepted among those waiting. When all are
// busy with an answer, none is closed and the new connection is still taken.
void WebServer::State::MakeRoom()
{
    sessions.remove_if([](const std::weak_ptr<Session>& session) { return session.expired(); });
    if (sessions.size() < MAX_CONNECTIONS)
        return;
    for (auto it = sessions.begin(); it != sessions.end(); ++it) {
        if (const auto session = it->lock(); session && session->Waiting()) {
            session->Close();
            sessions.erase(it);
            return;
        }
    }
}

void WebServer::State::Accept()
{
    acceptor.async_accept([this](beast::error_code error, tcp::socket socket) {
        // Stop closes the acceptor, which ends the chain of accepts here. After other errors
        // accepting goes on.
        if (error == net::error::operation_aborted)
            return;
        if (!error) {
            MakeRoom();
            beast::error_code ignored;
            socket.set_option(tcp::no_delay(true), ignored);
            auto session = std::make_shared<Session>(std::move(socket), *this);
            // The list's pointer is weak: Read has to start before the local pointer goes, or the
            // session would be freed at once.
            sessions.push_back(session);
            session->Read();
        }
        Accept();
    });
}

WebServer::WebServer() : state_(std::make_unique<State>()) {}

WebServer::~WebServer()
{
    Stop();
}

bool WebServer::Open(const std::string& address, uint16_t port, std::string& error)
{
    State& s = *state_;
    beast::error_code code;
    const net::ip::address ip = net::ip::make_address_v4(address, code);
    if (code) {
        error = "not an IPv4 address: " + address;
        return false;
    }
    const tcp::endpoint endpoint(ip, port);
    s.acceptor.open(endpoint.protocol(), code);
    if (!code) {
        // No other program may take the same port beside us.
        using exclusive = net::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>;
        s.acceptor.set_option(exclusive(true), code);
        s.acceptor.bind(endpoint, code);
        // Windows reports access_denied, not address_in_use, when another socket holds the port
        // exclusively.
        if (code == net::error::address_in_use || code == net::error::access_denied) {
            error = "port " + std::to_string(port) + " on " + address + " is in use";
            s.acceptor.close(code);
            return false;
        }
    }
    if (!code)
        s.acceptor.listen(net::socket_base::max_listen_connections, code);
    if (code) {
        // The message is built before close, which overwrites code.
        error = "cannot listen on " + address + ":" + std::to_string(port) + ": " + code.message();
        s.acceptor.close(code);
        return false;
    }
    return true;
}

// Gives the port really bound, so after Open with port 0 it is the one the system picked; 0 when
// nothing is open.
uint16_t WebServer::Port() const
{
    beast::error_code code;
    const tcp::endpoint local = state_->acceptor.local_endpoint(code);
    return code ? 0 : local.port();
}

bool WebServer::Start(std::unique_ptr<WebSite> site, InstrumentGate gate)
{
    State& s = *state_;
    s.site = std::move(site);
    s.gate = std::move(gate);
    // The first accept has to be pending before the thread starts, since run() returns at once
    // when it has no work.
    s.Accept();
    try {
        s.thread = std::thread([&s] { s.io.run(); });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

// Does nothing when the thread never started or was already joined, so the destructor may call it
// again. It must not be called from the server's own thread, for instance from inside the gate,
// because a thread cannot join itself.
void WebServer::Stop()
{
    State& s = *state_;
    if (!s.thread.joinable())
        return;
    // The sockets and the list belong to the server's thread, so they are closed there, not on the
    // caller's.
    net::post(s.io, [&s] {
        beast::error_code ignored;
        s.acceptor.close(ignored);
        for (const std::weak_ptr<Session>& weak : s.sessions)
            if (const auto session = weak.lock())
                session->Close();
        s.sessions.clear();
        s.io.stop();
    });
    s.thread.join();
}

}  // namespace web
