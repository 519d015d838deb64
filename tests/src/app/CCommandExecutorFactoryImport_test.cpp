// The factory's import graphs: the SET child each holds, its flags and the
// import-everything choice.
#include "CCommandExecutorFactory.h"
#include "CImportConfigCommandExecutor.h"
#include "CImportConfigFromWYNCommandExecutor.h"
#include "CSetCommandExecutor.h"
#include "CommandFixture.h"
#include "FakeNamespaces.h"

#include <gtest/gtest.h>

namespace {

using Records = QList<QSharedPointer<CHIntent>>;

// Builds one parameter record; the value holds the path for FILENAME and stays empty for a plain
// word such as ImportEverything.
QSharedPointer<CHIntent> record(const char* name, const char* value = "")
{
    QSharedPointer<CHIntent> r(new CHIntent());
    r->amm("parameter_name", name);
    r->amm("parameter_value", value);
    return r;
}

class FactoryImport : public CommandTestBase
{
protected:
    FakeNamespaces m_ns;
};

TEST_F(FactoryImport, ImportConfigRow)
{
    // The word ImportEverything switches the flag on by its name, in any case, whether it stands
    // first or after the file name. A file name alone leaves it off.
    const struct {
        Records records;
        bool everything;
    } rows[] = {
        {{record("FILENAME", "/var/tmp/vob/backup_cfg.dat")}, false},
        {{record("FILENAME", "/x"), record("ImportEverything")}, true},
        {{record("importeverything")}, true},
    };
    for (bool serviceMode : {false, true})
        for (bool appliance : {false, true})
            for (const auto& r : rows) {
                // Quiet is the opposite of service mode in every pass, so the checks below can
                // tell which of the two flags reached which executor.
                CCommandExecutorFactory factory(*m_adapter, *m_hox, serviceMode, appliance, !serviceMode, false);
                QSharedPointer<CCommandExecutor> out;
                ASSERT_TRUE(factory.create(7, r.records, out));
                auto* import = dynamic_cast<CImportConfigCommandExecutor*>(out.data());
                ASSERT_NE(import, nullptr);
                EXPECT_EQ(import->importsEverything(), r.everything);
                EXPECT_EQ(import->applianceTaskSettings(), appliance);
                EXPECT_EQ(import->quietFlag(), !serviceMode);
                auto* set = dynamic_cast<CSetCommandExecutor*>(import->setChild().data());
                ASSERT_NE(set, nullptr);
                // Marks the SET child as working on imported settings; both import graphs expect
                // it.
                EXPECT_TRUE(set->isImported());
                EXPECT_EQ(set->quietFlag(), !serviceMode);
                EXPECT_EQ(set->serviceModeFlag(), serviceMode);
                // The backup child is used on the next line, so a missing one has to end the test
                // here. Its quiet flag must be true even in service mode, where the import and its
                // SET child are not quiet.
                ASSERT_TRUE(set->backupChild());
                EXPECT_TRUE(set->backupChild()->quietFlag()) << "the backup export is always quiet";
            }
    EXPECT_TRUE(m_ns.calls.isEmpty());
}

// IMPORTCONFIGFROMWYN is quiet throughout, whatever the run's flag.
TEST_F(FactoryImport, ImportFromBundleRowIsQuietThroughout)
{
    for (bool serviceMode : {false, true}) {
        // The quiet argument is false in both passes, so each quiet flag found true below was set
        // by the factory's row and not copied from the run.
        CCommandExecutorFactory factory(*m_adapter, *m_hox, serviceMode, false, false, false);
        QSharedPointer<CCommandExecutor> out;
        ASSERT_TRUE(factory.create(23, {}, out));
        auto* wyn = dynamic_cast<CImportConfigFromWYNCommandExecutor*>(out.data());
        ASSERT_NE(wyn, nullptr);
        EXPECT_TRUE(wyn->quietFlag());
        // Only quiet is fixed by this row; service mode is still passed through unchanged.
        EXPECT_EQ(wyn->serviceModeFlag(), serviceMode);
        auto* set = dynamic_cast<CSetCommandExecutor*>(wyn->setChild().data());
        ASSERT_NE(set, nullptr);
        EXPECT_TRUE(set->isImported());
        EXPECT_TRUE(set->quietFlag());
        // Quiet is followed one level further down, to the deregister executor that the SET child
        // holds.
        EXPECT_TRUE(set->deregisterChild()->quietFlag());
    }
}

} // namespace
