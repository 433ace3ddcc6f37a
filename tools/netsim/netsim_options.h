#pragma once

#include <QString>
#include <QStringList>

// Everything quillon-netsim is told on its command line.
struct netsim_options {
    QString url = "amqp://guest:guest@localhost:5672";
    QString vhost = "/api";
    QString exchange = "norvik.api";
    QString instance = "marl2";
    QString protocol = "proto7";
    QString ul_route_key = "ul";
    int balancer = 0;  // > 0: uplinks on the balancer key of their owner among this many instances
    QString balancer_key = "balancer";
    QString hw_type;  // empty: by meter type
    int modems = 10;
    int first_modem = 1;
    double rate = 1.0;  // uplinks per second, all modems together
    bool fast = false;
    qint64 count = -1;        // uplinks in all; -1 = no limit
    int heartbeat_every = 0;  // 0 = no heartbeats
    double duration_s = 0;    // 0 = no limit
    double dl_fault_ratio = 0;
    int dl_delay_ms = 200;
    int connect_timeout_s = 30;
    quint32 seed = 1;
    QString log_file;
    bool quiet = false;
    QString help_text;  // set when --help was given: print it and end
};

// Parses the arguments (argv without the program name). On a bad value returns false
// with the reason in `error`.
bool parse_netsim_options(const QStringList& arguments, netsim_options& options, QString& error);
