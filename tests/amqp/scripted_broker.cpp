#include "scripted_broker.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QString>
#include <chrono>

namespace {
constexpr uint8_t method_frame = 1;
constexpr char frame_end = char(0xCE);
}  // namespace

uint16_t scripted_broker::frame::class_id() const {
    return payload.size() < 4 ? 0 : uint16_t((uint8_t(payload[0]) << 8) | uint8_t(payload[1]));
}

uint16_t scripted_broker::frame::method_id() const {
    return payload.size() < 4 ? 0 : uint16_t((uint8_t(payload[2]) << 8) | uint8_t(payload[3]));
}

scripted_broker::scripted_broker(uint16_t heartbeat_s) : m_heartbeat_s(heartbeat_s) {
    m_listen_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    ::bind(m_listen_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(m_listen_fd, 1);
    socklen_t length = sizeof address;
    ::getsockname(m_listen_fd, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { serve(); });
}

scripted_broker::~scripted_broker() {
    m_stopping = true;
    ::shutdown(m_listen_fd, SHUT_RDWR);
    {
        std::lock_guard<std::mutex> lock(m_write_mutex);
        if (m_client_fd >= 0) {
            ::shutdown(m_client_fd, SHUT_RDWR);
        }
    }
    m_thread.join();
    ::close(m_listen_fd);
    if (m_client_fd >= 0) {
        ::close(m_client_fd);
    }
}

QString scripted_broker::url() const {
    return QString("amqp://guest:guest@127.0.0.1:%1").arg(m_port);
}

void scripted_broker::send(const QByteArray& bytes) {
    std::lock_guard<std::mutex> lock(m_write_mutex);
    const char* data = bytes.constData();
    std::size_t left = std::size_t(bytes.size());
    while (left > 0 && m_client_fd >= 0) {
        const ssize_t written = ::send(m_client_fd, data, left, MSG_NOSIGNAL);
        if (written <= 0) {
            return;
        }
        data += written;
        left -= std::size_t(written);
    }
}

void scripted_broker::send_in_pieces(const QByteArray& bytes, int chunk, int pause_ms) {
    for (int at = 0; at < bytes.size(); at += chunk) {
        send(bytes.mid(at, chunk));
        std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
    }
}

QByteArray scripted_broker::greeting() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_greeting;
}

std::vector<scripted_broker::frame> scripted_broker::frames() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_frames;
}

bool scripted_broker::received(uint16_t class_id, uint16_t method_id, int channel) const {
    for (const frame& f : frames()) {
        if (f.type == method_frame && f.class_id() == class_id && f.method_id() == method_id &&
            (channel < 0 || f.channel == channel)) {
            return true;
        }
    }
    return false;
}

int scripted_broker::heartbeats_received() const {
    int count = 0;
    for (const frame& f : frames()) {
        count += f.type == 8 ? 1 : 0;
    }
    return count;
}

QByteArray scripted_broker::short_uint(uint16_t v) {
    QByteArray out;
    out.append(char(v >> 8)).append(char(v & 0xFF));
    return out;
}

QByteArray scripted_broker::long_uint(uint32_t v) {
    return short_uint(uint16_t(v >> 16)) + short_uint(uint16_t(v & 0xFFFF));
}

QByteArray scripted_broker::longlong_uint(uint64_t v) {
    return long_uint(uint32_t(v >> 32)) + long_uint(uint32_t(v & 0xFFFFFFFFu));
}

QByteArray scripted_broker::short_string(const QByteArray& s) {
    return QByteArray(1, char(s.size())) + s;
}

QByteArray scripted_broker::long_string(const QByteArray& s) {
    return long_uint(uint32_t(s.size())) + s;
}

QByteArray scripted_broker::frame_bytes(uint8_t type, uint16_t channel, const QByteArray& payload) {
    return QByteArray(1, char(type)) + short_uint(channel) + long_uint(uint32_t(payload.size())) + payload +
           QByteArray(1, frame_end);
}

QByteArray scripted_broker::method(uint16_t channel, uint16_t class_id, uint16_t method_id,
                                   const QByteArray& args) {
    return frame_bytes(method_frame, channel, short_uint(class_id) + short_uint(method_id) + args);
}

bool scripted_broker::read_exactly(char* into, std::size_t n) {
    while (n > 0) {
        const ssize_t got = ::recv(m_client_fd, into, n, 0);
        if (got <= 0) {
            return false;
        }
        into += got;
        n -= std::size_t(got);
    }
    return true;
}

void scripted_broker::serve() {
    while (!m_stopping) {
        const int client = ::accept(m_listen_fd, nullptr, nullptr);
        if (client < 0 || m_stopping) {
            if (client >= 0) {
                ::close(client);
            }
            return;
        }
        {
            std::lock_guard<std::mutex> lock(m_write_mutex);
            if (m_client_fd >= 0) {
                ::close(m_client_fd);  // the client before, gone
            }
            m_client_fd = client;
        }
        m_silent = false;
        m_client_gone = false;
        ++m_clients;
        serve_client();
        m_client_gone = true;
    }
}

void scripted_broker::serve_client() {
    char header[8];
    if (!read_exactly(header, sizeof header)) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_greeting = QByteArray(header, sizeof header);
    }
    // connection.start: version 0-9, no server properties, PLAIN, en_US.
    send(method(0, 10, 10,
                QByteArray("\x00\x09", 2) + long_uint(0) + long_string("PLAIN") + long_string("en_US")));
    for (;;) {
        char head[7];
        if (!read_exactly(head, sizeof head)) {
            return;
        }
        frame f;
        f.type = uint8_t(head[0]);
        f.channel = uint16_t((uint8_t(head[1]) << 8) | uint8_t(head[2]));
        const uint32_t size = (uint32_t(uint8_t(head[3])) << 24) | (uint32_t(uint8_t(head[4])) << 16) |
                              (uint32_t(uint8_t(head[5])) << 8) | uint32_t(uint8_t(head[6]));
        f.payload.resize(int(size));
        char end = 0;
        if (!read_exactly(f.payload.data(), size) || !read_exactly(&end, 1) || end != frame_end) {
            return;
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_frames.push_back(f);
        }
        if (!m_silent) {
            answer(f);
        }
    }
}

void scripted_broker::answer(const frame& f) {
    if (f.type != method_frame) {
        return;
    }
    const uint16_t ch = f.channel;
    switch ((uint32_t(f.class_id()) << 16) | f.method_id()) {
        case (10u << 16) | 11:  // connection.start-ok -> tune
            send(method(0, 10, 30, short_uint(2047) + long_uint(131072) + short_uint(m_heartbeat_s)));
            return;
        case (10u << 16) | 40:  // connection.open -> open-ok
            send(method(0, 10, 41, short_string("")));
            return;
        case (10u << 16) | 50:  // connection.close -> close-ok
            send(method(0, 10, 51, QByteArray()));
            return;
        case (20u << 16) | 10:  // channel.open -> open-ok
            send(method(ch, 20, 11, long_string("")));
            return;
        case (20u << 16) | 40:  // channel.close -> close-ok
            send(method(ch, 20, 41, QByteArray()));
            return;
        case (50u << 16) | 10: {  // queue.declare -> declare-ok with the name asked for
            const int length = uint8_t(f.payload.at(6));
            send(method(ch, 50, 11, short_string(f.payload.mid(7, length)) + long_uint(0) + long_uint(0)));
            return;
        }
        case (50u << 16) | 20:  // queue.bind -> bind-ok
            send(method(ch, 50, 21, QByteArray()));
            return;
        case (60u << 16) | 10:  // basic.qos -> qos-ok
            send(method(ch, 60, 11, QByteArray()));
            return;
        case (60u << 16) | 20:  // basic.consume -> consume-ok
            send(method(ch, 60, 21, short_string("ctag-1")));
            return;
        case (60u << 16) | 30: {  // basic.cancel -> cancel-ok with the same tag
            const int length = uint8_t(f.payload.at(4));
            send(method(ch, 60, 31, short_string(f.payload.mid(5, length))));
            return;
        }
        case (40u << 16) | 10:  // exchange.declare -> declare-ok
            send(method(ch, 40, 11, QByteArray()));
            return;
        case (85u << 16) | 10:  // confirm.select -> select-ok
            send(method(ch, 85, 11, QByteArray()));
            return;
        default:
            return;
    }
}
