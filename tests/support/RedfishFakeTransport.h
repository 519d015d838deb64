#pragma once
// A transport that records each request's wire text and answers with queued
// reply texts, so the client's rules can be checked without a processor.
#include "redfish_Client.h"
#include "redfish_Errors.h"
#include "redfish_LocalTransport.h"

#include <deque>
#include <string>
#include <vector>

struct SentRequest {
    std::string method;
    std::string path;
    std::string wire; // the request text as the local transport writes it
};

class FakeTransport : public redfish::Transport {
public:
    explicit FakeTransport(redfish::Client* client) : Transport(client) {}

    // A reply text, or a transport failure when rc is not 0.
    void Queue(const std::string& reply, int rc = 0) { m_replies.push_back({reply, rc}); }

    int Transaction(redfish::Request* request, redfish::Response* response) override
    {
        ustl::better_string<char> text = redfish::LocalTransport::CreateHttpRequest(*request);
        sent.push_back({request->method.c_str(), request->path.c_str(), std::string(text.data(), text.size())});
        if (log)
            log->push_back(sent.back());
        if (m_replies.empty())
            return redfish::REDFISH_GENERAL_FAILURE;
        Reply r = m_replies.front();
        m_replies.pop_front();
        if (r.rc != 0)
            return r.rc;
        return redfish::LocalTransport::ParseHttpResponse(r.text.data(), r.text.size(), response);
    }

    std::vector<SentRequest> sent;
    std::vector<SentRequest>* log = nullptr; // outlives the transport

private:
    struct Reply {
        std::string text;
        int rc;
    };
    std::deque<Reply> m_replies;
};

// A client whose transport is a FakeTransport.
class FakeClient : public redfish::Client {
public:
    FakeClient()
    {
        fake = new FakeTransport(this);
        AdoptTransport(fake);
    }
    FakeTransport* fake;
};

inline std::string Str(const ustl::better_string<char>& s)
{
    return std::string(s.data(), s.size());
}
