// The exchange publisher against the test broker, and the adapter's own delivery
// record (content type, empty bodies).
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "amqp/amqp_connection.h"
#include "amqp/amqp_queue.h"
#include "amqp/rabbit_publisher.h"
#include "amqp/rabbit_receiver.h"
#include "amqp_test_support.h"

using namespace amqp_test;

namespace {

// A consumer made directly on the adapter, to see every field of a delivery.
struct probe {
    probe(logger& log, const QString& key) : conn(log) {
        conn.set_virtual_host("/api");
        conn.connect_to_host(broker_url());
        EXPECT_TRUE(wait_for([&] { return conn.is_connected(); }));
        q = conn.create_queue(unique("probe"));
        QObject::connect(q, &amqp::queue::declared, [this, key] { q->bind(exchange(), key); });
        QObject::connect(q, &amqp::queue::bound, [this] {
            q->qos(100);
            ready = q->consume(amqp::queue::NoAck);
        });
        QObject::connect(q, &amqp::queue::messageReceived, [this] { got.push_back(q->dequeue()); });
        q->declare(amqp::queue::AutoDelete, {});
        EXPECT_TRUE(wait_for([&] { return ready; }));
    }
    amqp::connection conn;
    amqp::queue* q = nullptr;
    bool ready = false;
    std::vector<amqp::message> got;
};

}  // namespace

TEST(rabbit_publisher, publishes_body_key_and_content_type_as_given) {
    test_log log;
    const QString key = unique("pub");
    probe consumer(log.get(), key);
    rabbit_publisher<rabbit_publisher_clients_config> publisher(
        log.get(), rabbit_publisher_clients_config{publisher_cfg()});
    QSignalSpy established(&publisher, &rabbit_publisher_impl::conn_estimated);
    ASSERT_TRUE(wait_for([&] { return publisher.is_connected(); }));
    EXPECT_EQ(established.count(), 1);

    publisher.publish_string("{\"x\":1}", key.toLatin1(), "text/plain");
    publisher.publish_string("", key.toLatin1(), "application/json");
    // The routing key ends at its first NUL byte.
    publisher.publish_string("cut", key.toLatin1() + QByteArray("\0.ignored", 9), "text/plain");
    ASSERT_TRUE(wait_for([&] { return consumer.got.size() == 3; }));

    EXPECT_EQ(consumer.got[0].payload, "{\"x\":1}");
    EXPECT_EQ(consumer.got[0].content_type, "text/plain");
    EXPECT_EQ(consumer.got[0].routing_key, key);
    EXPECT_EQ(consumer.got[0].exchange, "norvik.api");
    EXPECT_TRUE(consumer.got[1].payload.isEmpty());
    EXPECT_EQ(consumer.got[1].content_type, "application/json");
    EXPECT_EQ(consumer.got[2].payload, "cut");
    EXPECT_EQ(consumer.got[2].routing_key, key);
    EXPECT_TRUE(log.text().contains("Publishing :{\"x\":1} To route : " + key + ", MIME type : text/plain"));
    EXPECT_TRUE(
        log.text().contains("rabbit_man_publisher_impl inited to path <<amqp://guest:****@localhost"));
}

TEST(rabbit_publisher, publication_before_the_link_is_up_waits_for_it) {
    test_log log;
    const QString key = unique("early");
    probe consumer(log.get(), key);
    rabbit_publisher_impl publisher(log.get(), publisher_cfg());
    // The event loop has not run yet: the connection comes up inside the wait.
    ASSERT_FALSE(publisher.is_connected());
    publisher.publish_string("early bird", key.toLatin1(), "text/plain");
    EXPECT_TRUE(publisher.is_connected());
    ASSERT_TRUE(wait_for([&] { return consumer.got.size() == 1; }));
    EXPECT_EQ(consumer.got[0].payload, "early bird");
    EXPECT_EQ(log.count("Try to publish but not connected"), 0);
}

TEST(rabbit_publisher, missing_exchange_closes_only_the_channel) {
    test_log log;
    const QString key = unique("after");
    rabbit_publisher_impl missing(log.get(), publisher_cfg(unique("no.such.exchange")));
    ASSERT_TRUE(wait_for([&] { return missing.is_connected(); }));
    missing.publish_string("into the void", "k", "text/plain");
    ASSERT_TRUE(wait_for([&] { return log.text().contains("404 NOT_FOUND - no exchange"); }));
    // The connection survives and the next publication opens a fresh channel.
    missing.publish_string("again", "k", "text/plain");
    ASSERT_TRUE(wait_for([&] { return log.count("404 NOT_FOUND - no exchange") >= 2; }));
    EXPECT_TRUE(missing.is_connected());
    EXPECT_EQ(log.count("rabbit_publisher_impl: Disconnected"), 0);
    EXPECT_EQ(missing.transport().generation(), 1u);
}
