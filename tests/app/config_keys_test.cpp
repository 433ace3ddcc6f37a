#include <gtest/gtest.h>

#include <QSettings>
#include <QTemporaryDir>
#include <memory>
#include <stdexcept>

#include "app/config.h"
#include "app/config_keys.h"
#include "app/logger.h"
#include "test_support.h"

namespace {

class ConfigKeysTest : public ::testing::Test {
protected:
    void SetUp() override {
        app_test::core_app();
        ASSERT_TRUE(m_dir.isValid());
    }

    // A new file each time: QSettings caches what it read per path.
    QSettings& settings(const QByteArray& ini) {
        const QString path = m_dir.filePath(QString("test%1.ini").arg(++m_count));
        app_test::write_text(path, ini);
        m_settings.push_back(std::make_unique<QSettings>(path, QSettings::IniFormat));
        return *m_settings.back();
    }

    QStringList printed_lines(const QByteArray& ini) {
        return print_configuration(settings(ini)).split('\n');
    }

    QTemporaryDir m_dir;
    std::vector<std::unique_ptr<QSettings>> m_settings;
    int m_count = 0;
};

// The whole listing of an empty file, written out from the configuration reference.
TEST_F(ConfigKeysTest, EmptyFilePrintsEveryGroupAndKeyWithItsDefault) {
    const QString exe = QCoreApplication::applicationDirPath();
    const QString expected =
        "[GENERAL_SETTINGS]\n"
        "UL_CLIENT_SEND=false\n"
        "UL_CLIENT_SEND_MSQ_TYPE_WRAPE=false\n"
        "CHECK_IS_MINE=true\n"
        "DL_QUEUES=false\n"
        "EXCHANGE=norvik.api\n"
        "R_HISTORY_ROUTE_KEY=ul_history\n"
        "R_UL_ID=\n"
        "R_UL_ROUTE_KEY=ul\n"
        "UL_DL_TTL=365\n"
        "CONTROLER_PERIOD=1000\n"
        "BALANCER_ENABLED=false\n"
        "BALANCER_ROUTE_KEY=balancer\n"
        "R_HISTORY_PREFIX=\n"
        "METRICS_PORT=0\n"
        "METRICS_ADDRESS=127.0.0.1\n"
        "LOG_FILE_PATH=quillon.log\n"
        "LOG_LEVEL=ERROR\n"
        "\n"
        "[AMQP_UL_SETTINGS]\n"
        "R_LOGIN=amqp://guest:****@localhost:5672\n"
        "R_QUEUE=test_parser\n"
        "R_VHOST=/api\n"
        "R_PREFETCH=10\n"
        "R_QUEUE_TYPE=\n"
        "R_DEAD_LETTER_EXCHANGE=\n"
        "R_DEAD_LETTER_ROUTING_KEY=\n"
        "R_HEARTBEAT=10\n"
        "R_CA_CERT=\n"
        "\n"
        "[AMQP_UL_CLIENT_SETTINGS]\n"
        "R_LOGIN=amqp://guest:****@localhost:5672\n"
        "R_EXCHANGE=norvik.api\n"
        "R_VHOST=/api\n"
        "R_HEARTBEAT=10\n"
        "R_CA_CERT=\n"
        "\n"
        "[AMQP_DL_SETTINGS]\n"
        "R_LOGIN=amqp://guest:****@localhost:5672\n"
        "R_EXCHANGE=norvik.api\n"
        "R_VHOST=/api\n"
        "R_HEARTBEAT=10\n"
        "R_CA_CERT=\n"
        "\n"
        "[AMQP_API_SETTINGS]\n"
        "R_LOGIN=amqp://guest:****@localhost:5672\n"
        "R_EXCHANGE_CMD=norvik.api\n"
        "R_VHOST=/api\n"
        "R_QUEUE=quillon_cmd_in\n"
        "R_BINDINGS=norvik.api:cmd.in.quillon\n"
        "SS_API_KEY=****\n"
        "R_QUEUE_TYPE=\n"
        "R_DEAD_LETTER_EXCHANGE=\n"
        "R_DEAD_LETTER_ROUTING_KEY=\n"
        "R_HEARTBEAT=10\n"
        "R_CA_CERT=\n"
        "R_ALLOW_READ=*\n"
        "R_ALLOW_WRITE=*\n"
        "R_ALLOW_ADMIN=*\n"
        "\n"
        "[PLUGIN_MANAGER_SETTINGS]\n"
        "DB_NAME=db_driver_mongo\n"
        "INSTANCE_NAME=marl2\n"
        "PROTOCOL=proto7\n"
        "PLUGIN_CONFIG_PATH=" +
        exe +
        "\n"
        "PLUGIN_DB_CONFIG_PATH=" +
        exe +
        "\n"
        "PLUGIN_PATH=" +
        exe + "\n";
    EXPECT_EQ(print_configuration(settings("")).toStdString(), expected.toStdString());
}

// What is printed is what the service uses: converted values, not the text of the file.
TEST_F(ConfigKeysTest, PrintedValuesAreTheEffectiveOnes) {
    const QStringList lines = printed_lines(
        "[GENERAL_SETTINGS]\nUL_DL_TTL=abc\nCONTROLER_PERIOD=250\nDL_QUEUES=yes\nCHECK_IS_MINE=0\n"
        "LOG_LEVEL=debug\n"
        "[AMQP_UL_SETTINGS]\nR_LOGIN=amqp://meter:s3cret@broker.example:5673\nR_PREFETCH=ten\n"
        "[AMQP_API_SETTINGS]\nSS_API_KEY=abcdef\nR_BINDINGS=x:k1,y:k2\n"
        "[PLUGIN_MANAGER_SETTINGS]\nINSTANCE_NAME=a,b\nPLUGIN_CONFIG_PATH=/etc/quillon\n");
    EXPECT_TRUE(lines.contains("UL_DL_TTL=0"));
    EXPECT_TRUE(lines.contains("CONTROLER_PERIOD=250"));
    EXPECT_TRUE(lines.contains("DL_QUEUES=true"));
    EXPECT_TRUE(lines.contains("CHECK_IS_MINE=false"));
    EXPECT_TRUE(lines.contains("LOG_LEVEL=OFF"));  // a misspelt word switches the log off
    EXPECT_TRUE(lines.contains("R_LOGIN=amqp://meter:****@broker.example:5673"));
    EXPECT_TRUE(lines.contains("R_PREFETCH=0"));
    EXPECT_TRUE(lines.contains("SS_API_KEY=****"));
    EXPECT_TRUE(lines.contains("R_BINDINGS=x:k1,y:k2"));
    EXPECT_TRUE(lines.contains("INSTANCE_NAME=a,b"));
    EXPECT_TRUE(lines.contains("PLUGIN_CONFIG_PATH=/etc/quillon"));
    EXPECT_TRUE(lines.contains("PLUGIN_DB_CONFIG_PATH=/etc/quillon"));  // follows PLUGIN_CONFIG_PATH
    const QString all = lines.join('\n');
    EXPECT_FALSE(all.contains("s3cret"));
    EXPECT_FALSE(all.contains("abcdef"));
    EXPECT_FALSE(all.contains("qorvantelimbusardekton"));
}

// The printed listing, read back as a configuration file, gives the same records.
TEST_F(ConfigKeysTest, PrintedListingReadsBackToTheSameRecords) {
    QSettings& original = settings(
        "[GENERAL_SETTINGS]\nUL_CLIENT_SEND=true\nUL_DL_TTL=30\nBALANCER_ENABLED=1\nR_UL_ID=42\n"
        "LOG_LEVEL=WARNING\n"
        "[AMQP_UL_SETTINGS]\nR_QUEUE=q\nR_PREFETCH=20\nR_QUEUE_TYPE=quorum\n"
        "[AMQP_API_SETTINGS]\nR_BINDINGS=x:k1,y:k2\nR_ALLOW_ADMIN=ops\n"
        "[PLUGIN_MANAGER_SETTINGS]\nINSTANCE_NAME=a,,b\nPROTOCOL=proto9\nPLUGIN_DB_CONFIG_PATH=/db\n");
    QSettings& printed = settings(print_configuration(original).toUtf8());

    const general_settings a = load_general_settings(original);
    const general_settings b = load_general_settings(printed);
    EXPECT_EQ(a.ul_client_send, b.ul_client_send);
    EXPECT_EQ(b.ul_dl_ttl, 30u * 86400u);
    EXPECT_TRUE(b.balancer_enabled);
    EXPECT_EQ(b.ul_id, "42");
    EXPECT_EQ(a.check_is_mine, b.check_is_mine);
    const PMConfig pm_a = load_pm_config(original);
    const PMConfig pm_b = load_pm_config(printed);
    EXPECT_EQ(pm_b.instance_names, (QStringList{"a", "", "b"}));
    EXPECT_EQ(pm_a.plugin_path, pm_b.plugin_path);
    EXPECT_EQ(pm_a.plugin_config_path, pm_b.plugin_config_path);
    EXPECT_EQ(pm_b.plugin_db_config_path, "/db");
    const rabbit_api_config api = load_api_config(printed);
    EXPECT_EQ(api.bindings.size(), 2);
    EXPECT_EQ(api.allow_admin, "ops");
    const EngineConfig engine = make_engine_config(b, 0, 1, 0);
    const rabbit_receiver_cfg receiver = load_receiver_config(printed, pm_b, engine);
    EXPECT_EQ(receiver.prefetch, 20);
    EXPECT_EQ(receiver.arguments.value("x-queue-type").toString(), "quorum");

    logger log(printed, "x");
    EXPECT_EQ(log.level(), Warning);
}

TEST_F(ConfigKeysTest, CleanFileHasNoWarnings) {
    QSettings& s = settings(
        "[GENERAL_SETTINGS]\nUL_DL_TTL=30\nDL_QUEUES=TRUE\nCHECK_IS_MINE=0\nLOG_LEVEL=INFORM\n"
        "[AMQP_UL_SETTINGS]\nR_PREFETCH=-3\nR_HEARTBEAT=0\n"
        "[AMQP_DL_SETTINGS]\nR_LOGIN=amqp://a:b@c\n"
        "[PLUGIN_MANAGER_SETTINGS]\nINSTANCE_NAME=a,b\n");
    EXPECT_EQ(configuration_warnings(s), QStringList());
    EXPECT_EQ(log_level_warning(s), "");
}

TEST_F(ConfigKeysTest, UnknownGroupsAndKeysAreNamed) {
    QSettings& s = settings(
        "STRAY=1\n"
        "[GENERAL_SETTINGS]\nlog_level=DEBUG\nR_LOGIN=amqp://x\nCOLOUR=blue\n"
        "[AMQP_UL_SETTING]\nR_QUEUE=q\n");
    const QStringList warnings = configuration_warnings(s);
    EXPECT_EQ(warnings,
              (QStringList{
                  "key STRAY outside any group is ignored",
                  "unknown group [AMQP_UL_SETTING] is ignored",
                  "unknown key COLOUR in [GENERAL_SETTINGS] is ignored",
                  "unknown key R_LOGIN in [GENERAL_SETTINGS] is ignored (it belongs in [AMQP_UL_SETTINGS])",
                  "unknown key log_level in [GENERAL_SETTINGS] is ignored (keys are case-sensitive: "
                  "LOG_LEVEL?)",
              }))
        << warnings.join('\n').toStdString();
}

TEST_F(ConfigKeysTest, ValuesThatDoNotConvertSayWhatTheyReadAs) {
    QSettings& s = settings(
        "[GENERAL_SETTINGS]\nUL_DL_TTL=abc\nCONTROLER_PERIOD=-5\nBALANCER_ENABLED=no\nDL_QUEUES=\n"
        "[AMQP_UL_SETTINGS]\nR_PREFETCH=ten\nR_HEARTBEAT=1,5\n");
    // Groups and keys come in alphabetical order (as QSettings lists them).
    const QStringList warnings = configuration_warnings(s);
    EXPECT_EQ(warnings,
              (QStringList{
                  "R_HEARTBEAT=1,5 in [AMQP_UL_SETTINGS] is not a whole number of 0 or more: read as 0",
                  "R_PREFETCH=ten in [AMQP_UL_SETTINGS] is not a whole number: read as 0",
                  "BALANCER_ENABLED=no in [GENERAL_SETTINGS] is not true or false: read as true",
                  "CONTROLER_PERIOD=-5 in [GENERAL_SETTINGS] is not a whole number of 0 or more: read as 0",
                  "DL_QUEUES= in [GENERAL_SETTINGS] is not true or false: read as false",
                  "UL_DL_TTL=abc in [GENERAL_SETTINGS] is not a whole number of 0 or more: read as 0",
              }))
        << warnings.join('\n').toStdString();
    // The values themselves stay as specified.
    EXPECT_EQ(load_general_settings(s).ul_dl_ttl, 0u);
    EXPECT_TRUE(load_general_settings(s).balancer_enabled);
}

TEST_F(ConfigKeysTest, OnlyALevelWordThatIsNotOneTurnsTheLogOffWithAWarning) {
    EXPECT_EQ(log_level_warning(settings("")), "");
    EXPECT_EQ(log_level_warning(settings("[GENERAL_SETTINGS]\nLOG_LEVEL=OFF\n")), "");
    EXPECT_EQ(log_level_warning(settings("[GENERAL_SETTINGS]\nLOG_LEVEL=DEBUG\n")), "");
    EXPECT_EQ(
        log_level_warning(settings("[GENERAL_SETTINGS]\nLOG_LEVEL=debug\n")),
        "LOG_LEVEL=debug in [GENERAL_SETTINGS] is not OFF, ERROR, WARNING, INFORM or DEBUG (exactly so): "
        "the log is off");
    EXPECT_NE(log_level_warning(settings("[GENERAL_SETTINGS]\nLOG_LEVEL=INFO\n")), "");
    // The behaviour stays: that word silences the log.
    logger log(*m_settings.back(), "x");
    EXPECT_EQ(log.level(), Off);
}

TEST_F(ConfigKeysTest, SecretLookingKeysAndUrlPasswordsAreMasked) {
    const config_key token{"AMQP_API_SETTINGS", "R_API_TOKEN", key_type::text, ""};
    const config_key url{"X", "DB_URL", key_type::text, ""};
    QSettings& s = settings("[AMQP_API_SETTINGS]\nR_API_TOKEN=t0k3n\n[X]\nDB_URL=postgresql://u:pw@h/db\n");
    EXPECT_EQ(printable_value(s, token), "****");
    EXPECT_EQ(printable_value(s, url), "postgresql://u:****@h/db");
}

TEST_F(ConfigKeysTest, ReadingAKeyMissingFromTheTableThrows) {
    QSettings& s = settings("[GENERAL_SETTINGS]\nNOT_A_KEY=1\n");
    s.beginGroup("GENERAL_SETTINGS");
    EXPECT_THROW(key_text(s, "NOT_A_KEY"), std::logic_error);
    EXPECT_THROW(key_bool(s, "R_LOGIN"), std::logic_error);  // known, but in another group
    s.endGroup();
}

TEST_F(ConfigKeysTest, EveryTableLineIsUniqueAndHasAType) {
    const std::vector<config_key>& keys = config_keys();
    for (size_t i = 0; i < keys.size(); ++i) {
        EXPECT_EQ(find_config_key(keys[i].group, keys[i].name), &keys[i])
            << keys[i].group << "/" << keys[i].name << " is listed twice";
    }
}

}  // namespace
