// Parts of the transport that need no broker: URLs and the command envelope reader.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>

#include "amqp/amqp_url.h"
#include "amqp/api_message.h"
#include "app/logger.h"

TEST(amqp_url, parses_scheme_credentials_port_and_vhost) {
    const auto plain = amqp::url_parts::parse("amqp://user:p%40ss@broker.example:5673/%2Fapi");
    ASSERT_TRUE(plain.valid);
    EXPECT_FALSE(plain.tls);
    EXPECT_EQ(plain.host, "broker.example");
    EXPECT_EQ(plain.port, 5673);
    EXPECT_EQ(plain.user, "user");
    EXPECT_EQ(plain.password, "p@ss");
    EXPECT_EQ(plain.vhost, "/api");

    const auto tls = amqp::url_parts::parse("amqps://broker.example");
    ASSERT_TRUE(tls.valid);
    EXPECT_TRUE(tls.tls);
    EXPECT_EQ(tls.port, 5671);
    EXPECT_EQ(tls.user, "guest");
    EXPECT_EQ(tls.password, "guest");
    EXPECT_EQ(tls.vhost, "/");

    const auto defaults = amqp::url_parts::parse("amqp://guest:guest@localhost:5672");
    ASSERT_TRUE(defaults.valid);
    EXPECT_EQ(defaults.port, 5672);
    EXPECT_EQ(defaults.vhost, "/");
    EXPECT_EQ(amqp::url_parts::parse("amqp://h/").vhost, "/");
    EXPECT_EQ(amqp::url_parts::parse("amqp://h/plain").vhost, "plain");
}

TEST(amqp_url, refuses_other_schemes_and_malformed_urls) {
    const auto http = amqp::url_parts::parse("http://localhost:5672");
    EXPECT_FALSE(http.valid);
    EXPECT_TRUE(http.error.contains("http"));
    EXPECT_FALSE(amqp::url_parts::parse("amqp://host:notaport").valid);
    EXPECT_FALSE(amqp::url_parts::parse("").valid);
}

TEST(api_message, reads_the_envelope_with_fixed_defaults) {
    const QString id = "{0b7c1a3e-2f4d-4e5a-9b6c-7d8e9f0a1b2c}";
    const auto full = api_message::from_json(QJsonObject{
        {"msg_type", "get_info"}, {"sender", "cmd.in.x"}, {"cmd_id", id}, {"data", QJsonObject{{"k", 1}}}});
    EXPECT_EQ(full.msg_type, "get_info");
    EXPECT_EQ(full.sender, "cmd.in.x");
    EXPECT_EQ(full.cmd_id.toString(), id);
    ASSERT_TRUE(full.data.isObject());
    EXPECT_EQ(full.data.object().value("k").toInt(), 1);

    const auto array = api_message::from_json(QJsonObject{{"data", QJsonArray{1, 2}}});
    ASSERT_TRUE(array.data.isArray());
    EXPECT_EQ(array.data.array().size(), 2);

    const auto other = api_message::from_json(QJsonObject{{"cmd_id", "not-a-uuid"}, {"data", 5}});
    EXPECT_TRUE(other.cmd_id.isNull());
    EXPECT_EQ(other.cmd_id.toString(), "{00000000-0000-0000-0000-000000000000}");
    EXPECT_TRUE(other.data.isNull());

    const auto empty = api_message::from_json(QJsonObject{{"msg_type", 3}});
    EXPECT_TRUE(empty.msg_type.isEmpty());
    EXPECT_TRUE(empty.sender.isEmpty());
    EXPECT_TRUE(empty.cmd_id.isNull());
    EXPECT_TRUE(empty.data.isNull());
}

TEST(amqp_url, takes_passwords_with_raw_or_encoded_percent_and_blank_alike) {
    const auto raw = amqp::url_parts::parse("amqp://op:50% off@host:5672/%2Fapi");
    ASSERT_TRUE(raw.valid) << raw.error.toStdString();
    EXPECT_EQ(raw.password, "50% off");
    const auto encoded = amqp::url_parts::parse("amqp://op:50%25%20off@host:5672/%2Fapi");
    ASSERT_TRUE(encoded.valid) << encoded.error.toStdString();
    EXPECT_EQ(encoded.password, "50% off");
    EXPECT_EQ(encoded.vhost, "/api");
}

TEST(amqp_url, a_refused_url_never_shows_its_password) {
    const auto bad = amqp::url_parts::parse("amqp://op:s3cret@host:99x99/api");
    ASSERT_FALSE(bad.valid);
    EXPECT_FALSE(bad.error.contains("s3cret")) << bad.error.toStdString();
    EXPECT_FALSE(bad.error.isEmpty());
    // The mask works on URLs that do not parse, and on passwords holding "/" or "@".
    EXPECT_EQ(mask_url_password("amqp://op:s3cret@host:99x99/api"), "amqp://op:****@host:99x99/api");
    EXPECT_EQ(mask_url_password("amqp://op:s3/cr@t@host/api"), "amqp://op:****@host/api");
    EXPECT_EQ(mask_url_password("amqp://op@host/api"), "amqp://op@host/api");
}
