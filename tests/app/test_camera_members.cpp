// config.json's camera members: `cameras` (per camera name its controls and region) and
// `indi_servers`, each checked on its own and refused with one line; written only when they
// hold something, so a file without cameras reads and writes as before; what is written reads
// back the same.

#include "app/WindowSettings.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <QJsonArray>
#include <QJsonDocument>

namespace nightcomb {
namespace {

QJsonObject parsed(const QString& json) {
    // Text that does not parse gives an empty object here, not a failure. A mistyped refused case
    // would therefore show up as a missing error line.
    return QJsonDocument::fromJson(json.toUtf8()).object();
}

// The name becomes part of the test's name, so it may hold letters, digits and underscores but no
// spaces.
struct MemberCase {
    const char* name;
    const char* json;
    bool taken;
};

class CameraMembers : public ::testing::TestWithParam<MemberCase> {};

TEST_P(CameraMembers, TakenOrRefusedWithOneLine) {
    const MemberCase& c = GetParam();
    QStringList errors;
    // The 4 and 2 are the lengths of the resolution and hemisphere lists, which bound those two
    // indexes. No case here sets them.
    const StoredSettings s =
        check_window_settings(parsed(QString::fromUtf8(c.json)), 4, 2, &errors);
    // Each case carries one of the two members, so the "or" reports on that one. An empty object
    // or empty list still counts as taken, because has_value asks for presence and not for
    // content.
    const bool taken = s.cameras.has_value() || s.indi_servers.has_value();
    EXPECT_EQ(taken, c.taken);
    // A refusal gives exactly one line, however the member is wrong, and an accepted member gives
    // none.
    EXPECT_EQ(errors.size(), c.taken ? 0 : 1) << errors.join('\n').toStdString();
    if (!c.taken && !errors.isEmpty()) {
        EXPECT_TRUE(
            errors.front().startsWith(QStringLiteral("Hiba a konfiguráció betöltésekor: ")));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CameraMembers,
    ::testing::Values(
        MemberCase{"CamerasEmpty", R"({"cameras": {}})", true},
        MemberCase{"CameraWithBoth",
                   R"({"cameras": {"CCD Simulator": {"controls": {"Offset": 10, "Gain": 2.5},
                       "region": [0, 0, 640, 480]}}})",
                   true},
        MemberCase{"CamerasNotAnObject", R"({"cameras": [1]})", false},
        MemberCase{"ControlNotANumber", R"({"cameras": {"A": {"controls": {"Offset": "x"}}}})",
                   false},
        MemberCase{"RegionOfThree", R"({"cameras": {"A": {"region": [0, 0, 640]}}})", false},
        MemberCase{"RegionEmpty", R"({"cameras": {"A": {"region": [0, 0, 0, 480]}}})", false},
        MemberCase{"RegionFraction", R"({"cameras": {"A": {"region": [0.5, 0, 10, 10]}}})", false},
        MemberCase{"UnknownMember", R"({"cameras": {"A": {"colour": 1}}})", false},
        MemberCase{"Servers", R"({"indi_servers": ["localhost:7624", "localhost:/tmp/indi"]})",
                   true},
        MemberCase{"ServersNone", R"({"indi_servers": []})", true},
        MemberCase{"ServerEmptyText", R"({"indi_servers": [""]})", false},
        MemberCase{"ServersNotAList", R"({"indi_servers": "localhost:7624"})", false}),
    [](const auto& info) { return std::string(info.param.name); });

// Pins: adding the camera members changed the text of every file written without cameras.
TEST(CameraMembersWritten, OnlyWhenTheyHoldSomething) {
    const QByteArray plain = format_window_settings(WindowSettings{});
    EXPECT_FALSE(plain.contains("\"cameras\""));
    // window_geometry closes the object and no line break follows the brace, so an optional member
    // has to be written before it.
    EXPECT_TRUE(plain.endsWith("\"window_geometry\": \"\"\n}"));

    WindowSettings s;
    // The comparison below is between parsed objects, so spacing and member order in this text do
    // not matter.
    s.cameras = parsed(R"({"Cam": {"controls": {"Offset": 100}, "region": [2, 4, 60, 40]}})");
    s.indi_servers =
        QStringList{QStringLiteral("localhost:7624"), QStringLiteral("observatory:7625")};
    const QByteArray written = format_window_settings(s);
    QJsonParseError error;
    const QJsonObject back = QJsonDocument::fromJson(written, &error).object();
    // Stops here on broken JSON, since the checks after it would otherwise run on an empty object.
    ASSERT_EQ(error.error, QJsonParseError::NoError) << written.toStdString();
    QStringList errors;
    const StoredSettings read = check_window_settings(back, 4, 2, &errors);
    EXPECT_TRUE(errors.isEmpty());
    ASSERT_TRUE(read.cameras);
    EXPECT_EQ(*read.cameras, s.cameras);
    ASSERT_TRUE(read.indi_servers);
    EXPECT_EQ(*read.indi_servers, s.indi_servers);
}

}  // namespace
}  // namespace nightcomb
