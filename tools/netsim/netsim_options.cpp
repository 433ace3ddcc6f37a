#include "netsim_options.h"

#include <QCommandLineParser>
#include <QFileInfo>
#include <QSettings>
#include <limits>

namespace {

const char* const default_config = "quillon.ini";

// The service's own settings give the broker, the instance and the protocol.
void read_service_config(const QString& path, netsim_options& options) {
    QSettings settings(path, QSettings::IniFormat);
    options.url = settings.value("AMQP_UL_SETTINGS/R_LOGIN", options.url).toString();
    options.vhost = settings.value("AMQP_UL_SETTINGS/R_VHOST", options.vhost).toString();
    const QString instances =
        settings.value("PLUGIN_MANAGER_SETTINGS/INSTANCE_NAME", options.instance).toString();
    options.instance = instances.split(',').first();
    options.protocol = settings.value("PLUGIN_MANAGER_SETTINGS/PROTOCOL", options.protocol).toString();
    options.ul_route_key = settings.value("GENERAL_SETTINGS/R_UL_ROUTE_KEY", options.ul_route_key).toString();
    options.balancer_key =
        settings.value("GENERAL_SETTINGS/BALANCER_ROUTE_KEY", options.balancer_key).toString();
}

bool read_int(const QCommandLineParser& parser, const QCommandLineOption& option, int minimum, int& value,
              QString& error) {
    if (!parser.isSet(option)) {
        return true;
    }
    bool ok = false;
    const int v = parser.value(option).toInt(&ok);
    if (!ok || v < minimum) {
        error = QString("--%1 needs a whole number of at least %2, not '%3'")
                    .arg(option.names().first(), QString::number(minimum), parser.value(option));
        return false;
    }
    value = v;
    return true;
}

bool read_double(const QCommandLineParser& parser, const QCommandLineOption& option, double minimum,
                 double maximum, bool minimum_allowed, double& value, QString& error) {
    if (!parser.isSet(option)) {
        return true;
    }
    bool ok = false;
    const double v = parser.value(option).toDouble(&ok);
    if (!ok || v < minimum || (!minimum_allowed && v == minimum) || v > maximum) {
        error = QString("--%1: '%2' is out of range").arg(option.names().first(), parser.value(option));
        return false;
    }
    value = v;
    return true;
}

}  // namespace

bool parse_netsim_options(const QStringList& arguments, netsim_options& options, QString& error) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Plays the network server on a broker: publishes \"ul_app\" uplinks with simulated M-Bus meter "
        "payloads "
        "and \"ul_hb\" heartbeats for a fleet of modems, answers \"dl\" commands with \"dl_queued\", "
        "\"dl_inprocess\" and \"dl_success\" (or \"dl_fault\") reports, and republishes its uplinks on "
        "\"get_ul_history\". Progress goes to stderr every 5 s, a summary to stdout at the end (also on "
        "Ctrl-C).");
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption config({"c", "config"},
                                    "The service's INI file: AMQP_UL_SETTINGS R_LOGIN and R_VHOST, "
                                    "PLUGIN_MANAGER_SETTINGS INSTANCE_NAME and PROTOCOL and GENERAL_SETTINGS "
                                    "R_UL_ROUTE_KEY give the defaults below (default quillon.ini, when it "
                                    "exists).",
                                    "FILE");
    const QCommandLineOption url(
        "url", "Broker URL (default R_LOGIN, else amqp://guest:guest@localhost:5672).", "URL");
    const QCommandLineOption vhost("vhost", "Virtual host (default R_VHOST, else /api).", "VHOST");
    const QCommandLineOption exchange("exchange", "Exchange of uplinks and commands (default norvik.api).",
                                      "NAME");
    const QCommandLineOption modems("modems",
                                    "Number of simulated modems; 0 only answers commands (default 10).", "N");
    const QCommandLineOption first("first-modem", "Modem id of the first modem (default 1).", "ID");
    const QCommandLineOption rate("rate", "Uplinks per second, all modems together (default 1).", "R");
    const QCommandLineOption count("count", "Uplinks to send in all; then the tool ends (default: no limit).",
                                   "C");
    const QCommandLineOption fast("fast", "Send as fast as possible (with --count or --duration).");
    const QCommandLineOption heartbeat("heartbeat-every",
                                       "One \"ul_hb\" heartbeat per modem after every K of its uplinks "
                                       "(default 0: none).",
                                       "K");
    const QCommandLineOption instance("instance", "Instance name in the routing keys (default marl2).",
                                      "NAME");
    const QCommandLineOption protocol("protocol",
                                      "\"protocol\" of the uplinks and in the keys (default proto7).", "P");
    const QCommandLineOption route_key(
        "ul-route-key", "Word after \"nc.0.\" in the uplink keys (default R_UL_ROUTE_KEY, else ul).", "WORD");
    const QCommandLineOption hw_type("hw-type",
                                     "\"hw_type\" of every modem (default mbus-heat / mbus-water).", "TYPE");
    const QCommandLineOption duration("duration", "End after S seconds (default: no limit).", "S");
    const QCommandLineOption fault_ratio(
        "dl-fault-ratio", "Share of downlinks answered with \"dl_fault\", 0 to 1 (default 0).", "F");
    const QCommandLineOption dl_delay("dl-delay",
                                      "Milliseconds between the reports of a downlink (default 200).", "MS");
    const QCommandLineOption seed("seed", "Seed of the simulation (default 1).", "N");
    const QCommandLineOption connect_timeout(
        "connect-timeout",
        "Seconds to wait for the broker at start, then give up with exit "
        "status 1 (default 30).",
        "S");
    const QCommandLineOption log("log", "Write the broker connections' log to FILE (debug level).", "FILE");
    const QCommandLineOption quiet("quiet", "No progress lines.");
    const QCommandLineOption balancer(
        "balancer",
        "Publish each uplink on the balancer key of the instance that owns its modem, among N "
        "instances started with -i N and BALANCER_ENABLED=true (default: the plain uplink key).",
        "N");
    const QCommandLineOption balancer_key("balancer-key",
                                          "First word of the balancer keys (default BALANCER_ROUTE_KEY, "
                                          "else balancer).",
                                          "KEY");
    parser.addOptions({config,   url,         vhost,     exchange, modems,          first,     rate,
                       count,    fast,        heartbeat, instance, protocol,        route_key, hw_type,
                       duration, fault_ratio, dl_delay,  seed,     connect_timeout, log,       quiet,
                       balancer, balancer_key});
    if (!parser.parse(QStringList{"quillon-netsim"} + arguments)) {
        error = parser.errorText();
        return false;
    }
    if (parser.isSet(help)) {
        options.help_text = parser.helpText();
        return true;
    }

    if (!parser.positionalArguments().isEmpty()) {
        error = "unexpected argument '" + parser.positionalArguments().first() + "'";
        return false;
    }
    const QString config_path = parser.isSet(config) ? parser.value(config) : default_config;
    if (QFileInfo::exists(config_path)) {
        read_service_config(config_path, options);
    } else if (parser.isSet(config)) {
        error = "no such configuration file: " + config_path;
        return false;
    }
    const std::pair<const QCommandLineOption*, QString*> texts[] = {{&url, &options.url},
                                                                    {&vhost, &options.vhost},
                                                                    {&exchange, &options.exchange},
                                                                    {&instance, &options.instance},
                                                                    {&protocol, &options.protocol},
                                                                    {&route_key, &options.ul_route_key},
                                                                    {&hw_type, &options.hw_type},
                                                                    {&log, &options.log_file},
                                                                    {&balancer_key, &options.balancer_key}};
    for (const auto& text : texts) {
        if (parser.isSet(*text.first)) {
            *text.second = parser.value(*text.first);
        }
    }
    int seed_value = int(options.seed);
    int count_value = 0;
    if (!read_int(parser, modems, 0, options.modems, error) ||
        !read_int(parser, first, 0, options.first_modem, error) ||
        !read_int(parser, heartbeat, 0, options.heartbeat_every, error) ||
        !read_int(parser, dl_delay, 0, options.dl_delay_ms, error) ||
        !read_int(parser, connect_timeout, 1, options.connect_timeout_s, error) ||
        !read_int(parser, seed, 0, seed_value, error) || !read_int(parser, count, 0, count_value, error) ||
        (parser.isSet(balancer) && !read_int(parser, balancer, 1, options.balancer, error)) ||
        !read_double(parser, rate, 0, 1e6, false, options.rate, error) ||
        !read_double(parser, duration, 0, 1e9, false, options.duration_s, error) ||
        !read_double(parser, fault_ratio, 0, 1, true, options.dl_fault_ratio, error)) {
        return false;
    }
    options.seed = quint32(seed_value);
    if (parser.isSet(count)) {
        options.count = count_value;
    }
    if (qint64(options.first_modem) + options.modems - 1 > std::numeric_limits<int>::max()) {
        error = "--first-modem plus --modems goes beyond the largest modem id";
        return false;
    }
    options.fast = parser.isSet(fast);
    options.quiet = parser.isSet(quiet);
    if (options.fast && parser.isSet(rate)) {
        error = "--fast and --rate exclude each other";
        return false;
    }
    if (options.fast && options.count < 0 && options.duration_s <= 0) {
        error = "--fast needs --count or --duration";
        return false;
    }
    return true;
}
