#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <utility>
#include <vector>

#include "test_support.h"

namespace {

const QString quillon = QUILLON_BIN_DIR "/quillon";

// Keeps working once plugins exist: the dummy store from the build's plugin directory.
QByteArray plugin_settings() {
    return "[PLUGIN_MANAGER_SETTINGS]\nPLUGIN_PATH=" QUILLON_BIN_DIR "\nPLUGIN_CONFIG_PATH=" QUILLON_BIN_DIR
           "\nDB_NAME=db_driver_dummy\n";
}

// Waits (bounded, not a speed check) until the log holds a line containing text.
bool wait_for_log(const QString& path, const QString& text, const QProcess& process) {
    QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired() && process.state() == QProcess::Running) {
        if (QString::fromUtf8(app_test::read_text(path)).contains(text)) {
            return true;
        }
        QThread::msleep(50);
    }
    return QString::fromUtf8(app_test::read_text(path)).contains(text);
}

// Starts quillon, waits until it is up, sends the signal and checks the orderly stop.
void run_and_stop(QProcess& process, const QString& log_path, const QString& log_name, int signal_number) {
    ASSERT_TRUE(process.waitForStarted(10000)) << process.errorString().toStdString();
    ASSERT_TRUE(wait_for_log(log_path, log_name + ": started", process))
        << "log: " << app_test::read_text(log_path).toStdString()
        << "\nstderr: " << process.readAllStandardError().toStdString();
    QThread::msleep(200);
    ASSERT_EQ(process.state(), QProcess::Running) << "the service must stay up";
    ::kill(static_cast<pid_t>(process.processId()), signal_number);
    ASSERT_TRUE(process.waitForFinished(20000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();

    const QStringList lines = app_test::log_lines(log_path);
    ASSERT_FALSE(lines.isEmpty());
    for (const QString& line : lines) {
        EXPECT_TRUE(line.contains(" " + log_name + ": ")) << line.toStdString();
    }
    EXPECT_TRUE(lines.last().endsWith(log_name + ": stopped")) << lines.last().toStdString();
}

TEST(ProcessTest, VersionOptionPrintsNameAndVersion) {
    QProcess process;
    process.start(quillon, {"--version"});
    ASSERT_TRUE(process.waitForFinished(10000));
    EXPECT_EQ(process.exitCode(), 0);
    EXPECT_EQ(process.readAllStandardOutput().trimmed(), "Quillon 1.1.43");
}

class StopSignalTest : public ::testing::TestWithParam<int> {};

TEST_P(StopSignalTest, StopsInOrderWithStatusZero) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString log_path = dir.filePath("service.log");
    app_test::write_text(dir.filePath("some.ini"), "[GENERAL_SETTINGS]\nLOG_LEVEL=DEBUG\nLOG_FILE_PATH=" +
                                                       log_path.toUtf8() + "\n" + plugin_settings());
    QProcess process;
    process.setWorkingDirectory(dir.path());
    process.start(quillon, {"-c", dir.filePath("some.ini"), "-i", "3", "-n", "2"});
    run_and_stop(process, log_path, "proto7_marl2_3from2", GetParam());
}

INSTANTIATE_TEST_SUITE_P(TermAndInt, StopSignalTest, ::testing::Values(SIGTERM, SIGINT));

TEST(ProcessTest, NoArgumentsReadsQuillonIniAndLogsInTheWorkingDirectory) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // LOG_FILE_PATH left to its default: quillon.log beside the configuration.
    app_test::write_text(dir.filePath("quillon.ini"),
                         "[GENERAL_SETTINGS]\nLOG_LEVEL=INFORM\n" + plugin_settings());
    QProcess process;
    process.setWorkingDirectory(dir.path());
    process.start(quillon, QStringList{});
    run_and_stop(process, dir.filePath("quillon.log"), "proto7_marl2_1from0", SIGTERM);
}

}  // namespace

TEST(ProcessTest, StartUpFailureIsReportedWithExitStatusOne) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString ini = dir.filePath("quillon.ini");
    const QString log_path = dir.filePath("quillon.log");
    // The driver plugin's configuration is looked for in an empty directory: no driver serves proto7.
    app_test::write_text(ini, "[GENERAL_SETTINGS]\nLOG_FILE_PATH=" + log_path.toUtf8() +
                                  "\n[PLUGIN_MANAGER_SETTINGS]\nPLUGIN_PATH=" QUILLON_BIN_DIR
                                  "\nDB_NAME=db_driver_dummy\nPLUGIN_CONFIG_PATH=" +
                                  dir.path().toUtf8() + "\n");
    QProcess process;
    process.start(quillon, {"-c", ini});
    ASSERT_TRUE(process.waitForFinished(20000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 1);
    const QString error = QString::fromUtf8(process.readAllStandardError());
    EXPECT_TRUE(error.contains("start-up failed: ")) << error.toStdString();
    EXPECT_TRUE(error.contains("proto7")) << error.toStdString();
    EXPECT_TRUE(QString::fromUtf8(app_test::read_text(log_path))
                    .contains(" Error proto7_marl2_1from0: start-up failed"));
}

// A count below 1 or a position outside 0 .. count-1 ends start-up before anything is
// connected, with the reason on stderr and in the log.
TEST(ProcessTest, InstanceCountAndPositionOutOfRangeStopStartUp) {
    const std::vector<std::pair<QStringList, QString>> cases = {
        {{"-i", "-1"}, "instance count (-i) must be 1 or more, not -1"},
        {{"-i", "0"}, "instance count (-i) must be 1 or more, not 0"},
        {{"-i", "many"}, "instance count (-i) must be 1 or more, not 0"},
        {{"-i", "3", "-n", "3"}, "instance position (-n) must be 0 to 2, not 3"},
        {{"-i", "2", "-n", "-1"}, "instance position (-n) must be 0 to 1, not -1"},
    };
    for (const auto& [arguments, reason] : cases) {
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString ini = dir.filePath("quillon.ini");
        const QString log_path = dir.filePath("quillon.log");
        app_test::write_text(
            ini, "[GENERAL_SETTINGS]\nLOG_FILE_PATH=" + log_path.toUtf8() + "\n" + plugin_settings());
        QProcess process;
        process.start(quillon, QStringList{"-c", ini} + arguments);
        if (!process.waitForFinished(20000)) {
            process.kill();
            process.waitForFinished();
            ADD_FAILURE() << arguments.join(' ').toStdString() << ": the service did not stop";
            continue;
        }
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << arguments.join(' ').toStdString();
        EXPECT_EQ(process.exitCode(), 1) << arguments.join(' ').toStdString();
        const QString error = QString::fromUtf8(process.readAllStandardError());
        EXPECT_TRUE(error.contains("start-up failed: " + reason)) << error.toStdString();
        EXPECT_TRUE(QString::fromUtf8(app_test::read_text(log_path)).contains("start-up failed: " + reason));
    }
}

namespace {

QByteArray plugin_group() {
    return "[PLUGIN_MANAGER_SETTINGS]\nPLUGIN_PATH=" QUILLON_BIN_DIR "\nPLUGIN_CONFIG_PATH=" QUILLON_BIN_DIR
           "\nDB_NAME=db_driver_dummy\n";
}

// Waits (bounded) until the process's standard error holds the text; returns all read.
QString wait_for_stderr(QProcess& process, const QString& text) {
    QString seen;
    QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired() && !seen.contains(text)) {
        process.waitForReadyRead(100);
        seen += QString::fromUtf8(process.readAllStandardError());
    }
    return seen;
}

}  // namespace

// --print-config prints the effective values, warns on stderr, and starts nothing: no log
// file, no plugin loaded (the plugin directory does not even exist).
TEST(ProcessTest, PrintConfigListsEffectiveValuesAndStartsNothing) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString ini = dir.filePath("print.ini");
    const QString log_path = dir.filePath("never.log");
    app_test::write_text(ini,
                         "[GENERAL_SETTINGS]\nUL_DL_TTL=abc\nCOLOUR=blue\nLOG_LEVEL=INFORM\nLOG_FILE_PATH=" +
                             log_path.toUtf8() +
                             "\n[AMQP_API_SETTINGS]\nR_LOGIN=amqp://ops:hunter2@broker:5672\n"
                             "[PLUGIN_MANAGER_SETTINGS]\nPLUGIN_PATH=/nonexistent/plugins\n");
    QProcess process;
    process.start(quillon, {"--print-config", "-c", ini});
    ASSERT_TRUE(process.waitForFinished(10000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
    const QStringList out = QString::fromUtf8(process.readAllStandardOutput()).split('\n');
    const QString err = QString::fromUtf8(process.readAllStandardError());
    ASSERT_FALSE(out.isEmpty());
    EXPECT_EQ(out.first(), "[GENERAL_SETTINGS]");
    EXPECT_TRUE(out.contains("UL_DL_TTL=0"));
    EXPECT_TRUE(out.contains("LOG_LEVEL=INFORM"));
    EXPECT_TRUE(out.contains("R_LOGIN=amqp://ops:****@broker:5672"));
    EXPECT_TRUE(out.contains("PLUGIN_PATH=/nonexistent/plugins"));
    EXPECT_TRUE(out.contains("[PLUGIN_MANAGER_SETTINGS]"));
    EXPECT_FALSE(out.join('\n').contains("hunter2"));
    EXPECT_FALSE(out.join('\n').contains("COLOUR"));
    EXPECT_EQ(err,
              "warning: unknown key COLOUR in [GENERAL_SETTINGS] is ignored\n"
              "warning: UL_DL_TTL=abc in [GENERAL_SETTINGS] is not a whole number of 0 or more: read as 0\n");
    EXPECT_FALSE(QFile::exists(log_path));
}

// At start each finding is told once on stderr and once as a Warning line of the log.
TEST(ProcessTest, StartUpWarnsOnceOnStderrAndInTheLog) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString ini = dir.filePath("warn.ini");
    const QString log_path = dir.filePath("warn.log");
    app_test::write_text(ini, "[GENERAL_SETTINGS]\nLOG_LEVEL=WARNING\nDL_QUEUES=yes\nLOG_FILE_PATH=" +
                                  log_path.toUtf8() + "\n[AMQP_UL_SETTING]\nR_QUEUE=q\n" + plugin_group());
    QProcess process;
    process.start(quillon, {"-c", ini});
    ASSERT_TRUE(process.waitForStarted(10000));
    const QString group_warning = "unknown group [AMQP_UL_SETTING] is ignored";
    const QString value_warning = "DL_QUEUES=yes in [GENERAL_SETTINGS] is not true or false: read as true";
    QString err = wait_for_stderr(process, value_warning);
    ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    ASSERT_TRUE(process.waitForFinished(20000));
    err += QString::fromUtf8(process.readAllStandardError());
    EXPECT_EQ(err.count("warning: " + group_warning + "\n"), 1) << err.toStdString();
    EXPECT_EQ(err.count("warning: " + value_warning + "\n"), 1) << err.toStdString();
    const QString log = QString::fromUtf8(app_test::read_text(log_path));
    EXPECT_EQ(log.count(" Warning proto7_marl2_1from0: " + group_warning + "\r\n"), 1) << log.toStdString();
    EXPECT_EQ(log.count(" Warning proto7_marl2_1from0: " + value_warning + "\r\n"), 1) << log.toStdString();
}

// A misspelt LOG_LEVEL still silences the log; the operator hears of it on stderr.
TEST(ProcessTest, MisspeltLogLevelIsToldOnStderrAndTheLogStaysOff) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString ini = dir.filePath("quiet.ini");
    const QString log_path = dir.filePath("quiet.log");
    app_test::write_text(ini, "[GENERAL_SETTINGS]\nLOG_LEVEL=debug\nLOG_FILE_PATH=" + log_path.toUtf8() +
                                  "\n" + plugin_group());
    QProcess process;
    process.start(quillon, {"-c", ini});
    ASSERT_TRUE(process.waitForStarted(10000));
    const QString warning =
        "warning: LOG_LEVEL=debug in [GENERAL_SETTINGS] is not OFF, ERROR, WARNING, INFORM or DEBUG (exactly "
        "so): "
        "the log is off\n";
    QString err = wait_for_stderr(process, warning);
    QThread::msleep(300);
    ASSERT_EQ(process.state(), QProcess::Running) << err.toStdString();
    ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    ASSERT_TRUE(process.waitForFinished(20000));
    EXPECT_EQ(process.exitCode(), 0);
    err += QString::fromUtf8(process.readAllStandardError());
    EXPECT_EQ(err.count(warning), 1) << err.toStdString();
    EXPECT_EQ(app_test::read_text(log_path), QByteArray());
}
