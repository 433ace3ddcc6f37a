#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <limits>

#include "app/logger.h"
#include "test_support.h"

namespace {

const QString stamp = R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2},\d{3})";

class LoggerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    int m_ini_count = 0;

    // A logger built from an INI file exactly as the service builds it.
    std::unique_ptr<logger> from_ini(const QByteArray& general_group) {
        // A new file name each time: QSettings caches what it read per path.
        const QString ini = m_dir.filePath(QString("log%1.ini").arg(++m_ini_count));
        app_test::write_text(
            ini, "[GENERAL_SETTINGS]\nLOG_FILE_PATH=" + log_path().toUtf8() + "\n" + general_group);
        QSettings settings(ini, QSettings::IniFormat);
        return std::make_unique<logger>(settings, "proto7_marl2_1from0");
    }

    static void write_all_levels(logger& log) {
        log_line(log, Error) << "e";
        log_line(log, Warning) << "w";
        log_line(log, Info) << "i";
        log_line(log, Debug) << "d";
    }

    QString log_path() const { return m_dir.filePath("quillon.log"); }

    QTemporaryDir m_dir;
};

TEST_F(LoggerTest, InfoLinesHaveTheShortForm) {
    logger log(log_path(), Debug, "proto7_marl2_1from0");
    log_line(log, Info) << "hello " << QString("world");
    // Read while the logger is still open: every line is flushed as its statement ends.
    const QByteArray text = app_test::read_text(log_path());
    const QRegularExpression form("^" + stamp + " proto7_marl2_1from0: hello world\r\n$");
    EXPECT_TRUE(form.match(QString::fromUtf8(text)).hasMatch()) << text.toStdString();
}

TEST_F(LoggerTest, OtherLevelsCarryThreadIdAndLevelWithoutSpaceAfterTimestamp) {
    logger log(log_path(), Debug, "n");
    log_line(log, Error) << "a";
    log_line(log, Warning) << "b";
    log_line(log, Debug) << "c";
    const QString thread = QString::number(reinterpret_cast<quintptr>(QThread::currentThreadId()), 16);
    const QStringList lines = app_test::log_lines(log_path());
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(QRegularExpression("^" + stamp + "0x" + thread + " Error n: a$").match(lines[0]).hasMatch())
        << lines[0].toStdString();
    EXPECT_TRUE(QRegularExpression("^" + stamp + "0x" + thread + " Warning n: b$").match(lines[1]).hasMatch())
        << lines[1].toStdString();
    EXPECT_TRUE(QRegularExpression("^" + stamp + "0x" + thread + " Debug n: c$").match(lines[2]).hasMatch())
        << lines[2].toStdString();
    EXPECT_EQ(app_test::read_text(log_path()).count("\r\n"), 3);
    EXPECT_EQ(app_test::read_text(log_path()).count('\n'), 3);  // no bare line feeds
}

TEST_F(LoggerTest, StreamedPartsAreAppendedWithoutSeparators) {
    logger log(log_path(), Info, "n");
    log_line(log, Info) << "a" << QString("b") << QByteArray("c") << std::numeric_limits<uint64_t>::max()
                        << static_cast<uint64_t>(0) << QString::fromUtf8("\xc3\xa9");
    const QByteArray text = app_test::read_text(log_path());
    EXPECT_TRUE(text.endsWith(" n: abc184467440737095516150\xc3\xa9\r\n")) << text.toStdString();
}

TEST_F(LoggerTest, LevelComesFromLogLevelExactly) {
    struct expectation {
        QByteArray setting;
        QStringList texts;
    };
    const expectation cases[] = {
        {"", {"e"}},
        {"LOG_LEVEL=OFF\n", {}},
        {"LOG_LEVEL=ERROR\n", {"e"}},
        {"LOG_LEVEL=WARNING\n", {"e", "w"}},
        {"LOG_LEVEL=INFORM\n", {"e", "w", "i"}},
        {"LOG_LEVEL=DEBUG\n", {"e", "w", "i", "d"}},
        {"LOG_LEVEL=debug\n", {}},  // case-sensitive: a misspelt level silences the log
        {"LOG_LEVEL=INFO\n", {}},
    };
    for (const expectation& c : cases) {
        QFile::remove(log_path());
        {
            auto log = from_ini(c.setting);
            write_all_levels(*log);
        }
        QStringList texts;
        for (const QString& line : app_test::log_lines(log_path())) {
            texts << line.section(": ", -1);
        }
        EXPECT_EQ(texts, c.texts) << c.setting.toStdString();
    }
}

TEST_F(LoggerTest, InfoLineFromDebugLevelIsShortForm) {
    auto log = from_ini("LOG_LEVEL=DEBUG\n");
    write_all_levels(*log);
    const QStringList lines = app_test::log_lines(log_path());
    ASSERT_EQ(lines.size(), 4);
    EXPECT_TRUE(QRegularExpression("^" + stamp + " proto7_marl2_1from0: i$").match(lines[2]).hasMatch())
        << lines[2].toStdString();
}

TEST_F(LoggerTest, ExistingFileIsAppendedTo) {
    app_test::write_text(log_path(), "earlier line\r\n");
    {
        logger log(log_path(), Error, "n");
        log_line(log, Error) << "later";
    }
    {
        auto log = from_ini("");
        log_line(*log, Error) << "latest";
    }
    const QStringList lines = app_test::log_lines(log_path());
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0], "earlier line");
    EXPECT_TRUE(lines[1].endsWith(" Error n: later"));
    EXPECT_TRUE(lines[2].endsWith(" Error proto7_marl2_1from0: latest"));
}

TEST_F(LoggerTest, LogInMissingDirectoryLosesLinesQuietly) {
    const QString path = m_dir.filePath("missing/dir/quillon.log");
    logger log(path, Debug, "n");
    log_line(log, Error) << "lost";
    log_line(log, Info) << "lost too";
    EXPECT_FALSE(QFile::exists(path));
}

TEST_F(LoggerTest, PasswordIsMaskedInUrls) {
    EXPECT_EQ(mask_url_password("amqp://guest:secret@host:5672"), "amqp://guest:****@host:5672");
    EXPECT_EQ(mask_url_password("amqp://host:5672"), "amqp://host:5672");
}

}  // namespace
