#include "CGlobal.h"
#include "CMOXTaskQueueNS.h"
#include "COperatingSystemSettingsNS.h"
#include "CTaskSettingsNS.h"
#include "CXJTaskSettingsNS.h"
#include "CYXToolsDeployResultNS.h"
#include "CYXToolsNS.h"
#include "CYXToolsSettingsNS.h"
#include "CYXToolsSystemInventoryNS.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

template <typename T>
class NamespaceDocument : public ::testing::Test
{
protected:
    void SetUp() override { CGlobal::g_isBry10orHigher = true; }
    void TearDown() override { CGlobal::g_isBry10orHigher = false; }

    // Members a new document of the class starts with.
    static QStringList identity()
    {
        return std::is_same<T, CYXToolsSystemInventoryNS>::value
            ? QStringList{QStringLiteral("@odata.context"), QStringLiteral("@odata.id")}
            : QStringList();
    }

    static QStringList sortedMembers(const CHIntent& document)
    {
        QStringList names = document.getMemberList();
        names.sort();
        return names;
    }

    // A document with a scalar and a child holding a child.
    static void fill(T& document)
    {
        HSharedPtr inner(new CHIntent());
        inner->amm(QStringLiteral("DelaySeconds"), 60);
        HSharedPtr options(new CHIntent());
        options->amm(QStringLiteral("Inner"), inner);
        document.amm(QStringLiteral("Mode"), QStringLiteral("ondemand"));
        document.amm(QStringLiteral("RebootOptions"), options);
    }

    static qlonglong innerDelay(const CHIntent& document)
    {
        bool ok = false;
        const HSharedPtr options = document.gh(QStringLiteral("RebootOptions"), ok);
        const HSharedPtr inner = ok ? options->gh(QStringLiteral("Inner"), ok) : HSharedPtr();
        return ok ? inner->gll(QStringLiteral("DelaySeconds"), ok) : -1;
    }
};

using DocumentClasses = ::testing::Types<CYXToolsNS, CYXToolsSettingsNS, CYXToolsSystemInventoryNS,
    CYXToolsDeployResultNS, COperatingSystemSettingsNS, CTaskSettingsNS, CXJTaskSettingsNS, CMOXTaskQueueNS>;

class ClassNames
{
public:
    template <typename T>
    static std::string GetName(int)
    {
        return T().getName().toStdString();
    }
};

TYPED_TEST_SUITE(NamespaceDocument, DocumentClasses, ClassNames);

} // namespace

TYPED_TEST(NamespaceDocument, NewDocumentCarriesOnlyItsClassNameAndIdentity)
{
    const TypeParam document;
    EXPECT_EQ(document.getName().toStdString(), ::testing::internal::GetTypeName<TypeParam>());
    EXPECT_EQ(this->sortedMembers(document), this->identity());
    EXPECT_FALSE(document.isActiveRecord());
    EXPECT_FALSE(CHIntent::isClassRegistered(document.getName()));
}

TYPED_TEST(NamespaceDocument, CloneIsADeepCopyOfTheSameClass)
{
    TypeParam source;
    this->fill(source);
    std::unique_ptr<TypeParam> copy(source.clone());
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->getName(), source.getName());
    EXPECT_EQ(this->sortedMembers(*copy), this->sortedMembers(source));

    // A grandchild changed through the copy stays as it was in the source.
    bool ok = false;
    copy->gh(QStringLiteral("RebootOptions"), ok)->gh(QStringLiteral("Inner"), ok)->amm(QStringLiteral("DelaySeconds"), 90);
    EXPECT_EQ(this->innerDelay(*copy), 90);
    EXPECT_EQ(this->innerDelay(source), 60);

    // The copy constructor is the same deep copy.
    TypeParam constructed(source);
    constructed.gh(QStringLiteral("RebootOptions"), ok)->amm(QStringLiteral("Inner"), QStringLiteral("x"));
    EXPECT_EQ(this->innerDelay(source), 60);
    EXPECT_EQ(constructed.getName(), source.getName());
}

TYPED_TEST(NamespaceDocument, InstanceOfAFilledDocumentIsANewOneOfTheClass)
{
    TypeParam source;
    this->fill(source);
    std::unique_ptr<CHIntent> fresh(static_cast<const CHIntent&>(source).instance());
    ASSERT_TRUE(dynamic_cast<TypeParam*>(fresh.get()));
    EXPECT_EQ(fresh->getName(), source.getName());
    EXPECT_EQ(this->sortedMembers(*fresh), this->identity());
    std::unique_ptr<CHIntent> cloned(static_cast<const CHIntent&>(source).clone());
    EXPECT_TRUE(dynamic_cast<TypeParam*>(cloned.get()));
}

TEST(SystemInventoryDocument, IdentityValuesAndOnlyOnTheRedfishGeneration)
{
    CGlobal::g_isBry10orHigher = true;
    const CYXToolsSystemInventoryNS inventory;
    CGlobal::g_isBry10orHigher = false;
    bool ok = false;
    EXPECT_EQ(inventory.gs(QStringLiteral("@odata.id"), ok), QStringLiteral("/redfish/v1/Systems/1/yxvob/systeminventory/"));
    EXPECT_EQ(inventory.gs(QStringLiteral("@odata.context"), ok), QStringLiteral("/redfish/v1/$metadata#vob.vob/"));
    EXPECT_EQ(inventory.type(QStringLiteral("@odata.id")), QMetaType::QString);
    EXPECT_TRUE(CYXToolsSystemInventoryNS().getMemberList().isEmpty());
}
