/*
 * Exchanges one line of JSON for another over a connected socket. The constructor connects,
 * request() sends a line and takes the reply through readLine(), call() adds the operation name,
 * and require() turns a refusal into an exception. The named operations only build arguments and
 * pick out results. Replies carry nothing that is checked against the request, so order alone
 * pairs them and calls on one object must not overlap.
 */
#include "MoxsimControl.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace {
// Bounds each wait for data, not the whole reply: a chunk that arrives without a newline starts a
// fresh wait.
constexpr int kReplyTimeoutMs = 20000;

std::runtime_error failure(const std::string& what)
{
    return std::runtime_error("moxsim control: " + what);
}
}

std::string MoxsimControl::defaultPath()
{
    // A variable that is set but empty counts as unset.
    const char* env = std::getenv("MOXSIM_CONTROL");
    return (env && *env) ? env : "/var/run/moxsim/control.sock";
}

MoxsimControl::MoxsimControl() : MoxsimControl(defaultPath()) {}

MoxsimControl::MoxsimControl(const std::string& path)
{
    sockaddr_un addr{};
    // Equality is refused too, because the copy below includes the terminating NUL and must fit in
    // sun_path.
    if (path.size() >= sizeof(addr.sun_path))
        throw failure("path too long: " + path);
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0)
        throw failure(std::string("socket: ") + std::strerror(errno));
    if (::connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        // Saved first, since close() may change errno. The socket is closed here because the
        // destructor does not run for an object whose constructor throws.
        int e = errno;
        ::close(m_fd);
        m_fd = -1;
        throw failure("connect " + path + ": " + std::strerror(e));
    }
}

MoxsimControl::~MoxsimControl()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

std::string MoxsimControl::readLine()
{
    // The buffer is searched before waiting, because one recv may bring more than a line. Whatever
    // follows the newline stays in m_buffer for the next call; polling first could time out on a
    // line already received.
    for (;;) {
        auto nl = m_buffer.find('\n');
        if (nl != std::string::npos) {
            std::string line = m_buffer.substr(0, nl);
            m_buffer.erase(0, nl + 1);
            return line;
        }
        pollfd p{m_fd, POLLIN, 0};
        int r = ::poll(&p, 1, kReplyTimeoutMs);
        if (r == 0)
            throw failure("no reply");
        if (r < 0) {
            if (errno == EINTR)
                continue;
            throw failure(std::string("poll: ") + std::strerror(errno));
        }
        char chunk[4096];
        ssize_t n = ::recv(m_fd, chunk, sizeof(chunk), 0);
        // Zero means the peer has closed the stream, so an unfinished line in the buffer can never
        // be completed.
        if (n == 0)
            throw failure("connection closed");
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw failure(std::string("recv: ") + std::strerror(errno));
        }
        m_buffer.append(chunk, static_cast<size_t>(n));
    }
}

Json::Value MoxsimControl::request(const Json::Value& request)
{
    Json::StreamWriterBuilder w;
    // Empty indentation keeps the document on one line. Newlines inside strings are escaped, so
    // the one appended below is the only raw newline and marks the end of the request.
    w["indentation"] = "";
    std::string line = Json::writeString(w, request) + "\n";
    size_t sent = 0;
    while (sent < line.size()) {
        // May accept only part of the line, hence the loop. MSG_NOSIGNAL makes a closed peer an
        // error that is thrown here instead of a SIGPIPE that would end the test program.
        ssize_t n = ::send(m_fd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw failure(std::string("send: ") + std::strerror(errno));
        }
        sent += static_cast<size_t>(n);
    }
    std::string reply = readLine();
    Json::CharReaderBuilder rb;
    std::unique_ptr<Json::CharReader> reader(rb.newCharReader());
    Json::Value out;
    std::string errs;
    // Valid JSON that is not an object is refused as well, since callers look up members by name.
    if (!reader->parse(reply.data(), reply.data() + reply.size(), &out, &errs) || !out.isObject())
        throw failure("bad reply: " + reply);
    return out;
}

Json::Value MoxsimControl::call(const std::string& op, Json::Value args)
{
    // Replaces any "op" already in args; args is a copy, so the caller's value is unchanged.
    args["op"] = op;
    return request(args);
}

Json::Value MoxsimControl::require(const std::string& op, Json::Value args)
{
    Json::Value r = call(op, std::move(args));
    // A reply without "ok" counts as a failure, and one without "error" is reported as "failed".
    if (!r.get("ok", false).asBool())
        throw failure(op + ": " + r.get("error", "failed").asString());
    return r;
}

void MoxsimControl::redfishPut(const std::string& path, const Json::Value& resource)
{
    Json::Value a(Json::objectValue);
    a["path"] = path;
    a["resource"] = resource;
    require("redfish_put", a);
}

void MoxsimControl::redfishScript(const std::string& method, const std::string& path, const Json::Value& replies)
{
    Json::Value a(Json::objectValue);
    a["method"] = method;
    a["path"] = path;
    a["replies"] = replies;
    require("redfish_script", a);
}

Json::Value MoxsimControl::redfishRequests(bool clear)
{
    Json::Value a(Json::objectValue);
    a["clear"] = clear;
    return require("redfish_requests", a)["requests"];
}

Json::Value MoxsimControl::replies(int n, int status, const std::string& text)
{
    // Created as an array so that n of 0 or less gives an empty list, not null.
    Json::Value list(Json::arrayValue);
    for (int i = 0; i < n; ++i) {
        Json::Value r(Json::objectValue);
        r["status"] = status;
        r["text"] = text;
        list.append(r);
    }
    return list;
}

bool MoxsimControl::ping()
{
    // Goes through call(), so a refusal gives false, while a transport failure still throws.
    return call("ping").get("pong", false).asBool();
}

void MoxsimControl::setKnob(const std::string& name, const Json::Value& value, int device)
{
    Json::Value a;
    a["name"] = name;
    a["value"] = value;
    // A negative device is left out of the request altogether, not sent as a number.
    if (device >= 0)
        a["device"] = device;
    require("knob", a);
}

void MoxsimControl::setDeviceState(int device, const std::string& state)
{
    Json::Value a;
    a["index"] = device;
    a["state"] = state;
    require("device", a);
}

void MoxsimControl::preset(const std::string& name)
{
    Json::Value a;
    a["name"] = name;
    require("preset", a);
}

Json::Value MoxsimControl::traffic(int device, bool clear)
{
    Json::Value a;
    if (device >= 0)
        a["device"] = device;
    a["clear"] = clear;
    return require("traffic", a)["events"];
}
