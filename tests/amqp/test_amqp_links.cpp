// A link that cannot be set up (a silent or stalled endpoint) costs the event loop and
// the other links nothing, and long work on the event loop costs no link.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <thread>
#include <vector>

#include "amqp/amqp_connection.h"
#include "amqp/rabbit_publisher.h"
#include "amqp/rabbit_receiver.h"
#include "amqp_test_support.h"

using namespace amqp_test;

namespace {

// Accepts TCP connections on a loopback port and never speaks AMQP: silent, or after
// reading the protocol header it answers the first three bytes of a frame and stalls.
class stalled_listener {
public:
    enum mode { silent, header_then_stall };

    explicit stalled_listener(mode m) : m_mode(m) {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        ::listen(m_fd, 16);
        m_thread = std::thread([this] { serve(); });
    }
    ~stalled_listener() {
        m_stop = true;
        ::shutdown(m_fd, SHUT_RDWR);
        ::close(m_fd);
        m_thread.join();
        for (int fd : m_clients) {
            ::close(fd);
        }
    }
    QString url() const { return QString("amqp://guest:guest@127.0.0.1:%1").arg(m_port); }
    int accepted() const { return m_accepted.load(); }

private:
    void serve() {
        while (!m_stop) {
            const int client = ::accept(m_fd, nullptr, nullptr);
            if (client < 0) {
                return;
            }
            ++m_accepted;
            m_clients.push_back(client);
            if (m_mode == header_then_stall) {
                char header[8];
                if (::recv(client, header, sizeof header, MSG_WAITALL) == sizeof header) {
                    const char partial_frame[3] = {1, 0, 0};  // a method frame's type and half its channel
                    ::send(client, partial_frame, sizeof partial_frame, MSG_NOSIGNAL);
                }
            }
        }
    }

    mode m_mode;
    int m_fd = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_accepted{0};
    std::vector<int> m_clients;
    std::thread m_thread;
};

// The longest gap between two turns of the event loop over `ms` milliseconds, with a
// 5 ms timer as the probe.
qint64 longest_gap(int ms) {
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    qint64 longest = 0;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        longest = std::max(longest, now - last);
        last = now;
    });
    probe.start(5);
    spin(ms);
    return std::max(longest, clock.elapsed() - last);
}

// Keeps and acknowledges every delivery.
struct raw_items {
    explicit raw_items(rabbit_receiver& r) {
        QObject::connect(&r, &rabbit_receiver::raw_data_received,
                         [this, &r](QByteArray payload, uint64_t tag) {
                             items.push_back(payload);
                             r.ack_message(tag, false);
                         });
    }
    std::vector<QByteArray> items;
};

void expect_no_freeze(stalled_listener::mode mode) {
    test_log log;
    stalled_listener endpoint(mode);
    const QString key = unique("alive");
    rabbit_receiver receiver(log.get(), receiver_cfg(unique("rx.alive"), {key}), nullptr, true, false);
    raw_items got(receiver);
    rabbit_publisher_impl healthy(log.get(), publisher_cfg());
    ASSERT_TRUE(
        wait_for([&] { return log.count("Rabbit_man_ul: Queue bound") == 1 && healthy.is_connected(); }));

    rabbit_publisher_config stuck_cfg = publisher_cfg();
    stuck_cfg.url = endpoint.url();
    rabbit_publisher_impl stuck(log.get(), stuck_cfg);
    // While the stuck link tries to come up, the healthy ones keep working.
    QTimer sender;
    int sent = 0;
    QObject::connect(&sender, &QTimer::timeout, [&] {
        healthy.publish_string(QByteArray::number(sent++), key.toLatin1(), "text/plain");
    });
    sender.start(100);
    const qint64 gap = longest_gap(3000);
    sender.stop();
    std::printf("longest gap between event-loop turns: %lld ms\n", static_cast<long long>(gap));

    EXPECT_GE(endpoint.accepted(), 1);
    EXPECT_FALSE(stuck.is_connected());
    EXPECT_LT(gap, 200);
    ASSERT_TRUE(wait_for([&] { return int(got.items.size()) == sent; }));
    EXPECT_GE(sent, 25);
}

}  // namespace

TEST(amqp_links, a_silent_endpoint_does_not_freeze_the_event_loop) {
    expect_no_freeze(stalled_listener::silent);
}

TEST(amqp_links, an_endpoint_that_stalls_after_the_header_does_not_freeze_the_event_loop) {
    expect_no_freeze(stalled_listener::header_then_stall);
}

// A handler that keeps the event loop for several heartbeat intervals must not cost the
// links: the broker would close them after two missed heartbeats.
TEST(amqp_links, long_work_on_the_event_loop_costs_no_link) {
    test_log log;
    const QString key = unique("busy");
    rabbit_receiver receiver(log.get(), receiver_cfg(unique("rx.busy"), {key}), nullptr, true, false);
    receiver.transport().set_heartbeat(1);
    raw_items got(receiver);
    rabbit_publisher_impl publisher(log.get(), publisher_cfg());
    publisher.transport().set_heartbeat(1);
    ASSERT_TRUE(
        wait_for([&] { return log.count("Rabbit_man_ul: Queue bound") == 1 && publisher.is_connected(); }));
    ASSERT_EQ(receiver.transport().negotiated_heartbeat(), 1);

    QThread::sleep(6);  // six intervals without a turn of the event loop
    spin(1500);
    publisher.publish_string("after the long work", key.toLatin1(), "text/plain");
    ASSERT_TRUE(wait_for([&] { return got.items.size() == 1; }));
    EXPECT_EQ(receiver.transport().generation(), 1u);
    EXPECT_EQ(publisher.transport().generation(), 1u);
    EXPECT_EQ(log.count("Disconnected"), 0);
}

// A legal password may hold a raw "%" and a blank: the link comes up with it, and no log
// line ever shows it.
TEST(amqp_links, a_password_with_a_raw_percent_and_blank_logs_in_and_is_never_logged) {
    test_log log;
    const QString user = unique("pct");
    const QString password = "50% off";
    ASSERT_TRUE(broker_script({"ctl", "add_user", user, password}));
    ASSERT_TRUE(broker_script({"ctl", "set_permissions", "-p", "/api", user, ".*", ".*", ".*"}));
    {
        rabbit_receiver_cfg cfg = receiver_cfg(unique("rx.pct"), {unique("pct")});
        cfg.url = broker_url().replace("guest:guest@", user + ":" + password + "@");
        rabbit_receiver receiver(log.get(), cfg, nullptr, true, false);
        EXPECT_TRUE(wait_for([&] { return log.count("Rabbit_man_ul: Queue bound") == 1; }))
            << log.text().toStdString();
    }
    broker_script({"ctl", "delete_user", user});
    EXPECT_FALSE(log.text().contains(password));
    EXPECT_FALSE(log.text().contains("50%25"));
    EXPECT_TRUE(log.text().contains(user + ":****@"));
}

// A queue that exists with other properties is refused on every attempt: the operator is
// told once with what to change, and the link comes up once the queue is fixed.
TEST(amqp_links, a_refused_declare_is_told_once_and_retried_until_the_queue_is_fixed) {
    test_log log;
    const QString queue = unique("rx.refused.declare");
    amqp::connection admin(log.get());
    admin.set_virtual_host("/api");
    admin.connect_to_host(broker_url());
    ASSERT_TRUE(wait_for([&] { return admin.is_connected(); }));
    const uint16_t channel = admin.open_channel();
    ASSERT_NE(channel, 0);
    // Not durable, where the receiver declares it durable.
    ASSERT_TRUE(admin.declare_queue(channel, queue, 0, {}));

    rabbit_receiver receiver(log.get(), receiver_cfg(queue, {unique("declare")}), nullptr, true, false);
    const QString refusal = "queue.declare of " + queue + " refused by the broker: 406";
    ASSERT_TRUE(wait_for([&] { return log.count(refusal) == 1; }));
    EXPECT_TRUE(log.text().contains("the queue exists with other properties or arguments"));
    spin(4000);  // the second attempt, after 3 s, is refused without a new line
    EXPECT_EQ(log.count(refusal), 1);

    ASSERT_TRUE(broker_script({"ctl", "delete_queue", "-p", "/api", queue}));
    EXPECT_TRUE(wait_for([&] { return log.count("Rabbit_man_ul: Queue bound") == 1; }, 20000))
        << log.text().toStdString();
    EXPECT_EQ(log.count(refusal), 1);
}
