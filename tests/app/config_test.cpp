#include <gtest/gtest.h>

#include <QSettings>
#include <QTemporaryDir>

#include "app/config.h"
#include "app/logger.h"
#include "test_support.h"

namespace {

using binding = QPair<QString, QString>;

class ConfigTest : public ::testing::Test {
protected:
    void SetUp() override {
        app_test::core_app();
        ASSERT_TRUE(m_dir.isValid());
    }

    // Writes the INI text by hand so the real file format is what gets parsed.
    QSettings& settings(const QByteArray& ini) {
        // A new file name each time: QSettings caches what it read per path.
        ++m_ini_count;
        app_test::write_text(ini_path(), ini);
        m_settings = std::make_unique<QSettings>(ini_path(), QSettings::IniFormat);
        return *m_settings;
    }

    QString ini_path() const { return m_dir.filePath(QString("test%1.ini").arg(m_ini_count)); }
    QString log_path() const { return m_dir.filePath("test.log"); }

    rabbit_receiver_cfg receiver(const QByteArray& ini, int instances = 1, int position = 0) {
        QSettings& s = settings(ini);
        const PMConfig pm = load_pm_config(s);
        const EngineConfig engine = make_engine_config(load_general_settings(s), 0, instances, position);
        return load_receiver_config(s, pm, engine);
    }

    QTemporaryDir m_dir;
    std::unique_ptr<QSettings> m_settings;
    int m_ini_count = 0;
};

TEST_F(ConfigTest, EmptyFileGivesTheDefaults) {
    QSettings& s = settings("");
    const general_settings g = load_general_settings(s);
    EXPECT_FALSE(g.ul_client_send);
    EXPECT_FALSE(g.ul_client_send_wrap);
    EXPECT_TRUE(g.check_is_mine);
    EXPECT_FALSE(g.dl_queues);
    EXPECT_EQ(g.exchange, "norvik.api");
    EXPECT_EQ(g.history_route_key, "ul_history");
    EXPECT_EQ(g.ul_id, "");
    EXPECT_EQ(g.ul_route_key, "ul");
    EXPECT_EQ(g.ul_dl_ttl, 31536000u);  // 365 days
    EXPECT_EQ(g.controller_period, 1000u);
    EXPECT_FALSE(g.balancer_enabled);
    EXPECT_EQ(g.balancer_route_key, "balancer");
    EXPECT_EQ(g.history_routing_key_prefix, "");

    const PMConfig pm = load_pm_config(s);
    const QString exe_dir = QCoreApplication::applicationDirPath();
    ASSERT_FALSE(exe_dir.isEmpty());
    EXPECT_EQ(pm.db_name, "db_driver_mongo");
    EXPECT_EQ(pm.protocol, "proto7");
    EXPECT_EQ(pm.instance_names, QStringList{"marl2"});
    EXPECT_EQ(pm.plugin_path, exe_dir);
    EXPECT_EQ(pm.plugin_config_path, exe_dir);
    EXPECT_EQ(pm.plugin_db_config_path, exe_dir);

    const EngineConfig engine = make_engine_config(g, 0, 1, 0);
    const rabbit_receiver_cfg r = load_receiver_config(s, pm, engine);
    EXPECT_EQ(r.url, "amqp://guest:guest@localhost:5672");
    EXPECT_EQ(r.queue, "test_parser_proto7_marl2_0from1");
    EXPECT_EQ(r.vhost, "/api");
    EXPECT_EQ(r.prefetch, 10);
    EXPECT_EQ(r.bindings, (amqp_bindings{binding("norvik.api", "*.0.ul.marl2.proto7.#"),
                                         binding("norvik.api", "*.0.ul_history.marl2.proto7.#")}));

    const rabbit_api_config api = load_api_config(s);
    EXPECT_EQ(api.url, "amqp://guest:guest@localhost:5672");
    EXPECT_EQ(api.exchange_cmd, "norvik.api");
    EXPECT_EQ(api.vhost, "/api");
    EXPECT_EQ(api.queue, "quillon_cmd_in");
    EXPECT_EQ(api.bindings, amqp_bindings{binding("norvik.api", "cmd.in.quillon")});
    EXPECT_EQ(api.api_key, "qorvantelimbusardekton");
    EXPECT_EQ(api.queue_options, 2);
    EXPECT_EQ(api.prefetch, 1);
    EXPECT_TRUE(api.arguments.isEmpty());

    const rabbit_publisher_clients_config clients = load_clients_publisher_config(s);
    EXPECT_EQ(clients.url, "amqp://guest:guest@localhost:5672");
    EXPECT_EQ(clients.exchange, "norvik.api");
    EXPECT_EQ(clients.vhost, "/api");
}

TEST_F(ConfigTest, MissingFileGivesTheSameDefaults) {
    QSettings s(m_dir.filePath("absent.ini"), QSettings::IniFormat);
    const PMConfig pm = load_pm_config(s);
    const rabbit_receiver_cfg r =
        load_receiver_config(s, pm, make_engine_config(load_general_settings(s), 0, 1, 0));
    EXPECT_EQ(r.queue, "test_parser_proto7_marl2_0from1");
    EXPECT_EQ(r.bindings.size(), 2);
}

TEST_F(ConfigTest, ValuesAreReadFromTheirGroups) {
    QSettings& s = settings(
        "[GENERAL_SETTINGS]\n"
        "UL_CLIENT_SEND=true\nUL_CLIENT_SEND_MSQ_TYPE_WRAPE=true\nCHECK_IS_MINE=false\nDL_QUEUES=1\n"
        "EXCHANGE=ex\nR_HISTORY_ROUTE_KEY=hist\nR_UL_ROUTE_KEY=up\nUL_DL_TTL=2\nCONTROLER_PERIOD=250\n"
        "BALANCER_ROUTE_KEY=bal\nR_HISTORY_PREFIX=replay.me\n"
        "[PLUGIN_MANAGER_SETTINGS]\nDB_NAME=db_driver_sqlite\nPROTOCOL=wm\n"
        "PLUGIN_PATH=/p\nPLUGIN_CONFIG_PATH=/conf\n"
        "[AMQP_UL_SETTINGS]\nR_LOGIN=amqp://u:p@h:1\nR_QUEUE=q\nR_VHOST=/v\nR_PREFETCH=7\n"
        "[AMQP_UL_CLIENT_SETTINGS]\nR_LOGIN=amqp://c\nR_EXCHANGE=clients\nR_VHOST=/c\n"
        "[AMQP_DL_SETTINGS]\nR_LOGIN=amqp://d\nR_EXCHANGE=downlinks\nR_VHOST=/d\n"
        "[AMQP_API_SETTINGS]\nR_LOGIN=amqp://a\nR_EXCHANGE_CMD=cmds\nR_VHOST=/a\nR_QUEUE=aq\nSS_API_KEY=k\n");
    const general_settings g = load_general_settings(s);
    EXPECT_TRUE(g.ul_client_send);
    EXPECT_TRUE(g.ul_client_send_wrap);
    EXPECT_FALSE(g.check_is_mine);
    EXPECT_TRUE(g.dl_queues);
    EXPECT_EQ(g.exchange, "ex");
    EXPECT_EQ(g.history_route_key, "hist");
    EXPECT_EQ(g.ul_route_key, "up");
    EXPECT_EQ(g.ul_dl_ttl, 172800u);
    EXPECT_EQ(g.controller_period, 250u);
    EXPECT_EQ(g.balancer_route_key, "bal");
    EXPECT_EQ(g.history_routing_key_prefix, "replay.me");

    const PMConfig pm = load_pm_config(s);
    EXPECT_EQ(pm.db_name, "db_driver_sqlite");
    EXPECT_EQ(pm.protocol, "wm");
    EXPECT_EQ(pm.plugin_path, "/p");
    EXPECT_EQ(pm.plugin_config_path, "/conf");
    EXPECT_EQ(pm.plugin_db_config_path, "/conf");  // follows PLUGIN_CONFIG_PATH

    const EngineConfig engine = make_engine_config(g, 1700000000, 4, 3);
    EXPECT_EQ(engine.ul_dl_ttl, 172800u);
    EXPECT_EQ(engine.controller_period, 250u);
    EXPECT_EQ(engine.start_time, 1700000000);
    EXPECT_EQ(engine.instances, 4);
    EXPECT_EQ(engine.position, 3);
    EXPECT_EQ(engine.settings.ul_route_key, "up");

    const rabbit_receiver_cfg r = load_receiver_config(s, pm, engine);
    EXPECT_EQ(r.url, "amqp://u:p@h:1");
    EXPECT_EQ(r.queue, "q_wm_marl2_3from4");
    EXPECT_EQ(r.vhost, "/v");
    EXPECT_EQ(r.prefetch, 7);
    // EXCHANGE does not apply to the uplink bindings.
    EXPECT_EQ(r.bindings, (amqp_bindings{binding("norvik.api", "*.0.up.marl2.wm.#"),
                                         binding("norvik.api", "*.0.hist.marl2.wm.#")}));

    const rabbit_publisher_clients_config c = load_clients_publisher_config(s);
    EXPECT_EQ(c.url, "amqp://c");
    EXPECT_EQ(c.exchange, "clients");
    EXPECT_EQ(c.vhost, "/c");
    const rabbit_publisher_dl_config d = load_dl_publisher_config(s);
    EXPECT_EQ(d.url, "amqp://d");
    EXPECT_EQ(d.exchange, "downlinks");
    EXPECT_EQ(d.vhost, "/d");

    const rabbit_api_config a = load_api_config(s);
    EXPECT_EQ(a.url, "amqp://a");
    EXPECT_EQ(a.exchange_cmd, "cmds");
    EXPECT_EQ(a.vhost, "/a");
    EXPECT_EQ(a.queue, "aq");
    EXPECT_EQ(a.api_key, "k");
}

TEST_F(ConfigTest, PluginDbConfigPathCanDifferFromPluginConfigPath) {
    const PMConfig pm = load_pm_config(settings("[PLUGIN_MANAGER_SETTINGS]\nPLUGIN_DB_CONFIG_PATH=/db\n"));
    EXPECT_EQ(pm.plugin_config_path, QCoreApplication::applicationDirPath());
    EXPECT_EQ(pm.plugin_db_config_path, "/db");
}

TEST_F(ConfigTest, UplinkIdReplacesTheWildcard) {
    const rabbit_receiver_cfg r = receiver("[GENERAL_SETTINGS]\nR_UL_ID=42\n");
    EXPECT_EQ(r.bindings, (amqp_bindings{binding("norvik.api", "*.0.ul.marl2.proto7.42"),
                                         binding("norvik.api", "*.0.ul_history.marl2.proto7.42")}));
}

TEST_F(ConfigTest, EveryInstanceNameGetsTwoBindingsInOrder) {
    const rabbit_receiver_cfg r = receiver("[PLUGIN_MANAGER_SETTINGS]\nINSTANCE_NAME=a,b\n");
    EXPECT_EQ(r.queue, "test_parser_proto7_a_0from1");  // first name only
    EXPECT_EQ(r.bindings, (amqp_bindings{binding("norvik.api", "*.0.ul.a.proto7.#"),
                                         binding("norvik.api", "*.0.ul_history.a.proto7.#"),
                                         binding("norvik.api", "*.0.ul.b.proto7.#"),
                                         binding("norvik.api", "*.0.ul_history.b.proto7.#")}));
}

TEST_F(ConfigTest, InstanceNamesKeepEmptyPartsAndCase) {
    EXPECT_EQ(load_pm_config(settings("[PLUGIN_MANAGER_SETTINGS]\nINSTANCE_NAME=\n")).instance_names,
              QStringList{""});
    EXPECT_EQ(load_pm_config(settings("[PLUGIN_MANAGER_SETTINGS]\nINSTANCE_NAME=A,,b\n")).instance_names,
              (QStringList{"A", "", "b"}));
    EXPECT_EQ(load_pm_config(settings("[PLUGIN_MANAGER_SETTINGS]\nINSTANCE_NAME=\"x,y\"\n")).instance_names,
              (QStringList{"x", "y"}));

    const rabbit_receiver_cfg r = receiver("[PLUGIN_MANAGER_SETTINGS]\nINSTANCE_NAME=\n");
    EXPECT_EQ(r.queue, "test_parser_proto7__0from1");
    EXPECT_EQ(r.bindings, (amqp_bindings{binding("norvik.api", "*.0.ul..proto7.#"),
                                         binding("norvik.api", "*.0.ul_history..proto7.#")}));
}

TEST_F(ConfigTest, BalancerBindsOneKeyPerInstanceWithPositionThenCount) {
    const rabbit_receiver_cfg defaults = receiver("[GENERAL_SETTINGS]\nBALANCER_ENABLED=true\n");
    EXPECT_EQ(defaults.bindings, amqp_bindings{binding("norvik.api", "balancer.marl2.proto7.0.1")});

    const rabbit_receiver_cfg r = receiver(
        "[GENERAL_SETTINGS]\nBALANCER_ENABLED=true\nR_UL_ID=42\n[PLUGIN_MANAGER_SETTINGS]\nINSTANCE_NAME=a,"
        "b\n",
        3, 2);
    EXPECT_EQ(r.queue, "test_parser_proto7_a_2from3");
    EXPECT_EQ(r.bindings, (amqp_bindings{binding("norvik.api", "balancer.a.proto7.2.3"),
                                         binding("norvik.api", "balancer.b.proto7.2.3")}));
}

TEST_F(ConfigTest, TimeToLiveConvertsDaysToSecondsInThirtyTwoBits) {
    EXPECT_EQ(load_general_settings(settings("[GENERAL_SETTINGS]\nUL_DL_TTL=abc\n")).ul_dl_ttl, 0u);
    EXPECT_EQ(load_general_settings(settings("[GENERAL_SETTINGS]\nUL_DL_TTL=0\n")).ul_dl_ttl, 0u);
    EXPECT_EQ(load_general_settings(settings("[GENERAL_SETTINGS]\nUL_DL_TTL=49710\n")).ul_dl_ttl,
              4294944000u);
    // 49711 * 86400 = 4295030400 = 2^32 + 63104
    EXPECT_EQ(load_general_settings(settings("[GENERAL_SETTINGS]\nUL_DL_TTL=49711\n")).ul_dl_ttl, 63104u);
    // 50000 * 86400 = 4320000000 = 2^32 + 25032704
    EXPECT_EQ(load_general_settings(settings("[GENERAL_SETTINGS]\nUL_DL_TTL=50000\n")).ul_dl_ttl, 25032704u);
    EXPECT_EQ(load_general_settings(settings("[GENERAL_SETTINGS]\nCONTROLER_PERIOD=x\n")).controller_period,
              0u);
    EXPECT_EQ(receiver("[AMQP_UL_SETTINGS]\nR_PREFETCH=many\n").prefetch, 0);
}

TEST_F(ConfigTest, CommandBindingsAreParsedInOrder) {
    const rabbit_api_config api = load_api_config(settings("[AMQP_API_SETTINGS]\nR_BINDINGS=x:k1,y:k2\n"));
    EXPECT_EQ(api.bindings, (amqp_bindings{binding("x", "k1"), binding("y", "k2")}));

    EXPECT_EQ(parse_bindings(":k,x:"), (amqp_bindings{binding("", "k"), binding("x", "")}));
    EXPECT_EQ(parse_bindings("x:k:extra"), amqp_bindings{binding("x", "k")});
    EXPECT_TRUE(parse_bindings("").isEmpty());
}

TEST_F(ConfigTest, BindingWithoutColonIsSkippedWithAnErrorLine) {
    logger log(log_path(), Error, "proto7_marl2_1from0");
    const rabbit_api_config api =
        load_api_config(settings("[AMQP_API_SETTINGS]\nR_BINDINGS=x:k1,broken,y:k2\n"), &log);
    EXPECT_EQ(api.bindings, (amqp_bindings{binding("x", "k1"), binding("y", "k2")}));

    const QStringList lines = app_test::log_lines(log_path());
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].contains(" Error proto7_marl2_1from0: ")) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].contains("broken")) << lines[0].toStdString();

    // Without a logger the item is still skipped.
    EXPECT_EQ(parse_bindings("broken,z:k"), amqp_bindings{binding("z", "k")});
}

}  // namespace

namespace {

TEST_F(ConfigTest, MetricsEndpointIsOffOnTheLoopbackByDefault) {
    const general_settings defaults = load_general_settings(settings(""));
    EXPECT_EQ(defaults.metrics_port, 0);
    EXPECT_EQ(defaults.metrics_address, "127.0.0.1");

    const general_settings set =
        load_general_settings(settings("[GENERAL_SETTINGS]\nMETRICS_PORT=9464\nMETRICS_ADDRESS=::1\n"));
    EXPECT_EQ(set.metrics_port, 9464);
    EXPECT_EQ(set.metrics_address, "::1");
}

}  // namespace
