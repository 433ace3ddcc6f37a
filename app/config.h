#pragma once

#include <QHash>
#include <QList>
#include <QPair>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <cstdint>

class logger;

// Default broker: the local machine with the broker's guest account.
inline const char* const default_broker_url = "amqp://guest:guest@localhost:5672";

using amqp_bindings = QList<QPair<QString, QString>>;  // (exchange, routing key)

struct general_settings {
    bool check_is_mine = true;
    bool ul_client_send = false;
    bool ul_client_send_wrap = false;
    uint32_t ul_dl_ttl = 365u * 86400u;  // seconds
    uint32_t controller_period = 1000;   // ms
    QString exchange = "norvik.api";
    QString history_route_key = "ul_history";
    QString ul_route_key = "ul";
    QString ul_id;
    bool balancer_enabled = false;
    QString balancer_route_key = "balancer";
    bool dl_queues = false;
    // Prefix under which the network server re-delivers requested history to this
    // instance (R_HISTORY_PREFIX); empty means the derived default.
    QString history_routing_key_prefix;
    // The HTTP endpoint of metrics and health (METRICS_PORT, 0 = off; METRICS_ADDRESS).
    int metrics_port = 0;
    QString metrics_address = "127.0.0.1";
};

struct EngineConfig {
    general_settings settings;
    uint32_t ul_dl_ttl = 365u * 86400u;
    uint32_t controller_period = 1000;
    int64_t start_time = 0;
    int32_t instances = 1;
    int32_t position = 0;
};

struct PMConfig {
    QString db_name = "db_driver_mongo";
    QString protocol = "proto7";
    QStringList instance_names = {"marl2"};
    QString plugin_path;
    QString plugin_config_path;
    QString plugin_db_config_path;
};

struct rabbit_receiver_cfg {
    QString url;
    QString queue;
    QString vhost;
    amqp_bindings bindings;
    int32_t queue_options = 2;  // durable
    int32_t prefetch = 1;
    QVariantHash arguments;
    int32_t heartbeat = 10;  // seconds, 0 off (R_HEARTBEAT)
    QString ca_cert;         // amqps: verify the broker against this CA file (R_CA_CERT)
};

struct rabbit_publisher_config {
    QString url;
    QString exchange = "norvik.api";
    QString vhost = "/api";
    int32_t heartbeat = 10;
    QString ca_cert;
};

struct rabbit_publisher_clients_config : rabbit_publisher_config {};
struct rabbit_publisher_dl_config : rabbit_publisher_config {};

struct rabbit_api_config {
    QString url;
    QString queue;
    QString vhost;
    amqp_bindings bindings;
    int32_t queue_options = 2;
    int32_t prefetch = 1;
    QVariantHash arguments;
    QString api_key;
    QString exchange_cmd;
    int32_t heartbeat = 10;
    QString ca_cert;
    // Who may run read, write and admin commands: user names separated by commas, or
    // "*" for everyone (the default); checked against each command's user_id.
    QString allow_read = QStringLiteral("*");
    QString allow_write = QStringLiteral("*");
    QString allow_admin = QStringLiteral("*");
};

// Loaders: each reads one INI group; a missing key takes its default silently.
general_settings load_general_settings(QSettings& settings);
PMConfig load_pm_config(QSettings& settings);
rabbit_receiver_cfg load_receiver_config(QSettings& settings, const PMConfig& pm, const EngineConfig& engine,
                                         logger* log = nullptr);
rabbit_api_config load_api_config(QSettings& settings, logger* log = nullptr);
rabbit_publisher_clients_config load_clients_publisher_config(QSettings& settings);
// Kept for completeness: start-up never calls it.
rabbit_publisher_dl_config load_dl_publisher_config(QSettings& settings);
EngineConfig make_engine_config(const general_settings& settings, int64_t start_time, int32_t instances,
                                int32_t position);
// The queue-declare arguments of a consumed queue's group: R_QUEUE_TYPE ("classic" or
// "quorum") as x-queue-type, R_DEAD_LETTER_EXCHANGE and R_DEAD_LETTER_ROUTING_KEY as
// x-dead-letter-exchange and x-dead-letter-routing-key; a key left out adds nothing.
// An unknown queue type is logged and left out.
QVariantHash load_queue_arguments(QSettings& settings, logger* log = nullptr);
// "a:k1,b:k2" -> [(a, k1), (b, k2)]; an item without a colon is skipped with an error line.
amqp_bindings parse_bindings(const QString& text, logger* log = nullptr);
