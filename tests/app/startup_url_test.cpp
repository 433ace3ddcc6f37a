// A broker URL that cannot be used ends start-up with a clear message that never shows
// the password; a password with a raw "%" or blank is usable as it is.
#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>

#include "test_support.h"

namespace {

const QString quillon = QUILLON_BIN_DIR "/quillon";

QByteArray settings_with(const QByteArray& ul_login, const QString& log_path) {
    return "[GENERAL_SETTINGS]\nLOG_LEVEL=DEBUG\nLOG_FILE_PATH=" + log_path.toUtf8() +
           "\n[PLUGIN_MANAGER_SETTINGS]\nPLUGIN_PATH=" QUILLON_BIN_DIR "\nPLUGIN_CONFIG_PATH=" QUILLON_BIN_DIR
           "\nDB_NAME=db_driver_dummy\n[AMQP_UL_SETTINGS]\nR_LOGIN=" +
           ul_login + "\n";
}

}  // namespace

TEST(StartupUrl, AnUnusableBrokerUrlEndsStartUpWithoutShowingThePassword) {
    QTemporaryDir dir;
    const QString log_path = dir.filePath("quillon.log");
    app_test::write_text(dir.filePath("q.ini"), settings_with("amqp://op:s3cret@127.0.0.1:99x99", log_path));
    QProcess process;
    process.start(quillon, {"-c", dir.filePath("q.ini")});
    ASSERT_TRUE(process.waitForFinished(20000));
    EXPECT_EQ(process.exitCode(), 1);
    const QString err = QString::fromUtf8(process.readAllStandardError());
    EXPECT_TRUE(err.contains(
        "start-up failed: AMQP_UL_SETTINGS R_LOGIN amqp://op:****@127.0.0.1:99x99 cannot be used"))
        << err.toStdString();
    const QString log = QString::fromUtf8(app_test::read_text(log_path));
    EXPECT_TRUE(log.contains("cannot be used")) << log.toStdString();
    EXPECT_FALSE(err.contains("s3cret"));
    EXPECT_FALSE(log.contains("s3cret"));
}

TEST(StartupUrl, APasswordWithARawPercentAndBlankStartsAndIsNeverLogged) {
    QTemporaryDir dir;
    const QString log_path = dir.filePath("quillon.log");
    // Nothing listens on port 1: the links keep retrying, which the log tells masked.
    app_test::write_text(dir.filePath("q.ini"), settings_with("amqp://op:50% off@127.0.0.1:1", log_path));
    QProcess process;
    process.start(quillon, {"-c", dir.filePath("q.ini")});
    ASSERT_TRUE(process.waitForStarted(10000));
    EXPECT_FALSE(process.waitForFinished(3000)) << process.readAllStandardError().toStdString();
    process.terminate();
    ASSERT_TRUE(process.waitForFinished(20000));
    const QString log = QString::fromUtf8(app_test::read_text(log_path));
    EXPECT_TRUE(log.contains("amqp://op:****@127.0.0.1:1")) << log.toStdString();
    EXPECT_FALSE(log.contains("50% off"));
    EXPECT_FALSE(log.contains("50%25"));
}
