#include "app/Globals.h"
#include "app/Language.h"
#include "tests/support/TestSupport.h"

using namespace nightcomb;

class LanguageTest : public test::TempDirTest {};

TEST_F(LanguageTest, TrBracketsAMissingKey) {
    translations.clear();
    EXPECT_EQ(tr("start_recording"), QStringLiteral("[start_recording]"));
}
