#include "bench/broker.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QFile>
#include <QProcess>
#include <QUrl>

#include "amqp/amqp_connection.h"
#include "amqp/amqp_url.h"
#include "bench/proc_stats.h"
#include "bench/wait.h"

namespace bench {

namespace {

QString private_node_dir() {
    const QByteArray dir = qgetenv("QUILLON_TEST_BROKER_DIR");
    return dir.isEmpty() ? QStringLiteral("/tmp/quillon-test-broker") : QString::fromUtf8(dir);
}

int private_node_port() {
    const QByteArray port = qgetenv("QUILLON_TEST_BROKER_PORT");
    return port.isEmpty() ? 35672 : port.toInt();
}

QString private_node_url() {
    return QString("amqp://guest:guest@localhost:%1").arg(private_node_port());
}

// The private node writes its beam.smp process id to node.pid; any other broker is
// found by its process name when it is the only one on the machine.
pid_t broker_pid(const QString& url) {
    if (amqp::url_parts::parse(url).port == private_node_port()) {
        QFile file(private_node_dir() + "/node.pid");
        if (file.open(QIODevice::ReadOnly)) {
            const pid_t pid = pid_t(file.readAll().trimmed().toInt());
            if (pid > 0 && cpu_seconds(pid) > 0) {
                return pid;
            }
        }
    }
    return find_process("beam.smp");
}

}  // namespace

bool port_answers(const QString& url) {
    const amqp::url_parts parts = amqp::url_parts::parse(url);
    if (!parts.valid) {
        return false;
    }
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const QByteArray port = QByteArray::number(parts.port);
    if (getaddrinfo(parts.host.toUtf8().constData(), port.constData(), &hints, &found) != 0) {
        return false;
    }
    bool answered = false;
    for (addrinfo* a = found; a && !answered; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype, a->ai_protocol);
        if (fd >= 0) {
            answered = ::connect(fd, a->ai_addr, a->ai_addrlen) == 0;
            ::close(fd);
        }
    }
    freeaddrinfo(found);
    return answered;
}

bool open_broker(const QString& given_url, broker& out, QString& error) {
    out.url = given_url.isEmpty() ? private_node_url() : given_url;
    if (!port_answers(out.url)) {
        if (!given_url.isEmpty()) {
            error = "nothing answers at " + mask_url_password(given_url);
            return false;
        }
        QProcess script;
        script.start(QUILLON_TEST_BROKER, {"start"});
        if (!script.waitForFinished(180000) || script.exitCode() != 0) {
            error = "the private broker did not start: " + QString::fromUtf8(script.readAllStandardError());
            return false;
        }
        out.started_here = true;
    }
    out.pid = broker_pid(out.url);
    return true;
}

void stop_private_broker() {
    QProcess script;
    script.start(QUILLON_TEST_BROKER, {"stop"});
    script.waitForFinished(60000);
}

broker_admin::broker_admin(logger& log, const broker& target)
    : m_target(target), m_connection(std::make_unique<amqp::connection>(log)) {
    m_connection->set_virtual_host(target.vhost);
    m_connection->connect_to_host(target.url);
}

broker_admin::~broker_admin() = default;

bool broker_admin::wait_ready(int timeout_ms) {
    if (!wait_until([this] { return m_connection->is_connected(); }, timeout_ms)) {
        return false;
    }
    if (m_channel == 0 || !m_connection->channel_open(m_channel)) {
        m_channel = m_connection->open_channel();
    }
    return m_channel != 0;
}

bool broker_admin::declare(const QString& queue, int options, const amqp_bindings& bindings) {
    if (!wait_ready() || !m_connection->declare_queue(m_channel, queue, options, {})) {
        return false;
    }
    for (const auto& binding : bindings) {
        if (!m_connection->bind_queue(m_channel, queue, binding.first, binding.second)) {
            return false;
        }
    }
    return true;
}

bool broker_admin::remove(const QString& queue) {
    const amqp::url_parts parts = amqp::url_parts::parse(m_target.url);
    const QString url = QString("amqp://%1:%2@%3:%4/%5")
                            .arg(parts.user, parts.password, parts.host)
                            .arg(parts.port)
                            .arg(QString::fromUtf8(QUrl::toPercentEncoding(m_target.vhost)));
    QProcess tool;
    tool.start("amqp-delete-queue", {"--url=" + url, "--queue=" + queue});
    return tool.waitForFinished(15000) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
}

QString broker_admin::error() const {
    return m_connection->last_error();
}

}  // namespace bench
