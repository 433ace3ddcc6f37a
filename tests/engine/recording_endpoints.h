#pragma once

#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <functional>
#include <vector>

#include "amqp/rabbit_api_man.h"
#include "amqp/rabbit_publisher.h"
#include "amqp/rabbit_receiver.h"

// The real endpoints, pointed at a port where no broker listens, with their outputs
// recorded instead of sent.
inline const char* const unreachable_broker = "amqp://guest:guest@127.0.0.1:9";

class recording_receiver : public rabbit_receiver {
public:
    using rabbit_receiver::rabbit_receiver;
    std::vector<uint64_t> m_acked;
    std::vector<uint64_t> m_rejected;
    std::function<void(uint64_t)> m_on_ack;

    void ack_message(uint64_t tag, bool) override {
        if (m_on_ack) {
            m_on_ack(tag);
        }
        m_acked.push_back(tag);
    }
    void reject_message(uint64_t tag) override { m_rejected.push_back(tag); }
    std::vector<uint64_t> m_requeued;
    std::vector<uint64_t> m_delivered_before;  // tags that redelivered() reports
    bool redelivered(uint64_t tag) const override {
        return std::find(m_delivered_before.begin(), m_delivered_before.end(), tag) !=
               m_delivered_before.end();
    }
    int m_pauses = 0;
    int m_resumes = 0;
    void requeue_message(uint64_t tag) override { m_requeued.push_back(tag); }
    void pause_consuming() override {
        ++m_pauses;
        rabbit_receiver::pause_consuming();
    }
    void resume_consuming() override {
        ++m_resumes;
        rabbit_receiver::resume_consuming();
    }
};

struct publication_record {
    QString route;
    QJsonObject body;
    QString mime;
};

class recording_publisher : public rabbit_publisher<rabbit_publisher_clients_config> {
public:
    using rabbit_publisher::rabbit_publisher;
    std::vector<publication_record> m_published;
    // Waits for the (never coming) link like the real publisher does, running the event loop.
    bool m_waits_for_link = false;
    std::function<void()> m_on_publish;

    void publish_string(QByteArray string, QByteArray routing_key, QString mime) override {
        if (m_on_publish) {
            m_on_publish();
        }
        if (m_waits_for_link) {
            rabbit_publisher_impl::publish_string(string, routing_key, mime);
        }
        m_published.push_back(
            {QString::fromLatin1(routing_key), QJsonDocument::fromJson(string).object(), mime});
    }
};

struct command_record {
    QString type;
    QJsonObject data;
    QString route;
    int sharded = 0;
};

class recording_api : public rabbit_api_man {
public:
    using rabbit_api_man::rabbit_api_man;
    std::vector<command_record> m_sent;
    std::function<void(const command_record&)> m_on_send;

    void send_cmd(QString type, QJsonObject data, QString route, std::function<bool(QJsonDocument)>,
                  std::function<void(QString)>, int sharded) override {
        m_sent.push_back({type, data, route, sharded});
        if (m_on_send) {
            m_on_send(m_sent.back());
        }
    }
};
