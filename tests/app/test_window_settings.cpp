#include "app/WindowSettings.h"
#include "tests/support/TestSupport.h"

#include <QJsonObject>

using namespace nightcomb;

class WindowSettingsTest : public test::TempDirTest {};

TEST_F(WindowSettingsTest, WrittenFormIsExact) {
    WindowSettings s;
    s.output_dir = QStringLiteral("/home/ági/Képek \"csillag\"\\x");
    s.custom_temp_dir = std::nullopt;
    s.az_alt_correct = true;
    s.az_target_type = QStringLiteral("Hold");
    s.resolution_index = 2;
    s.hemisphere_index = -1;
    s.align_mode = QStringLiteral("planet");
    EXPECT_EQ(format_window_settings(s),
              QStringLiteral("{\n"
                             "    \"output_dir\": \"/home/ági/Képek \\\"csillag\\\"\\\\x\",\n"
                             "    \"custom_temp_dir\": null,\n"
                             "    \"az_alt_correct\": true,\n"
                             "    \"az_target_type\": \"Hold\",\n"
                             "    \"resolution_index\": 2,\n"
                             "    \"hemisphere_index\": -1,\n"
                             "    \"align_mode\": \"planet\"\n"
                             "}")
                  .toUtf8());
}

TEST_F(WindowSettingsTest, ControlCharactersAreEscaped) {
    EXPECT_EQ(json_quote(QStringLiteral("a\tb\nc\x01")), QStringLiteral("\"a\\tb\\nc\\u0001\""));
}

TEST_F(WindowSettingsTest, RoundTripKeepsAccentedFolders) {
    WindowSettings s;
    s.output_dir = QStringLiteral("/tmp/Éjszakai égbolt (M42) [1]");
    s.custom_temp_dir = QStringLiteral("/tmp/ideiglenes őrzés");
    QString error;
    ASSERT_TRUE(save_window_settings("config.json", s, &error)) << error.toStdString();
    QJsonObject o;
    ASSERT_EQ(read_window_settings("config.json", &o, &error), SettingsRead::Ok);
    EXPECT_EQ(o.value("output_dir").toString(), s.output_dir);
    EXPECT_EQ(o.value("custom_temp_dir").toString(), *s.custom_temp_dir);
    EXPECT_EQ(o.value("az_target_type").toString(), QStringLiteral("Csillag"));
    EXPECT_EQ(o.value("resolution_index").toInt(-9), 0);
}

TEST_F(WindowSettingsTest, MissingFileIsNotAnError) {
    QJsonObject o;
    QString error;
    EXPECT_EQ(read_window_settings("config.json", &o, &error), SettingsRead::Missing);
}

TEST_F(WindowSettingsTest, BadFilesFailWithAReason) {
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"cut off", "{\n    \"output_dir\": \"/tmp\",\n    \"az_alt"},
        {"not json", "hello"},
        {"not an object", "[1, 2]"},
        {"invalid utf-8", "{\"output_dir\": \"\xff\"}"},
        {"empty", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file("config.json", c.bytes);
        QJsonObject o;
        QString error;
        EXPECT_EQ(read_window_settings("config.json", &o, &error), SettingsRead::Failed);
        EXPECT_FALSE(error.isEmpty());
    }
}

TEST_F(WindowSettingsTest, FailedWriteLeavesTheOldFileWhole) {
    write_file("config.json", "{\"old\": true}");
    QString error;
    // A path whose folder does not exist cannot be written.
    EXPECT_FALSE(save_window_settings("missing/config.json", WindowSettings{}, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(read_file("config.json"), QByteArray("{\"old\": true}"));
}
