// quillon-cli and quillon-watch on their own: help, bad command lines and a broker that
// is not there. No broker needed.
#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QTemporaryDir>

#include "tests/tools/tool_process.h"

using tools_test::run_tool;
using tools_test::tool_result;

namespace {

// Nothing listens here: connection refused at once.
const char* const closed_port_url = "amqp://guest:guest@127.0.0.1:1";

TEST(CliHelp, ListsEveryApiCommandWithADescription) {
    const QStringList commands = {"custom_request",
                                  "exit",
                                  "get_info",
                                  "get_metadata",
                                  "device",
                                  "get_ids",
                                  "send_dl_msg",
                                  "status_dl_msg",
                                  "get_dl_msg",
                                  "dl_queue",
                                  "get_roll",
                                  "get_roll_extract",
                                  "get_eav_value",
                                  "get_eav_event",
                                  "get_eav_extract",
                                  "get_eav_extract_event",
                                  "request_roll",
                                  "request_eav_value",
                                  "request_eav_event",
                                  "read_setting",
                                  "write_setting",
                                  "read_calib",
                                  "write_calib",
                                  "reparse_modem"};
    ASSERT_EQ(commands.size(), 24);
    const tool_result r = run_tool("quillon-cli", {"--help"});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    const int table = r.out.indexOf("\nCommands:\n");
    ASSERT_GE(table, 0) << r.out.toStdString();
    QStringList listed;
    for (const QString& line : r.out.mid(table).split('\n', Qt::SkipEmptyParts).mid(1)) {
        const QStringList words = line.split(' ', Qt::SkipEmptyParts);
        ASSERT_GE(words.size(), 2) << "no description: " << line.toStdString();
        listed << words.first();
    }
    QStringList expected = commands;
    expected.sort();
    listed.sort();
    EXPECT_EQ(listed, expected);
    EXPECT_TRUE(r.out.contains("--body-file")) << r.out.toStdString();
}

TEST(CliUsage, BadCommandLinesEndWithStatusOneAndAMessage) {
    struct bad_case {
        QStringList arguments;
        QByteArray input;
        QString message;
    };
    const QList<bad_case> cases = {
        {{}, {}, "no command given"},
        {{"get_roll", "--from", "yesterday"}, {}, "--from: 'yesterday' is neither seconds since 1970"},
        {{"get_roll", "--modem", "77,x"}, {}, "--modem: 'x' is not a modem id"},
        {{"get_roll", "--limit", "ten"}, {}, "--limit: 'ten' is not a whole number"},
        {{"get_roll", "--set", "novalue"}, {}, "--set: 'novalue' is not of the form key=value"},
        {{"device", "--body", "-"}, "{\"modem_id\": [77]", "the body from standard input is not valid JSON"},
        {{"device", "[1, 2]"}, {}, "the body from the argument must be a JSON object"},
        {{"device", "{}", "--body", "{}"}, {}, "give the body once"},
        {{"device", "--body-file", "/nonexistent/body.json"}, {}, "cannot read the body file"},
        {{"get_info", "--timeout", "0"}, {}, "--timeout needs a whole number above 0"},
        {{"get_info", "-c", "/nonexistent/quillon.ini"},
         {},
         "configuration file /nonexistent/quillon.ini not found"},
        {{"get_info", "--no-such-option"}, {}, "Unknown option 'no-such-option'"},
    };
    for (const bad_case& c : cases) {
        const tool_result r = run_tool("quillon-cli", c.arguments, c.input);
        EXPECT_EQ(r.status, 1) << c.arguments.join(' ').toStdString();
        EXPECT_TRUE(r.err.contains(c.message))
            << c.arguments.join(' ').toStdString() << ": " << r.err.toStdString();
        EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
    }
}

TEST(CliUsage, UnreachableBrokerEndsWithStatusOne) {
    const tool_result r =
        run_tool("quillon-cli", {"get_info", "--url", closed_port_url, "--connect-timeout", "1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.contains("quillon-cli: cannot reach the broker at amqp://guest:****@127.0.0.1:1"))
        << r.err.toStdString();
}

TEST(CliUsage, CommandKeyComesFromTheConfigurationsFirstBinding) {
    QTemporaryDir dir;
    QFile ini(dir.filePath("quillon.ini"));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write("[AMQP_API_SETTINGS]\nR_LOGIN=amqp://guest:guest@127.0.0.1:1\nR_BINDINGS=\"\"\n");
    ini.close();
    const tool_result r = run_tool("quillon-cli", {"-c", ini.fileName(), "get_info"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.contains("no R_BINDINGS")) << r.err.toStdString();
}

TEST(WatchUsage, BadCountAndUnreachableBrokerEndWithStatusOne) {
    const tool_result count = run_tool("quillon-watch", {"--count", "-3"});
    EXPECT_EQ(count.status, 1);
    EXPECT_TRUE(count.err.contains("--count needs a whole number above 0")) << count.err.toStdString();

    const tool_result broker =
        run_tool("quillon-watch", {"--url", closed_port_url, "--connect-timeout", "1"});
    EXPECT_EQ(broker.status, 1);
    EXPECT_TRUE(broker.err.contains("quillon-watch: cannot reach the broker")) << broker.err.toStdString();
}

}  // namespace
