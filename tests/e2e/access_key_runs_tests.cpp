// The access key a setup carries for its authentication subject is stored once the install has run
// to its end, and only then: a run that ended on its configuration pages stores none. The key
// never reaches the log.
#include <gtest/gtest.h>

#include "jxmms/MmsAccessKeys.h"
#include "paged_support.h"

namespace {

using jxe2e::kAcceptLicence;
using jxe2e::PagedRuns;

const std::string kKey = "3f6c2a91-7d4e-4b0a-9c55-e1a8d0b47f2c";

jxe2e::ProductVariant WithAccessKey() {
    jxe2e::ProductVariant variant;
    jxe2e::AddRows(variant, "</SetupProperties>",
                   "  <SetupProperty name=\"_AccessKey\" value=\"" + kKey +
                       "\"/>\n  <SetupProperty name=\"_AuthenticationSubject\" value=\"100\"/>");
    return variant;
}

TEST_F(PagedRuns, AnInstallStoresItsAccessKeyOnlyWhenItRanToItsEnd) {
    const std::string setup = Pack(WithAccessKey(), "keyed");
    EXPECT_EQ(Run(setup, "page Licence cancel\n").exitCode, 1);
    EXPECT_EQ(jxtext::N(ReadAccessKey(100)), "")
        << "a run cancelled on its configuration pages stored the key";

    EXPECT_EQ(Run(setup, kAcceptLicence).exitCode, 0) << jxe2e::ReadText(Journal());
    EXPECT_EQ(jxtext::N(ReadAccessKey(100)), kKey);
    EXPECT_EQ(jxe2e::AllLogs(m_Root).find(kKey), std::string::npos) << "the key is in the log";
}

} // namespace
