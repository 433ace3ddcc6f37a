// The queue consumer against the test broker: set-up order, delivery modes,
// acknowledgement, prefetch and a refused binding.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QThread>
#include <QTimer>

#include "amqp/amqp_connection.h"
#include "amqp/rabbit_publisher.h"
#include "amqp/rabbit_receiver.h"
#include "amqp_test_support.h"

using namespace amqp_test;

namespace {

struct delivery {
    QJsonObject json;
    QByteArray payload;
    QString routing_key;
    uint64_t tag = 0;
};

// Collects whatever a receiver emits, in order.
struct collector {
    explicit collector(rabbit_receiver& r) {
        QObject::connect(&r, &rabbit_receiver::data_received, [this](QJsonObject json, uint64_t tag) {
            json_count++;
            items.push_back({json, {}, {}, tag});
        });
        QObject::connect(&r, &rabbit_receiver::raw_data_received, [this](QByteArray payload, uint64_t tag) {
            raw_count++;
            items.push_back({{}, payload, {}, tag});
        });
        QObject::connect(&r, &rabbit_receiver::raw_routekey_data_received,
                         [this](QByteArray payload, QString key, uint64_t tag) {
                             key_count++;
                             items.push_back({{}, payload, key, tag});
                         });
    }
    std::vector<delivery> items;
    int json_count = 0;
    int raw_count = 0;
    int key_count = 0;
};

bool consuming(test_log& log, const QString& queue) {
    return log.text().contains("amqp: consuming queue " + queue);
}

}  // namespace

TEST(rabbit_receiver, binds_one_after_another_and_consumes_after_the_last) {
    test_log log;
    const QString queue = unique("rx.order");
    const QStringList keys = {unique("k1"), unique("k2"), unique("k3")};
    rabbit_receiver receiver(log.get(), receiver_cfg(queue, keys));
    collector got(receiver);
    QSignalSpy established(&receiver, &rabbit_receiver::conn_estimated);
    rabbit_publisher_impl publisher(log.get(), publisher_cfg());

    ASSERT_TRUE(wait_for([&] { return consuming(log, queue); }));
    EXPECT_EQ(established.count(), 1);
    for (int i = 0; i < 3; ++i) {
        publisher.publish_string(QJsonDocument(QJsonObject{{"n", i}}).toJson(), keys[i].toLatin1(),
                                 "text/plain");
    }
    ASSERT_TRUE(wait_for([&] { return got.items.size() == 3; }));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(got.items[size_t(i)].json.value("n").toInt(), i);
    }
    EXPECT_NE(got.items[0].tag, got.items[1].tag);

    // The log shows the broker-confirmed steps in their order.
    const int connected = log.index_of("Rabbit_man_ul: connected");
    const int requested = log.index_of("rabbit_receiver: Connected", connected);
    const int declared = log.index_of("amqp: queue " + queue + " declared", requested);
    int previous = declared;
    ASSERT_GE(connected, 0);
    ASSERT_GT(requested, connected);
    ASSERT_GT(declared, requested);
    for (const QString& key : keys) {
        const int bound = log.index_of("bound to exchange norvik.api with key " + key);
        EXPECT_GT(bound, previous) << key.toStdString();
        previous = bound;
    }
    const int consume = log.index_of("Rabbit consume");
    EXPECT_GT(consume, previous);
    EXPECT_GT(log.index_of("amqp: consuming queue " + queue), consume);
    EXPECT_GT(log.index_of("Rabbit_man_ul: Queue bound"), consume);

    // The URL is logged, its password is not.
    EXPECT_TRUE(log.text().contains("rabbit_man_receiver_impl inited to path <<amqp://guest:****@localhost"));
    EXPECT_TRUE(log.text().contains(", queue " + queue + ", host /api"));
    EXPECT_FALSE(log.text().contains("guest:guest"));
}

TEST(rabbit_receiver, delivers_in_json_raw_and_routing_key_modes) {
    test_log log;
    const QString key = unique("modes");
    rabbit_receiver json_rx(log.get(), receiver_cfg(unique("rx.json"), {key}));
    rabbit_receiver raw_rx(log.get(), receiver_cfg(unique("rx.raw"), {key}), nullptr, true, false);
    rabbit_receiver key_rx(log.get(), receiver_cfg(unique("rx.key"), {key}), nullptr, true, true);
    collector json_got(json_rx), raw_got(raw_rx), key_got(key_rx);
    rabbit_publisher_impl publisher(log.get(), publisher_cfg());
    ASSERT_TRUE(wait_for([&] { return log.count("Rabbit_man_ul: Queue bound") == 3; }));

    const QList<QByteArray> payloads = {"not json {", "", "{\"a\":1}", "[1,2]"};
    for (const QByteArray& p : payloads) {
        publisher.publish_string(p, key.toLatin1(), "text/plain");
    }
    ASSERT_TRUE(wait_for([&] {
        return json_got.items.size() == 4 && raw_got.items.size() == 4 && key_got.items.size() == 4;
    }));

    // Each receiver used only its own signal.
    EXPECT_EQ(json_got.json_count, 4);
    EXPECT_EQ(json_got.raw_count + json_got.key_count, 0);
    EXPECT_EQ(raw_got.raw_count, 4);
    EXPECT_EQ(raw_got.json_count + raw_got.key_count, 0);
    EXPECT_EQ(key_got.key_count, 4);
    EXPECT_EQ(key_got.json_count + key_got.raw_count, 0);

    // JSON mode: anything but an object becomes an empty object, with its own tag.
    EXPECT_TRUE(json_got.items[0].json.isEmpty());
    EXPECT_TRUE(json_got.items[1].json.isEmpty());
    EXPECT_EQ(json_got.items[2].json, (QJsonObject{{"a", 1}}));
    EXPECT_TRUE(json_got.items[3].json.isEmpty());
    EXPECT_NE(json_got.items[0].tag, json_got.items[1].tag);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(raw_got.items[size_t(i)].payload, payloads[i]);
        EXPECT_EQ(key_got.items[size_t(i)].payload, payloads[i]);
        EXPECT_EQ(key_got.items[size_t(i)].routing_key, key);
    }
}

TEST(rabbit_receiver, ack_reject_and_redelivery_of_unacknowledged) {
    test_log log;
    const QString queue = unique("rx.ack");
    const QString key = unique("ack");
    rabbit_publisher_impl publisher(log.get(), publisher_cfg());
    {
        rabbit_receiver receiver(log.get(), receiver_cfg(queue, {key}), nullptr, true, false);
        collector got(receiver);
        ASSERT_TRUE(wait_for([&] { return consuming(log, queue); }));
        for (const char* body : {"acked", "rejected", "left"}) {
            publisher.publish_string(body, key.toLatin1(), "text/plain");
        }
        ASSERT_TRUE(wait_for([&] { return got.items.size() == 3; }));
        receiver.ack_message(got.items[0].tag, false);
        receiver.reject_message(got.items[1].tag);
        spin(300);  // let the settlements reach the broker before the connection closes
    }
    // A new consumer on the queue sees only the unsettled message.
    rabbit_receiver receiver(log.get(), receiver_cfg(queue, {key}), nullptr, true, false);
    collector got(receiver);
    ASSERT_TRUE(wait_for([&] { return got.items.size() == 1; }));
    EXPECT_EQ(got.items[0].payload, "left");
    spin(1000);
    EXPECT_EQ(got.items.size(), 1u);
}

TEST(rabbit_receiver, prefetch_window_holds_back_unacknowledged) {
    test_log log;
    const QString queue = unique("rx.prefetch");
    const QString key = unique("prefetch");
    rabbit_receiver receiver(log.get(), receiver_cfg(queue, {key}, 2), nullptr, true, false);
    collector got(receiver);
    rabbit_publisher_impl publisher(log.get(), publisher_cfg());
    ASSERT_TRUE(wait_for([&] { return consuming(log, queue); }));
    for (int i = 0; i < 5; ++i) {
        publisher.publish_string(QByteArray::number(i), key.toLatin1(), "text/plain");
    }
    ASSERT_TRUE(wait_for([&] { return got.items.size() == 2; }));
    spin(1500);
    EXPECT_EQ(got.items.size(), 2u);

    // One multiple acknowledgement frees the whole window.
    receiver.ack_message(got.items[1].tag, true);
    ASSERT_TRUE(wait_for([&] { return got.items.size() == 4; }));
    spin(1000);
    EXPECT_EQ(got.items.size(), 4u);
    EXPECT_EQ(got.items[3].payload, "3");
}

TEST(rabbit_receiver, refused_binding_is_logged_and_retried_until_it_succeeds) {
    test_log log;
    const QString queue = unique("rx.refused");
    const QString missing = unique("test.exchange");
    const QString key = unique("late");
    rabbit_receiver_cfg cfg = receiver_cfg(queue, {unique("first")});
    cfg.bindings.append({missing, key});
    rabbit_receiver receiver(log.get(), cfg, nullptr, true, true);
    collector got(receiver);

    // Told once with the broker's words and what to change, and retried later.
    const QString refusal = "queue.bind of " + queue + " to exchange " + missing + " with key " + key +
                            " refused by the broker: 404";
    ASSERT_TRUE(wait_for([&] { return log.text().contains(refusal); }));
    EXPECT_TRUE(log.text().contains("no exchange '" + missing + "' in vhost '/api'"));
    EXPECT_TRUE(log.text().contains("the exchange does not exist: declare it on the broker"));
    EXPECT_FALSE(consuming(log, queue));

    // Once the exchange exists the next attempt binds and consumes.
    amqp::connection admin(log.get());
    admin.set_virtual_host("/api");
    admin.connect_to_host(broker_url());
    ASSERT_TRUE(wait_for([&] { return admin.is_connected(); }));
    const uint16_t channel = admin.open_channel();
    ASSERT_NE(channel, 0);
    ASSERT_TRUE(admin.declare_exchange(channel, missing, "topic", false));
    ASSERT_TRUE(wait_for([&] { return consuming(log, queue); }, 20000));

    rabbit_publisher_impl publisher(log.get(), publisher_cfg(missing));
    publisher.publish_string("arrived", key.toLatin1(), "text/plain");
    ASSERT_TRUE(wait_for([&] { return got.items.size() == 1; }));
    EXPECT_EQ(got.items[0].payload, "arrived");
    EXPECT_EQ(got.items[0].routing_key, key);
}

TEST(rabbit_receiver, settlements_can_be_pushed_at_once) {
    test_log log;
    const QString queue = unique("rx.window");
    const QString key = unique("window");
    rabbit_receiver receiver(log.get(), receiver_cfg(queue, {key}, 3), nullptr, true, false);
    collector got(receiver);
    rabbit_publisher_impl publisher(log.get(), publisher_cfg());
    ASSERT_TRUE(wait_for([&] { return consuming(log, queue); }));
    EXPECT_EQ(receiver.prefetch(), 3);
    for (int i = 0; i < 3; ++i) {
        publisher.publish_string(QByteArray::number(i), key.toLatin1(), "text/plain");
    }
    ASSERT_TRUE(wait_for([&] { return got.items.size() == 3; }));

    // A full window: the next message waits until an acknowledgement frees a slot.
    publisher.publish_string("3", key.toLatin1(), "text/plain");
    spin(300);
    EXPECT_EQ(got.items.size(), 3u);
    receiver.ack_message(got.items[0].tag, false);
    receiver.flush_settlements();
    ASSERT_TRUE(wait_for([&] { return got.items.size() == 4; }));
    EXPECT_EQ(got.items[3].payload, "3");
}

TEST(rabbit_receiver, a_steady_stream_of_deliveries_leaves_the_event_loop_its_turns) {
    test_log log;
    const QString queue = unique("rx.turns");
    const QString key = unique("turns");
    {
        // Declare and fill the queue first, so that the whole window arrives at once.
        rabbit_receiver filler(log.get(), receiver_cfg(queue, {key}, 1), nullptr, true, false);
        ASSERT_TRUE(wait_for([&] { return consuming(log, queue); }));
    }
    rabbit_publisher_impl publisher(log.get(), publisher_cfg());
    for (int i = 0; i < 40; ++i) {
        publisher.publish_string(QByteArray::number(i), key.toLatin1(), "text/plain");
    }
    spin(500);

    rabbit_receiver receiver(log.get(), receiver_cfg(queue, {key}, 40), nullptr, true, false);
    int handled = 0;
    int handled_when_timer_fired = -1;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, [&] { handled_when_timer_fired = handled; });
    QObject::connect(&receiver, &rabbit_receiver::raw_data_received, [&](const QByteArray&, uint64_t tag) {
        if (handled++ == 0) {
            timer.start(0);
        }
        // A slow handler: the next deliveries are on the socket before it returns.
        QThread::msleep(2);
        receiver.ack_message(tag, false);
    });
    ASSERT_TRUE(wait_for([&] { return handled == 40; }));
    spin(100);
    // The timer got its turn long before the window was worked off.
    EXPECT_GE(handled_when_timer_fired, 1);
    EXPECT_LT(handled_when_timer_fired, 30);
}

// Paused, the consumer takes nothing more, also after its connection was made again;
// what it held and hands back is delivered again once it resumes.
TEST(rabbit_receiver, a_paused_consumer_takes_nothing_until_resumed_and_requeued_deliveries_come_again) {
    test_log log;
    const QString queue = unique("rx.pause");
    const QString key = unique("pause");
    rabbit_receiver receiver(log.get(), receiver_cfg(queue, {key}), nullptr, true, false);
    collector got(receiver);
    rabbit_publisher_impl publisher(log.get(), publisher_cfg());
    ASSERT_TRUE(wait_for([&] { return consuming(log, queue); }));
    publisher.publish_string("held", key.toLatin1(), "text/plain");
    ASSERT_TRUE(wait_for([&] { return got.items.size() == 1; }));

    receiver.pause_consuming();
    EXPECT_TRUE(receiver.paused());
    receiver.requeue_message(got.items[0].tag);
    publisher.publish_string("later", key.toLatin1(), "text/plain");
    spin(1000);
    EXPECT_EQ(got.items.size(), 1u);

    // A new connection keeps the pause.
    const int connections = log.count("amqp: connected to");
    receiver.transport().reset("test: a new connection");
    ASSERT_TRUE(wait_for([&] { return log.count("amqp: connected to") > connections; }, 20000));
    spin(1000);
    EXPECT_EQ(got.items.size(), 1u);

    receiver.resume_consuming();
    EXPECT_FALSE(receiver.paused());
    ASSERT_TRUE(wait_for([&] { return got.items.size() == 3; }));
    EXPECT_EQ(got.items[1].payload, "held");
    EXPECT_EQ(got.items[2].payload, "later");
    receiver.ack_message(got.items[1].tag, false);
    receiver.ack_message(got.items[2].tag, false);
    spin(300);
}
