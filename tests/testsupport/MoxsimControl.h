#pragma once

#include <json/json.h>

#include <string>

// Client of the simulated processor's control socket (JSON lines over a Unix
// stream socket). Each call sends one request and waits for its reply; a
// transport failure throws std::runtime_error, an {"ok": false} reply is
// returned as it is by request() and call() and thrown by the helpers.
class MoxsimControl {
public:
    // Path from MOXSIM_CONTROL, else /var/run/moxsim/control.sock.
    MoxsimControl();
    explicit MoxsimControl(const std::string& path);
    ~MoxsimControl();
    MoxsimControl(const MoxsimControl&) = delete;
    MoxsimControl& operator=(const MoxsimControl&) = delete;

    Json::Value request(const Json::Value& request);
    Json::Value call(const std::string& op, Json::Value args = Json::Value(Json::objectValue));
    // Like call(), but throws std::runtime_error unless the reply is ok.
    Json::Value require(const std::string& op, Json::Value args = Json::Value(Json::objectValue));

    bool ping();
    void setKnob(const std::string& name, const Json::Value& value, int device = -1);
    // state: "present", "busy", "absent" or "denied".
    void setDeviceState(int device, const std::string& state);
    void preset(const std::string& name);
    // Recorded events (all devices when device < 0), oldest first.
    Json::Value traffic(int device = -1, bool clear = false);

    static std::string defaultPath();

    // The REST service's resources, scripted replies and request log.
    void redfishPut(const std::string& path, const Json::Value& resource);
    void redfishScript(const std::string& method, const std::string& path, const Json::Value& replies);
    Json::Value redfishRequests(bool clear = false);
    // n scripted replies with this status and body text.
    static Json::Value replies(int n, int status, const std::string& text = "{}");

private:
    std::string readLine();

    int m_fd = -1;
    std::string m_buffer;
};
