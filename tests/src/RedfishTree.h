#ifndef REDFISHTREE_H
#define REDFISHTREE_H

// The Redfish library's transport replaced by a small resource tree: GET
// answers 200 with the document, 204 for an empty namespace, 404 when absent;
// PUT replaces and PATCH merges (top-level members) and both answer 200;
// POST answers 201 and DELETE 200. A failure scripted for a method and path
// answers its status instead, once per entry. Every request is recorded.
#include "CRedfishLib.h"
#include "redfish_LocalTransport.h"

#include <json/json.h>

#include <algorithm>
#include <cctype>
#include <deque>
#include <map>
#include <string>
#include <vector>

class RedfishTree
{
public:
    struct Sent
    {
        std::string method;
        std::string path;
        std::string body;
        Json::Value json() const
        {
            Json::Value v;
            Json::CharReaderBuilder b;
            std::string errors;
            std::unique_ptr<Json::CharReader> r(b.newCharReader());
            r->parse(body.data(), body.data() + body.size(), &v, &errors);
            return v;
        }
    };

    RedfishTree()
    {
        CRedfishLib::setTransportFactory([this](redfish::Client* client) { return new Transport(client, this); });
    }
    ~RedfishTree() { CRedfishLib::setTransportFactory(CRedfishLib::TransportFactory()); }
    RedfishTree(const RedfishTree&) = delete;
    RedfishTree& operator=(const RedfishTree&) = delete;

    static std::string key(std::string path)
    {
        const auto q = path.find('?');
        if (q != std::string::npos)
            path.erase(q);
        while (path.size() > 1 && path.back() == '/')
            path.pop_back();
        std::transform(path.begin(), path.end(), path.begin(), [](unsigned char c) { return std::tolower(c); });
        return path;
    }

    void put(const std::string& path, const std::string& json) { m_docs[key(path)] = json; }
    // Exists without content: GET answers 204.
    void empty(const std::string& path) { m_docs[key(path)] = std::string(); }
    void remove(const std::string& path) { m_docs.erase(key(path)); }
    // Forgets every document, scripted failure and recorded request.
    void clear()
    {
        m_docs.clear();
        m_faults.clear();
        sent.clear();
    }
    bool has(const std::string& path) const { return m_docs.count(key(path)) != 0; }
    Json::Value doc(const std::string& path) const
    {
        const auto it = m_docs.find(key(path));
        return it == m_docs.end() ? Json::Value() : Sent{"", "", it->second}.json();
    }
    // The next count requests of this method and path answer status.
    void fail(const std::string& method, const std::string& path, int status, int count = 1)
    {
        for (int i = 0; i < count; ++i)
            m_faults[method + " " + key(path)].push_back(status);
    }

    std::size_t count(const std::string& method, const std::string& path = std::string()) const
    {
        return std::count_if(sent.begin(), sent.end(), [&](const Sent& s) {
            return s.method == method && (path.empty() || key(s.path) == key(path));
        });
    }
    std::vector<Sent> of(const std::string& method) const
    {
        std::vector<Sent> out;
        for (const Sent& s : sent)
            if (s.method == method)
                out.push_back(s);
        return out;
    }

    std::vector<Sent> sent;

private:
    static std::string http(int status, const std::string& body)
    {
        return "HTTP/1.1 " + std::to_string(status) + " Tree\r\nContent-Length: " + std::to_string(body.size()) +
               "\r\n\r\n" + body;
    }

    std::string answer(const Sent& s)
    {
        const std::string k = key(s.path);
        auto fault = m_faults.find(s.method + " " + k);
        if (fault != m_faults.end() && !fault->second.empty()) {
            const int status = fault->second.front();
            fault->second.pop_front();
            return http(status, "{}");
        }
        const auto it = m_docs.find(k);
        if (s.method == "GET") {
            if (it == m_docs.end())
                return http(404, "{}");
            return it->second.empty() ? http(204, "") : http(200, it->second);
        }
        if (s.method == "PUT") {
            m_docs[k] = s.body;
            return http(200, s.body);
        }
        if (s.method == "PATCH") {
            if (it == m_docs.end())
                return http(404, "{}");
            Json::Value merged = it->second.empty() ? Json::Value(Json::objectValue) : doc(k);
            const Json::Value patch = s.json();
            for (const std::string& name : patch.getMemberNames())
                merged[name] = patch[name];
            m_docs[k] = Json::FastWriter().write(merged);
            return http(200, m_docs[k]);
        }
        if (s.method == "DELETE") {
            m_docs.erase(k);
            return http(200, "{}");
        }
        return http(201, "{}");
    }

    class Transport : public redfish::Transport
    {
    public:
        Transport(redfish::Client* client, RedfishTree* owner) : redfish::Transport(client), m_owner(owner) {}
        int Transaction(redfish::Request* request, redfish::Response* response) override
        {
            Sent s;
            s.method.assign(request->method.c_str());
            s.path.assign(request->path.c_str());
            s.body.assign(request->body.data(), request->body.size());
            m_owner->sent.push_back(s);
            const std::string text = m_owner->answer(s);
            return redfish::LocalTransport::ParseHttpResponse(text.data(), text.size(), response);
        }

    private:
        RedfishTree* m_owner;
    };

    std::map<std::string, std::string> m_docs;
    std::map<std::string, std::deque<int>> m_faults;
};

#endif
