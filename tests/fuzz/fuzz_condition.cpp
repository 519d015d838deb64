// Condition texts: the parser must never throw, what it accepts must be a
// token text the query builder can split, and every statement the builder
// makes from it must compile with one parameter per value.
#include "CConditionParser.h"
#include "CHIntent.h"
#include "CRegisterHelper.h"

#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

class FuzzDoc : public CHIntent
{
public:
    FuzzDoc() : CHIntent("FuzzDoc")
    {
        amm("a", QString(""));
        amm("b", qlonglong(0));
        amm("c.d", 0.0);
        enableActiveRecord();
    }
    CHIntent* clone() const override { return new FuzzDoc(*this); }
    CHIntent* instance() const override { return new FuzzDoc(); }
};

CRegisterHelper<FuzzDoc> registerDoc("FuzzDoc");
sqlite3* db = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Every refused text prints one line; keep the fuzzer's output readable.
    if (!freopen("/dev/null", "w", stdout))
        return 0;
    sqlite3_open(":memory:", &db);
    sqlite3_exec(db,
                 "CREATE TABLE \"FuzzDoc\" (a_h_STRING TEXT, b_h_LONGLONG INTEGER, \"c.d_h_DOUBLE\" DOUBLE,"
                 " h_id_h_LONGLONG INTEGER PRIMARY KEY, attachable_id_h_LONGLONG INTEGER,"
                 " attachable_type_h_STRING TEXT, created_at_h_STRING TEXT, update_at_h_STRING TEXT)",
                 nullptr, nullptr, nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<int>(size));
    const QString tokens = CConditionParser(text).start();
    if (!tokens.isEmpty()) {
        if (!tokens.contains(QLatin1String("|$|")))
            abort();
        if (tokens.count(QLatin1String("( ")) != tokens.count(QLatin1String(" )")))
            abort();
    }
    const CHIntent::SqlStatement statement =
        CHIntent::getRegisteredClass("FuzzDoc")->makeConditionSearchQuery(text, 0, 5, "a", true);
    if (statement.isEmpty())
        return 0;
    sqlite3_stmt* prepared = nullptr;
    const QByteArray sql = statement.sql.toUtf8();
    if (sqlite3_prepare_v2(db, sql.constData(), -1, &prepared, nullptr) != SQLITE_OK)
        abort();
    if (sqlite3_bind_parameter_count(prepared) != statement.values.size())
        abort();
    sqlite3_finalize(prepared);
    return 0;
}
