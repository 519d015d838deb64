/*
 * Guards shared text constants whose exact characters matter: surrounding blanks and line feeds,
 * pairs of names that must hold equal texts, and regular expressions that must still match real
 * samples. The expressions are compiled and run here rather than compared as text, so a lost
 * backslash shows up as a wrong match.
 */
#include "VOBConstants.h"

#include <gtest/gtest.h>

#include <QRegExp>
#include <QRegularExpression>

namespace {

TEST(VOBConstants, TextsThatCarryBlanksAndLineFeeds)
{
    EXPECT_EQ(REST_URI, " /rest/v1 ");
    for (const QString& tag : {LOG_ENTRY_TAG, LOG_END_TAG, NO_LOG_TAG}) {
        EXPECT_TRUE(tag.startsWith(QLatin1Char('\n'))) << tag.toStdString();
        EXPECT_TRUE(tag.endsWith(QLatin1Char('\n'))) << tag.toStdString();
    }
    // 66 equals signs between two line feeds, 68 characters in all.
    EXPECT_EQ(LOG_END_TAG, "\n" + QString(66, QLatin1Char('=')) + "\n");
    for (const QString& sw : {CONTENT_ARG, PAYLOAD_ARG, REST_COMMAND_ARG, YXRYX_BINARY_SILENT})
        EXPECT_EQ(sw.size(), 2) << sw.toStdString();
}

TEST(VOBConstants, NamesSharingOneValue)
{
    // Both names of a pair are expected to be interchangeable, so changing one value alone fails
    // here.
    EXPECT_EQ(RESTPOST, REST_POST);
    EXPECT_EQ(RESTGET, REST_GET);
    EXPECT_EQ(RESTPATCH, REST_PATCH);
    EXPECT_EQ(RESTDELETE, REST_DELETE);
    EXPECT_EQ(RESTPUT, REST_PUT);
    EXPECT_EQ(RESTGOOEY, REST_YXGOOEY);
    EXPECT_EQ(RESTDOWNLOADCOMP, REST_DOWNLOADCOMP);
    EXPECT_EQ(EXPANDED_MOX_TASK_QUEUE_QUERY, EXPANDED_UPDATETASKQUEUE_URI);
    EXPECT_EQ(EXPANDED_MOX_COMPONENT_QUEUE_QUERY, EXPANDED_COMPONENTQUEUE_URI);
    EXPECT_EQ(YXTOOLS_URI_END_LEGACY, YXTOOLS_URI_END);
    EXPECT_EQ(OS_SETTINGS_URI_END_LEGACY, OS_SETTINGS_URI_END);
}

// The expressions keep their backslashes: each one must still match what it
// is used on.
TEST(VOBConstants, ExpressionsMatchTheirTexts)
{
    QRegExp version(REGEX_REDFISH_MOX_VERSION);
    ASSERT_NE(version.indexIn(QStringLiteral("Mox 5 version 2.78 Jan 01 2026")), -1);
    EXPECT_EQ(version.cap(1), "5");
    EXPECT_EQ(version.cap(2), "2.78");
    // The dot must be literal: had its escape been lost, "2x78" would match as well.
    EXPECT_EQ(version.indexIn(QStringLiteral("Mox 5 version 2x78")), -1);

    QRegExp shortVersion(REGEX_MOX_VERSION);
    ASSERT_NE(shortVersion.indexIn(QStringLiteral("Mox 4 v10.05")), -1);
    EXPECT_EQ(shortVersion.cap(2), "10.05");

    QRegExp generation(REGEX_SYSTEM_GENERATION);
    ASSERT_NE(generation.indexIn(QStringLiteral("Zeta Line Z9 Bry 10")), -1);
    EXPECT_EQ(generation.cap(1), "Bry 10");

    QRegExp product(REGEX_PRODUCT_NAME);
    ASSERT_NE(product.indexIn(QStringLiteral("\tProduct Name: Box Z9 Bry11")), -1);
    // The capture may include the blank after the colon, hence the trimming.
    EXPECT_EQ(product.cap(1).trimmed(), "Box Z9 Bry11");

    EXPECT_NE(QRegExp(REGEX_URI_CHECK).indexIn(QStringLiteral("https://u:p@host/x.iso")), -1);
    // Only an address carrying a user and password part matches; a plain one does not.
    EXPECT_EQ(QRegExp(REGEX_URI_CHECK).indexIn(QStringLiteral("https://host/x.iso")), -1);

    const QRegularExpression checksig(RPM_CHECKSIG_REGEX);
    ASSERT_TRUE(checksig.isValid());
    EXPECT_TRUE(checksig.match(QStringLiteral("/s/a.rpm: rsa sha1 (md5) pgp md5 OK")).hasMatch());
    // The text ends in OK here too, so the expression must look at more than the ending.
    EXPECT_FALSE(checksig.match(QStringLiteral("/s/a.rpm: RSA sha1 (MD5) PGP NOT OK")).hasMatch());

    // This constant is a wildcard pattern, not a regular expression, and exactMatch requires it to
    // cover the whole file name.
    EXPECT_TRUE(QRegExp(YXRYXBUILDFILENAME, Qt::CaseSensitive, QRegExp::Wildcard)
                    .exactMatch(QStringLiteral("yxryx210_b123.txt")));
}

} // namespace
