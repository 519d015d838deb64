#ifndef COMMANDFIXTURE_H
#define COMMANDFIXTURE_H

#include "CHIntent.h"
#include "CHOXAdapter.h"
#include "CHOXInterface.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

#include <QSharedPointer>
#include <QString>
#include <QStringList>

#include <memory>
#include <ostream>
#include <tuple>
#include <vector>

// One parameter record: name, value, index.
using ParameterRecord = std::tuple<QString, QString, qlonglong>;

inline void PrintTo(const ParameterRecord& r, std::ostream* os)
{
    *os << '(' << std::get<0>(r).toStdString() << ", \"" << std::get<1>(r).toStdString() << "\", "
        << std::get<2>(r) << ')';
}

// The parameter records of a command record, in order.
inline std::vector<ParameterRecord> parameterRecords(const QSharedPointer<CHIntent>& record)
{
    std::vector<ParameterRecord> result;
    bool ok = false;
    const QSharedPointer<CHIntent> parameters = record->gh(QStringLiteral("parameters"), ok);
    if (!parameters)
        return result;
    for (const QSharedPointer<CHIntent>& p : parameters->ghl(QStringLiteral("parameter"), ok))
        result.emplace_back(p->gs(QStringLiteral("parameter_name"), ok), p->gs(QStringLiteral("parameter_value"), ok),
                            p->gll(QStringLiteral("parameter_index"), ok));
    return result;
}

// Messages of the captured records, each with the logger's line cuts joined again.
inline QStringList joinedMessages(const LogCapture& capture)
{
    QStringList result;
    for (QString m : capture.messages())
        result << m.remove(QLatin1Char('\n'));
    return result;
}

// The REST objects a command is given; no request is sent by what is tested.
class CommandTestBase : public ::testing::Test
{
protected:
    void SetUp() override
    {
        LogCapture quiet;
        m_adapter = std::make_unique<CHOXAdapter>(QString(), false, true);
        m_hox = std::make_unique<CHOXInterface>(*m_adapter, false);
    }
    void TearDown() override
    {
        m_hox.reset();
        m_adapter.reset();
    }

    std::unique_ptr<CHOXAdapter> m_adapter;
    std::unique_ptr<CHOXInterface> m_hox;
};

#endif
