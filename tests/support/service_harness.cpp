#include "service_harness.h"

#include "amqp/amqp_connection.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QJsonDocument>
#include <QTest>
#include <QTextStream>
#include <QThread>
#include <QUrl>
#include <QUuid>
#include <csignal>

namespace e2e {

QString broker_url() {
    const QByteArray env = qgetenv("QUILLON_TEST_AMQP_URL");
    return env.isEmpty() ? QStringLiteral("amqp://guest:guest@127.0.0.1:35672") : QString::fromUtf8(env);
}

QString unique_name(const QString& prefix) {
    return prefix + "_" + QUuid::createUuid().toString(QUuid::Id128).left(12);
}

bool wait_until(const std::function<bool()>& done, int timeout_ms) {
    const int factor = qEnvironmentVariableIntValue("QUILLON_TEST_TIME_FACTOR");
    return QTest::qWaitFor(done, timeout_ms * (factor > 1 ? factor : 1));
}

service_process::service_process() {
    m_command_queue = unique_name("quillon_cmd");
    m_command_key = "cmd.in." + unique_name("quillon");
    const QString url = broker_url();
    set("GENERAL_SETTINGS", "LOG_FILE_PATH", m_dir.filePath("quillon.log"));
    set("GENERAL_SETTINGS", "LOG_LEVEL", "DEBUG");
    set("GENERAL_SETTINGS", "UL_CLIENT_SEND", "true");
    set("AMQP_UL_SETTINGS", "R_LOGIN", url);
    set("AMQP_UL_SETTINGS", "R_QUEUE", unique_name("ul"));
    set("AMQP_UL_CLIENT_SETTINGS", "R_LOGIN", url);
    set("AMQP_API_SETTINGS", "R_LOGIN", url);
    set("AMQP_API_SETTINGS", "R_QUEUE", m_command_queue);
    set("AMQP_API_SETTINGS", "R_BINDINGS", "norvik.api:" + m_command_key);
    set("PLUGIN_MANAGER_SETTINGS", "PLUGIN_PATH", QUILLON_BIN_DIR);
    set("PLUGIN_MANAGER_SETTINGS", "PLUGIN_CONFIG_PATH", QUILLON_BIN_DIR);
    set("PLUGIN_MANAGER_SETTINGS", "PLUGIN_DB_CONFIG_PATH", m_dir.path());
    set("PLUGIN_MANAGER_SETTINGS", "DB_NAME", "db_driver_dummy");
    m_process.setWorkingDirectory(m_dir.path());
}

service_process::~service_process() {
    if (running()) {
        stop();
    }
}

void service_process::set(const QString& group, const QString& key, const QString& value) {
    m_ini[group][key] = value;
}

void service_process::set_database(const QString& db_name, const QJsonObject& configuration) {
    set("PLUGIN_MANAGER_SETTINGS", "DB_NAME", db_name);
    QFile file(m_dir.filePath("plug_" + db_name + ".json"));
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        file.write(QJsonDocument(configuration).toJson());
    }
}

void service_process::write_ini() {
    QFile file(m_dir.filePath("quillon.ini"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return;
    }
    QTextStream out(&file);
    for (auto group = m_ini.begin(); group != m_ini.end(); ++group) {
        out << "[" << group.key() << "]\n";
        for (auto entry = group.value().begin(); entry != group.value().end(); ++entry) {
            // Quoted so that commas stay part of the value.
            out << entry.key() << "=\"" << entry.value() << "\"\n";
        }
    }
}

bool service_process::launch(int instances, int position) {
    write_ini();
    m_process.start(QUILLON_BIN_DIR "/quillon",
                    {"-c", m_dir.filePath("quillon.ini"), "-i", QString::number(instances), "-n",
                     QString::number(position)});
    return m_process.waitForStarted(10000);
}

bool service_process::start(int instances, int position) {
    if (!launch(instances, position)) {
        return false;
    }
    // Both receivers (uplinks and commands) report when their last binding is confirmed.
    return wait_until([this] { return log().count("Rabbit_man_ul: Queue bound") >= 2 || !running(); },
                      30000) &&
           running();
}

int service_process::stop() {
    if (running()) {
        ::kill(static_cast<pid_t>(m_process.processId()), SIGTERM);
    }
    return wait_for_exit() ? m_process.exitCode() : -1;
}

void service_process::kill_hard() {
    if (running()) {
        ::kill(static_cast<pid_t>(m_process.processId()), SIGKILL);
        m_process.waitForFinished(15000);
    }
}

bool service_process::wait_for_exit(int timeout_ms) {
    if (m_process.state() == QProcess::NotRunning) {
        return true;
    }
    return m_process.waitForFinished(timeout_ms);
}

QString service_process::log() const {
    QFile file(m_dir.filePath("quillon.log"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QByteArray service_process::standard_error() {
    return m_process.readAllStandardError();
}

QJsonObject received::json() const {
    return QJsonDocument::fromJson(payload).object();
}

probe::probe(const QStringList& keys) {
    m_log = std::make_unique<logger>(m_dir.filePath("probe.log"), Debug, "probe");
    rabbit_receiver_cfg cfg;
    cfg.url = broker_url();
    cfg.queue = unique_name("probe");
    cfg.vhost = "/api";
    for (const QString& key : keys) {
        cfg.bindings.append({"norvik.api", key});
    }
    cfg.queue_options = 0x04 | 0x08;  // exclusive, auto-delete
    cfg.prefetch = 100;
    m_receiver = std::make_unique<rabbit_receiver>(*m_log, cfg, nullptr, true, true);
    QObject::connect(m_receiver.get(), &rabbit_receiver::raw_routekey_data_received,
                     [this](const QByteArray& payload, const QString& key, uint64_t tag) {
                         m_messages.push_back({key, payload});
                         m_receiver->ack_message(tag, false);
                     });
}

probe::~probe() = default;

bool probe::wait_ready(int timeout_ms) {
    return wait_until(
        [this] {
            QFile file(m_dir.filePath("probe.log"));
            return file.open(QIODevice::ReadOnly) && file.readAll().contains("Rabbit_man_ul: Queue bound");
        },
        timeout_ms);
}

bool probe::wait_for(size_t count, int timeout_ms) {
    return wait_until([this, count] { return m_messages.size() >= count; }, timeout_ms);
}

sender::sender(logger& log, const QString& url, bool stamp_user) {
    rabbit_publisher_config cfg;
    cfg.url = url.isEmpty() ? broker_url() : url;
    m_publisher = std::make_unique<rabbit_publisher_impl>(log, cfg);
    if (stamp_user) {
        m_publisher->transport().set_user_id(QUrl(cfg.url).userName());
    }
}

sender::~sender() = default;

bool sender::wait_ready(int timeout_ms) {
    return wait_until([this] { return m_publisher->is_connected(); }, timeout_ms);
}

void sender::publish(const QString& routing_key, const QJsonObject& message) {
    publish_raw(routing_key, QJsonDocument(message).toJson(QJsonDocument::Compact));
}

void sender::publish_raw(const QString& routing_key, const QByteArray& body) {
    m_publisher->publish_string(body, routing_key.toLatin1(), "text/plain");
}

QJsonObject command(const QString& type, const QJsonObject& data, const QString& sender_key) {
    return QJsonObject{{"msg_type", type},
                       {"cmd_id", QUuid::createUuid().toString()},
                       {"sender", sender_key},
                       {"data", data}};
}

}  // namespace e2e
