// quillon-netsim's command line: every option described, bad values refused with
// exit status 2 before any broker is contacted.
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

namespace {

struct run_result {
    int exit_code = -1;
    QByteArray out;
    QByteArray err;
};

run_result run(const QStringList& args) {
    QProcess p;
    p.start(QUILLON_BIN_DIR "/quillon-netsim", args);
    EXPECT_TRUE(p.waitForFinished(30000));
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput(),
            p.readAllStandardError()};
}

TEST(NetsimCommandLine, HelpDescribesEveryOption) {
    const run_result r = run({"--help"});
    EXPECT_EQ(r.exit_code, 0);
    for (const char* option :
         {"--config",       "--url",     "--vhost",    "--exchange",        "--modems",   "--first-modem",
          "--rate",         "--count",   "--fast",     "--heartbeat-every", "--instance", "--protocol",
          "--ul-route-key", "--hw-type", "--duration", "--dl-fault-ratio",  "--dl-delay", "--seed",
          "--log",          "--quiet",   "--balancer", "--balancer-key"}) {
        EXPECT_TRUE(r.out.contains(option)) << option;
    }
}

TEST(NetsimCommandLine, BadValuesAreRefused) {
    const QList<QStringList> bad = {{"--rate", "0"},
                                    {"--rate", "x"},
                                    {"--modems", "-1"},
                                    {"--count", "many"},
                                    {"--dl-fault-ratio", "1.5"},
                                    {"--dl-fault-ratio", "-0.1"},
                                    {"--duration", "0"},
                                    {"--connect-timeout", "0"},
                                    {"--fast"},
                                    {"--fast", "--count", "3", "--rate", "5"},
                                    {"--first-modem", "2147483647", "--modems", "2"},
                                    {"--config", "/nonexistent/quillon.ini"},
                                    {"--balancer", "0"},
                                    {"--balancer", "two"},
                                    {"--no-such-option"},
                                    {"stray"}};
    for (const QStringList& args : bad) {
        const run_result r = run(args);
        EXPECT_EQ(r.exit_code, 2) << args.join(' ').toStdString();
        EXPECT_TRUE(r.err.startsWith("quillon-netsim: ")) << r.err.toStdString();
        EXPECT_TRUE(r.out.isEmpty()) << args.join(' ').toStdString();
    }
}

TEST(NetsimCommandLine, UnreachableBrokerEndsWithStatusOne) {
    // A port nothing listens on; the tool gives up after its connection deadline.
    const run_result r =
        run({"--url", "amqp://guest:guest@127.0.0.1:1", "--count", "1", "--fast", "--connect-timeout", "2"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(r.err.contains("no answer from the broker")) << r.err.toStdString();
}

TEST(NetsimCommandLine, BrokerComesFromTheServiceConfiguration) {
    QTemporaryDir dir;
    const QString ini = dir.filePath("quillon.ini");
    QFile file(ini);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[AMQP_UL_SETTINGS]\nR_LOGIN=amqp://guest:guest@127.0.0.1:2\nR_VHOST=/elsewhere\n");
    file.close();
    const run_result r = run({"-c", ini, "--modems", "0", "--connect-timeout", "1"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(r.err.contains("amqp://guest:****@127.0.0.1:2 (vhost /elsewhere")) << r.err.toStdString();
    // The command line wins over the file.
    const run_result over =
        run({"-c", ini, "--url", "amqp://guest:guest@127.0.0.1:3", "--connect-timeout", "1"});
    EXPECT_TRUE(over.err.contains("127.0.0.1:3 (vhost /elsewhere")) << over.err.toStdString();
}

}  // namespace
