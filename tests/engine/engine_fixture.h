#pragma once

#include <gtest/gtest.h>
#include <QFile>
#include <QTemporaryDir>
#include <memory>

#include "engine/Engiene.h"
#include "plugins/PluginsManager.h"
#include "recording_endpoints.h"
#include "tests/support/fake_driver.h"

// Where no broker listens: the command client's connection attempts fail at once.
inline const char* const unreachable_broker = "amqp://guest:guest@127.0.0.1:9";

// An engine over the in-memory store plugin, a fake driver and recording outputs.
class EngineFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        m_log = std::make_unique<logger>(m_dir.filePath("engine.log"), Debug, "proto7_marl2_1from0");
        PMConfig pm;
        pm.db_name = "db_driver_dummy";
        pm.plugin_path = QUILLON_BIN_DIR;
        pm.plugin_config_path = m_dir.path();
        pm.plugin_db_config_path = m_dir.path();
        m_plugins = std::make_unique<PluginsManager>(pm, *m_log);
        m_driver = std::make_shared<fake_driver>();
        m_config.settings.ul_client_send = true;
    }

    void make_engine() {
        m_engine.reset();
        m_config.ul_dl_ttl = m_config.settings.ul_dl_ttl;
        m_receiver = std::make_unique<recording_receiver>();
        m_receiver->m_prefetch = m_prefetch;
        m_publisher = std::make_unique<recording_publisher>();
        m_api = std::make_unique<recording_api>();

        DriverBuilder builder;
        builder.build = [this](auto, auto, interfaces::dl_sender, int, int) { return m_driver; };
        builder.state = [this] { return m_plugins->state_database(); };
        m_engine = std::make_unique<Engiene>(
            builder, m_config, m_messages_override ? m_messages_override : messages(),
            m_plugins->eav_database(), clients(), state(),
            engine_outputs{m_publisher.get(), m_api.get(), m_receiver.get()}, *m_log);
        if (m_commands) {
            // Commands come through the command client, which runs them as units of the engine.
            rabbit_api_config api_cfg;
            api_cfg.url = unreachable_broker;
            api_cfg.queue = "cmd";
            api_cfg.vhost = "/api";
            api_cfg.bindings = {{"norvik.api", "cmd.in.quillon"}};
            api_cfg.api_key = "key1";
            api_cfg.exchange_cmd = "norvik.api";
            m_command_client = std::make_unique<rabbit_api_man>(*m_log, api_cfg, m_commands);
            m_engine->attachCommandClient(*m_command_client);
        }
    }

    std::shared_ptr<interfaces::IMessagesDatabase> messages() { return m_plugins->messages_database(); }
    std::shared_ptr<interfaces::IDeviceClientsDatabase> clients() { return m_plugins->clients_database(); }
    std::shared_ptr<interfaces::IDriverState> state() { return m_plugins->state_database(); }

    static QJsonObject uplink(int modem, const QString& protocol = "proto7", const QString& hw = "X") {
        return QJsonObject{{"msg_type", "ul_app"},
                           {"modem_id", modem},
                           {"protocol", protocol},
                           {"hw_type", hw},
                           {"payload", "0a0b"},
                           {"iterator", 7},
                           {"time_detected", 1700000000},
                           {"station_id", 12},
                           {"rssi", -90},
                           {"snr", 8},
                           {"phy", "ul_phy1"},
                           {"dl_phy", "dl_phy2"},
                           {"bs_tz", 3}};
    }

    model::per_modem<model::ul_message> stored_roll(int modem) {
        model::roll_query query;
        query.modem_id = {modem};
        query.from = QDateTime::fromSecsSinceEpoch(0, Qt::UTC);
        query.to = QDateTime::fromSecsSinceEpoch(4000000000LL, Qt::UTC);
        query.limit = 0;
        model::per_modem<model::ul_message> out;
        messages()->ul().get_roll(out, query);
        return out;
    }

    QString log_text() {
        QFile file(m_dir.filePath("engine.log"));
        file.open(QIODevice::ReadOnly);
        return QString::fromUtf8(file.readAll());
    }

    QTemporaryDir m_dir;
    std::unique_ptr<logger> m_log;
    std::unique_ptr<PluginsManager> m_plugins;
    std::shared_ptr<fake_driver> m_driver;
    EngineConfig m_config;
    int m_prefetch = 10;
    command_factory m_commands;
    // The engine's messages store instead of the plugin's (to wrap it).
    std::shared_ptr<interfaces::IMessagesDatabase> m_messages_override;
    // The engine's outputs and its command client outlive it.
    std::unique_ptr<recording_receiver> m_receiver;
    std::unique_ptr<recording_publisher> m_publisher;
    std::unique_ptr<recording_api> m_api;
    std::unique_ptr<rabbit_api_man> m_command_client;
    std::unique_ptr<Engiene> m_engine;
};
