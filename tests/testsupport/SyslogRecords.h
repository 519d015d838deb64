#pragma once

#include <json/json.h>

#include <string>
#include <vector>

// What the sandbox's syslog listener (testbed/sandbox --syslog) recorded: one
// JSON object per message, oldest first.
class SyslogRecords {
public:
    // Path from SYSLOG_RECORDS, else /var/log/syslog.jsonl.
    static std::string path();
    static std::vector<Json::Value> read();
    // Waits (polling) until at least count records are there or the time is up.
    static std::vector<Json::Value> waitFor(size_t count, int timeoutMs = 5000);
    // Records whose ident is the given one.
    static std::vector<Json::Value> withIdent(const std::vector<Json::Value>& records, const std::string& ident);
};
