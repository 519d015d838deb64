#ifndef SCRIPTEDREDFISH_H
#define SCRIPTEDREDFISH_H

// The Redfish library's transport replaced by a script: every request the
// client sends is recorded and answered with the next scripted reply (HTTP
// text, or a transport failure code). When the script runs out a request gets
// the general failure. Transports made after a reset share the same script.
#include "CRedfishLib.h"
#include "redfish_Errors.h"
#include "redfish_LocalTransport.h"

#include <deque>
#include <strings.h>
#include <string>
#include <vector>

class ScriptedRedfish
{
public:
    struct Sent
    {
        std::string method;
        std::string path;
        std::vector<std::pair<std::string, std::string>> headers; // in order
        std::string body;
        std::string header(const std::string& name) const
        {
            for (const auto& h : headers)
                if (strcasecmp(h.first.c_str(), name.c_str()) == 0)
                    return h.second;
            return std::string();
        }
        bool has(const std::string& name) const
        {
            for (const auto& h : headers)
                if (strcasecmp(h.first.c_str(), name.c_str()) == 0)
                    return true;
            return false;
        }
    };

    ScriptedRedfish()
    {
        CRedfishLib::setTransportFactory([this](redfish::Client* client) {
            ++transports;
            return new Transport(client, this);
        });
    }
    ~ScriptedRedfish() { CRedfishLib::setTransportFactory(CRedfishLib::TransportFactory()); }
    ScriptedRedfish(const ScriptedRedfish&) = delete;
    ScriptedRedfish& operator=(const ScriptedRedfish&) = delete;

    // An HTTP reply with this status and body.
    void reply(int status, const std::string& body = std::string(), const std::string& extraHead = std::string())
    {
        std::string text = "HTTP/1.1 " + std::to_string(status) + " Scripted\r\n";
        text += extraHead;
        text += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
        text += body;
        m_script.push_back({text, 0});
    }
    // Raw reply bytes as the transport would receive them.
    void raw(const std::string& text) { m_script.push_back({text, 0}); }
    // No reply: the transport fails with this client result.
    void fail(int rc) { m_script.push_back({std::string(), rc}); }

    std::size_t left() const { return m_script.size(); }
    // Drops the replies not used yet.
    void clear() { m_script.clear(); }

    std::vector<Sent> sent;
    int transports = 0;

private:
    struct Step
    {
        std::string text;
        int rc;
    };

    class Transport : public redfish::Transport
    {
    public:
        Transport(redfish::Client* client, ScriptedRedfish* owner) : redfish::Transport(client), m_owner(owner) {}
        int Transaction(redfish::Request* request, redfish::Response* response) override
        {
            Sent s;
            s.method.assign(request->method.c_str());
            s.path.assign(request->path.c_str());
            for (const auto& h : request->headers)
                s.headers.emplace_back(std::string(h.first.data(), h.first.size()),
                                       std::string(h.second.data(), h.second.size()));
            s.body.assign(request->body.data(), request->body.size());
            m_owner->sent.push_back(s);
            if (m_owner->m_script.empty())
                return redfish::REDFISH_GENERAL_FAILURE;
            Step step = m_owner->m_script.front();
            m_owner->m_script.pop_front();
            if (step.rc != 0)
                return step.rc;
            return redfish::LocalTransport::ParseHttpResponse(step.text.data(), step.text.size(), response);
        }

    private:
        ScriptedRedfish* m_owner;
    };

    std::deque<Step> m_script;
};

#endif
