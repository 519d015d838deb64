/*
 * Registers the stored test classes during static initialization, so that tests can fetch
 * prototypes by name.
 */
#include "CRegisterHelper.h"
#include "StoreFixture.h"

static CRegisterHelper<TLeaf> registerLeaf("TLeaf");
static CRegisterHelper<TItem> registerItem("TItem");
static CRegisterHelper<TChild> registerChild("TChild");
static CRegisterHelper<TParent> registerParent("TParent");
static CRegisterHelper<TKeyed> registerKeyed("TKeyed");
