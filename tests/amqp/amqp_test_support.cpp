#include "amqp_test_support.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <QUuid>

namespace amqp_test {

QString broker_url() {
    static const QString url = [] {
        QProcess p;
        p.start(QUILLON_TEST_BROKER, {"url"});
        p.waitForFinished(10000);
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    }();
    return url;
}

QString dead_url() {
    return "amqp://guest:secret@127.0.0.1:1";
}

const QString& exchange() {
    static const QString name = "norvik.api";
    return name;
}

QString unique(const QString& prefix) {
    return prefix + "." + QUuid::createUuid().toString(QUuid::WithoutBraces).left(8);
}

bool broker_script(const QStringList& args, int timeout_ms) {
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QUILLON_TEST_BROKER, args);
    // The loop keeps running meanwhile: the code under test lives on it.
    const bool finished = wait_for([&] { return p.state() == QProcess::NotRunning; }, timeout_ms);
    return finished && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

bool publish_persistent(const QString& exchange_name, const QString& key, const QByteArray& body) {
    QProcess p;
    p.start("amqp-publish", {"--url=" + broker_url() + "/%2Fapi", "--exchange=" + exchange_name,
                             "--routing-key=" + key, "--persistent", "--body=" + QString::fromUtf8(body)});
    return p.waitForFinished(10000) && p.exitCode() == 0;
}

qint64 broker_pid() {
    // The node's folder, as scripts/test-broker chooses it.
    const QByteArray dir = qgetenv("QUILLON_TEST_BROKER_DIR");
    QFile f((dir.isEmpty() ? QString("/tmp/quillon-test-broker") : QString::fromUtf8(dir)) + "/node.pid");
    if (!f.open(QIODevice::ReadOnly)) {
        return 0;
    }
    return f.readAll().trimmed().toLongLong();
}

bool wait_for(const std::function<bool()>& predicate, int timeout_ms) {
    return QTest::qWaitFor(predicate, timeout_ms);
}

void spin(int ms) {
    QTest::qWait(ms);
}

test_log::test_log() {
    m_path = QDir::temp().filePath(unique("quillon-amqp-test") + ".log");
    m_logger = std::make_unique<logger>(m_path, Debug, "test");
}

test_log::~test_log() {
    m_logger.reset();
    if (::testing::Test::HasFailure() || qEnvironmentVariableIsSet("QUILLON_KEEP_TEST_LOGS")) {
        // Kept for the post-mortem.
        std::fprintf(stderr, "test log kept: %s\n", qPrintable(m_path));
    } else {
        QFile::remove(m_path);
    }
}

QString test_log::text() const {
    QFile f(m_path);
    f.open(QIODevice::ReadOnly);
    return QString::fromUtf8(f.readAll());
}

int test_log::count(const QString& needle) const {
    return text().count(needle);
}

int test_log::index_of(const QString& needle, int from) const {
    return text().indexOf(needle, from);
}

rabbit_receiver_cfg receiver_cfg(const QString& queue, const QStringList& keys, int prefetch) {
    rabbit_receiver_cfg cfg;
    cfg.url = broker_url();
    cfg.queue = queue;
    cfg.vhost = "/api";
    for (const QString& key : keys) {
        cfg.bindings.append({exchange(), key});
    }
    cfg.prefetch = prefetch;
    // Test queues go away by themselves a minute after their last consumer.
    cfg.arguments.insert("x-expires", 60000);
    return cfg;
}

rabbit_publisher_config publisher_cfg(const QString& exchange_name) {
    rabbit_publisher_config cfg;
    cfg.url = broker_url();
    cfg.exchange = exchange_name;
    cfg.vhost = "/api";
    return cfg;
}

}  // namespace amqp_test
