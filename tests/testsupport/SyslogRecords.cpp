/*
 * Reads a file of JSON lines afresh on each call and keeps nothing between calls. waitFor()
 * repeats read() until enough records are there, and withIdent() filters a list already read.
 */
#include "SyslogRecords.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

std::string SyslogRecords::path()
{
    const char* p = std::getenv("SYSLOG_RECORDS");
    return p && *p ? p : "/var/log/syslog.jsonl";
}

std::vector<Json::Value> SyslogRecords::read()
{
    std::vector<Json::Value> records;
    // A file that cannot be opened yields no lines, so the result is empty and waitFor() simply
    // keeps polling.
    std::ifstream in(path());
    std::string line;
    Json::CharReaderBuilder builder;
    while (std::getline(in, line)) {
        Json::Value value;
        std::string errors;
        std::istringstream stream(line);
        // A line still being written is left for the next read.
        if (!Json::parseFromStream(builder, stream, &value, &errors))
            break;
        records.push_back(value);
    }
    return records;
}

std::vector<Json::Value> SyslogRecords::waitFor(size_t count, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        std::vector<Json::Value> records = read();
        // Checked after a read, so even a zero time-out reads once. At the deadline fewer than
        // count records may come back, so callers must check the size.
        if (records.size() >= count || std::chrono::steady_clock::now() >= deadline)
            return records;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::vector<Json::Value> SyslogRecords::withIdent(const std::vector<Json::Value>& records, const std::string& ident)
{
    std::vector<Json::Value> chosen;
    for (const Json::Value& r : records)
        if (r.get("ident", "").asString() == ident)
            chosen.push_back(r);
    return chosen;
}
