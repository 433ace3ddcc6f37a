// The receiver and the publisher where no broker listens: what they log, how long a
// publication waits for its link, and that the broker is tried again. No broker runs.
#include <gtest/gtest.h>

#include <QElapsedTimer>

#include "amqp/rabbit_publisher.h"
#include "amqp/rabbit_receiver.h"
#include "amqp_test_support.h"

using namespace amqp_test;

TEST(rabbit_receiver, operations_without_a_queue_log_zero_queue_and_the_broker_is_retried) {
    test_log log;
    rabbit_receiver_cfg cfg = receiver_cfg(unique("rx.dead"), {"x"});
    cfg.url = dead_url();
    rabbit_receiver receiver(log.get(), cfg);
    receiver.ack_message(1, false);
    receiver.reject_message(1);
    receiver.start();
    receiver.stop();
    const QString text = log.text();
    EXPECT_TRUE(text.contains("void rabbit_receiver::ack_message(uint64_t, bool): zero queue"));
    EXPECT_TRUE(text.contains("void rabbit_receiver::reject_message(uint64_t): zero queue"));
    EXPECT_TRUE(text.contains("void rabbit_receiver::start(): zero queue"));
    EXPECT_TRUE(text.contains("void rabbit_receiver::stop():  zero queue"));

    // A broker that is away is tried again and again, with a pause between attempts.
    ASSERT_TRUE(wait_for([&] { return log.count("retrying in") >= 3; }, 10000));
    EXPECT_EQ(log.count("Error test: amqp: connection to amqp://guest:****@127.0.0.1:1 failed"), 1);
    EXPECT_FALSE(log.text().contains("secret"));
}

TEST(rabbit_publisher, without_a_broker_the_message_is_dropped_after_the_wait) {
    test_log log;
    rabbit_publisher_config cfg = publisher_cfg();
    cfg.url = dead_url();
    rabbit_publisher_impl publisher(log.get(), cfg);
    QElapsedTimer waited;
    waited.start();
    publisher.publish_string("lost", "nowhere", "text/plain");
    EXPECT_GE(waited.elapsed(), 900);  // it did wait for the link
    EXPECT_EQ(log.count("Try to publish but not connected"), 1);
    EXPECT_EQ(log.count("Publishing :lost"), 0);
}
