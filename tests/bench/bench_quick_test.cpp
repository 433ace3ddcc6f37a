#include <gtest/gtest.h>
#include <QMap>
#include <QProcess>
#include <QStringList>

namespace {

QString broker_url() {
    const QByteArray env = qgetenv("QUILLON_TEST_AMQP_URL");
    return env.isEmpty() ? QStringLiteral("amqp://guest:guest@localhost:35672") : QString::fromUtf8(env);
}

// key=value pairs of one line.
QMap<QString, QString> pairs(const QString& line) {
    QMap<QString, QString> out;
    for (const QString& item : line.split(' ', Qt::SkipEmptyParts)) {
        const int eq = item.indexOf('=');
        if (eq > 0) {
            out.insert(item.left(eq), item.mid(eq + 1));
        }
    }
    return out;
}

TEST(BenchQuick, RunsThroughAndEndsWithEveryKey) {
    QProcess bench;
    bench.start(
        QUILLON_BIN_DIR "/quillon-bench",
        {"--quick", "--url",    broker_url(), "--rounds",          "2", "--uplinks", "100",  "--modems",
         "10",      "--sample", "10",         "--latency-seconds", "1", "--rows",    "5000", "--store-modems",
         "100",     "--saves",  "50",         "--queries",         "2"});
    ASSERT_TRUE(bench.waitForStarted(10000));
    ASSERT_TRUE(bench.waitForFinished(120000)) << "quillon-bench did not finish";
    const QString errors = QString::fromUtf8(bench.readAllStandardError());
    EXPECT_EQ(bench.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(bench.exitCode(), 0) << errors.toStdString();

    const QString output = QString::fromUtf8(bench.readAllStandardOutput());
    EXPECT_TRUE(output.contains("2 pair(s)")) << output.toStdString();
    const QStringList lines = output.split('\n', Qt::SkipEmptyParts);
    ASSERT_FALSE(lines.isEmpty()) << errors.toStdString();
    const QMap<QString, QString> figures = pairs(lines.last());
    for (const char* key : {"ratio", "service_ups", "passthrough_ups", "p50_ms", "p99_ms", "rss_start_mib",
                            "rss_end_mib", "query_ms", "cpu_ratio"}) {
        ASSERT_TRUE(figures.contains(key)) << key << " missing in: " << lines.last().toStdString();
        EXPECT_FALSE(figures.value(key).isEmpty()) << key;
    }
    // Both sides ran twice, so the ratios are measured figures.
    EXPECT_NE(figures.value("ratio"), "nan");
    EXPECT_NE(figures.value("cpu_ratio"), "nan");
}

}  // namespace
