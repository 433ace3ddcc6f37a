// The receiver and the publisher over amqps:// against the test broker's TLS listener:
// the broker verified against its CA, refused under another CA, not verified without a
// CA file, and a TLS port that never answers the handshake.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QTimer>
#include <QUrl>
#include <vector>

#include "amqp/amqp_connection.h"
#include "amqp/rabbit_publisher.h"
#include "amqp/rabbit_receiver.h"
#include "amqp_test_support.h"
#include "tls_test_support.h"

using namespace amqp_test;

namespace {

struct raw_collector {
    explicit raw_collector(rabbit_receiver& r) {
        QObject::connect(&r, &rabbit_receiver::raw_data_received,
                         [this, &r](QByteArray payload, uint64_t tag) {
                             items.push_back(payload);
                             r.ack_message(tag, false);
                         });
    }
    std::vector<QByteArray> items;
};

// The longest time the event loop went without running a 10 ms timer.
class loop_watch {
public:
    loop_watch() {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout,
                         [this] { m_longest_gap = std::max(m_longest_gap, m_since_last.restart()); });
        m_since_last.start();
        m_timer.start();
    }
    qint64 longest_gap_ms() const { return m_longest_gap; }

private:
    QTimer m_timer;
    QElapsedTimer m_since_last;
    qint64 m_longest_gap = 0;
};

// A loopback port whose connections the kernel accepts and nobody ever reads.
class silent_port {
public:
    silent_port() {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
            ::listen(m_fd, 8) == 0 &&
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            m_port = ntohs(address.sin_port);
        }
    }
    ~silent_port() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    silent_port(const silent_port&) = delete;
    silent_port& operator=(const silent_port&) = delete;
    int port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
};

// The URL as log lines show it: the password masked.
QString masked(const QString& url) {
    QUrl parsed(url);
    return parsed.scheme() + "://" + parsed.userName() + ":****@" + parsed.host() + ":" +
           QString::number(parsed.port());
}

class amqps : public ::testing::Test {
protected:
    void SetUp() override {
        if (tls_test::tls_switched_off()) {
            GTEST_SKIP() << "the test broker runs without its TLS listener (QUILLON_TEST_BROKER_TLS=0)";
        }
        m_url = tls_test::broker_tls_url();
        m_ca = tls_test::broker_ca_file();
        ASSERT_TRUE(m_url.startsWith("amqps://")) << "scripts/test-broker tls-url gave no amqps URL";
        ASSERT_FALSE(m_ca.isEmpty());
    }

    rabbit_receiver_cfg tls_receiver_cfg(const QString& queue, const QString& key, const QString& ca) const {
        rabbit_receiver_cfg cfg = receiver_cfg(queue, {key});
        cfg.url = m_url;
        cfg.ca_cert = ca;
        return cfg;
    }

    rabbit_publisher_config tls_publisher_cfg(const QString& ca) const {
        rabbit_publisher_config cfg = publisher_cfg();
        cfg.url = m_url;
        cfg.ca_cert = ca;
        return cfg;
    }

    // A receiver and a publisher over TLS with the given CA file (empty: no verification)
    // exchange a small message, a body larger than a TLS record and a burst.
    void expect_exchange(const QString& ca) {
        test_log log;
        const QString key = unique("tls");
        rabbit_receiver receiver(log.get(), tls_receiver_cfg(unique("rx.tls"), key, ca), nullptr, true,
                                 false);
        raw_collector got(receiver);
        rabbit_publisher_impl publisher(log.get(), tls_publisher_cfg(ca));
        ASSERT_TRUE(wait_for([&] {
            return log.count("Rabbit_man_ul: Queue bound") == 1 && publisher.is_connected();
        })) << log.text().toStdString();

        std::vector<QByteArray> sent{"over tls", QByteArray(300 * 1024, 'x')};
        for (int i = 0; i < 100; ++i) {
            sent.push_back("burst " + QByteArray::number(i));
        }
        for (const QByteArray& body : sent) {
            publisher.publish_string(body, key.toLatin1(), "text/plain");
        }
        ASSERT_TRUE(wait_for([&] { return got.items.size() >= sent.size(); })) << got.items.size();
        EXPECT_EQ(got.items, sent);

        // A client of the plain listener reaches the same queue.
        ASSERT_TRUE(publish_persistent(exchange(), key, "from the plain listener"));
        ASSERT_TRUE(wait_for([&] { return got.items.size() == sent.size() + 1; }));
        EXPECT_EQ(got.items.back(), "from the plain listener");

        EXPECT_EQ(log.count("amqp: connected to " + masked(m_url)), 2) << log.text().toStdString();
        EXPECT_EQ(log.count(" failed: "), 0) << log.text().toStdString();
        EXPECT_EQ(log.count(":guest@"), 0);
    }

    QString m_url;
    QString m_ca;
};

}  // namespace

TEST_F(amqps, receiver_and_publisher_exchange_messages_with_the_broker_verified) {
    expect_exchange(m_ca);
}

// The insecure default: amqps without R_CA_CERT encrypts but accepts any certificate, here
// one of a CA that no trust store on this machine holds.
TEST_F(amqps, without_a_ca_file_the_broker_is_not_verified) {
    expect_exchange(QString());
}

TEST_F(amqps, a_broker_certificate_of_another_ca_is_refused_and_retried) {
    tls_test::foreign_ca other;
    ASSERT_TRUE(other.valid()) << "openssl could not make a CA";
    test_log log;
    loop_watch watch;
    rabbit_receiver receiver(log.get(), tls_receiver_cfg(unique("rx.tls.bad"), unique("tls"), other.file()),
                             nullptr, true, false);
    rabbit_publisher_impl publisher(log.get(), tls_publisher_cfg(other.file()));

    // Back-off 250, 500, 1000 ms: three attempts of each within a few seconds.
    const QString failure = "amqp: connection to " + masked(m_url) + " failed: ";
    ASSERT_TRUE(wait_for([&] { return log.count(failure) >= 6; }, 10000)) << log.text().toStdString();
    EXPECT_FALSE(receiver.transport().is_connected());
    EXPECT_FALSE(publisher.is_connected());
    EXPECT_EQ(log.count("Rabbit_man_ul: Queue bound"), 0);
    EXPECT_EQ(log.count(":guest@"), 0) << "password in the log";
    const int first = log.index_of(failure);
    const QString line = log.text().mid(first).section('\n', 0, 0);
    EXPECT_TRUE(line.contains("SSL peer cert verification failed (the certificate of localhost:" +
                              QString::number(QUrl(m_url).port()) + " is not signed by the CA in " +
                              other.file() + ")"))
        << line.toStdString();
    EXPECT_LT(watch.longest_gap_ms(), 1000);
}

// A port that accepts TCP and never answers the TLS handshake: the attempt gives up on
// its own, on a helper thread, while the event loop runs on.
TEST_F(amqps, a_tls_port_that_never_answers_times_out_off_the_event_loop) {
    silent_port silent;
    ASSERT_NE(silent.port(), 0);
    test_log log;
    loop_watch watch;
    rabbit_publisher_config cfg = tls_publisher_cfg(m_ca);
    cfg.url = "amqps://guest:secret@127.0.0.1:" + QString::number(silent.port());
    rabbit_publisher_impl publisher(log.get(), cfg);

    const QString failure = "amqp: connection to " + masked(cfg.url) + " failed: ";
    ASSERT_TRUE(wait_for([&] { return log.count(failure) >= 1; }, 20000)) << log.text().toStdString();
    EXPECT_FALSE(publisher.is_connected());
    EXPECT_EQ(log.count("secret"), 0) << "password in the log";
    EXPECT_TRUE(log.text().contains(
        "failed: request timed out (no TLS handshake from 127.0.0.1:" + QString::number(silent.port()) +
        " in time: is it the broker's TLS port?)"))
        << log.text().toStdString();
    EXPECT_LT(watch.longest_gap_ms(), 1000);
}

// A broker named by its IP address is verified against the certificate's IP entries.
TEST_F(amqps, a_broker_given_by_address_is_verified_against_the_address_in_its_certificate) {
    test_log log;
    rabbit_publisher_config cfg = tls_publisher_cfg(m_ca);
    cfg.url = QString(m_url).replace("@localhost:", "@127.0.0.1:");
    rabbit_publisher_impl publisher(log.get(), cfg);
    EXPECT_TRUE(wait_for([&] { return publisher.is_connected(); })) << log.text().toStdString();

    // Servers whose certificates (their own CA) name another address, and this one: the
    // second completes the handshake (there is no AMQP behind it).
    tls_test::tls_server elsewhere("IP:10.9.8.7");
    tls_test::tls_server here("IP:127.0.0.1");
    ASSERT_TRUE(elsewhere.valid() && here.valid()) << "openssl s_server did not start";
    rabbit_publisher_config to_elsewhere = tls_publisher_cfg(elsewhere.file());
    to_elsewhere.url = "amqps://guest:guest@127.0.0.1:" + QString::number(elsewhere.port());
    rabbit_publisher_config to_here = tls_publisher_cfg(here.file());
    to_here.url = "amqps://guest:guest@127.0.0.1:" + QString::number(here.port());
    rabbit_publisher_impl wrong(log.get(), to_elsewhere);
    rabbit_publisher_impl right(log.get(), to_here);
    const QString wrong_failure = "amqp: connection to " + masked(to_elsewhere.url) + " failed: ";
    ASSERT_TRUE(wait_for([&] { return log.count(wrong_failure) >= 1 && here.handshake_done(); }))
        << log.text().toStdString();
    const QString text = log.text();
    const QString wrong_line = text.mid(text.indexOf(wrong_failure)).section('\n', 0, 0);
    EXPECT_TRUE(wrong_line.contains("SSL peer cert verification failed")) << wrong_line.toStdString();
    EXPECT_TRUE(wrong_line.contains("or not issued for that address")) << wrong_line.toStdString();
    EXPECT_EQ(log.count("amqp: connection to " + masked(to_here.url) + " failed: SSL"), 0);
}
