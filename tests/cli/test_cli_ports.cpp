// tesmark-cli ports: the map as the library resolves it, on real pseudo-terminals, with the
// user's map file, the system's and the by-id folder in a temporary folder. No link server.
#include "bin_dir.h"
#include "other_user.h"
#include "pty_pair.h"
#include "temp_folder.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

class CliPorts : public ::testing::Test {
protected:
    struct Result {
        int code;
        std::string out;
        std::string err;
    };

    fs::path mapFile() const { return folder_.path() / "config" / "vortanmb32" / "ports.conf"; }
    void writeMap(const std::string& text) const {
        fs::create_directories(mapFile().parent_path());
        std::ofstream(mapFile()) << text;
    }
    // A stable name for the device, as udev makes them.
    std::string byIdLink(const std::string& device, const std::string& name) const {
        fs::create_directories(folder_.path() / "by-id");
        fs::create_symlink(device, folder_.path() / "by-id" / name);
        return (folder_.path() / "by-id" / name).string();
    }

    QProcessEnvironment environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (int port = 1; port <= 4; ++port)
            env.remove(QStringLiteral("VORTANMB32_COM%1").arg(port));
        const QString folder = QString::fromStdString(folder_.path().string());
        env.insert(QStringLiteral("HOME"), folder);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), folder + QStringLiteral("/config"));
        env.insert(QStringLiteral("VORTANMB32_SYSTEM_PORTS"), folder + QStringLiteral("/none"));
        env.insert(QStringLiteral("VORTANMB32_BY_ID_ROOT"), folder + QStringLiteral("/by-id"));
        return env;
    }

    Result run(const QStringList& args, const QProcessEnvironment& env, QString program = {}) {
        QProcess p;
        p.setProcessEnvironment(env);
        if (program.isEmpty())
            program = cli();
        p.start(program, args);
        EXPECT_TRUE(p.waitForFinished(60000));
        return {p.exitCode(), p.readAllStandardOutput().toStdString(),
                p.readAllStandardError().toStdString()};
    }
    Result run(const QStringList& args) { return run(args, environment()); }

    static QString cli() { return QString::fromStdString(testsupport::binDir() + "/tesmark-cli"); }

    // Where nobody may reach it, for the test that runs the command as nobody under root.
    TempFolder folder_{tempParentForOthers()};
};

TEST_F(CliPorts, ShowsEachPortsDeviceWhetherItIsThereAndTheMapProblems) {
    const testsupport::PtyPair pty;
    writeMap("# the bench\nCOM1 = " + pty.slavePath() +
             " rts=off\nCOM2 = /nowhere/ttyUSB9\nCOM3 = ttyUSB0\n");
    const Result r = run({"ports"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("  COM1 = " + pty.slavePath() + " rts=off - present\n"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("  COM2 = /nowhere/ttyUSB9 - missing\n"), std::string::npos) << r.out;
    // The bad line is skipped: COM3 falls back to its default, and the problem is shown.
    EXPECT_NE(r.out.find("  COM3 = /dev/ttyS2 - "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Map problems:\n  " + mapFile().string() + ":4: "), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Adapters found:\n"), std::string::npos) << r.out;
}

TEST_F(CliPorts, SetWritesTheStableNameAndKeepsTheRestOfTheMap) {
    const testsupport::PtyPair pty;
    const std::string byId = byIdLink(pty.slavePath(), "usb-Test_RS485_Adapter_X1-if00-port0");
    // The map file is a link to the operator's own copy: that copy is left as it was.
    writeMap("");
    const fs::path own = folder_.path() / "own-ports.conf";
    std::ofstream(own) << "# my bench\nCOM1 = /dev/old   # the USB one\nCOM1 = /dev/x\nCOM2 = /b";
    fs::remove(mapFile());
    fs::create_symlink(own, mapFile());

    Result r =
        run({"ports", "set", "1", QString::fromStdString(pty.slavePath()), "rts=toggle-low"});
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string line = "COM1 = " + byId + " rts=toggle-low";
    EXPECT_EQ(r.out, line + " written to " + mapFile().string() + "\n");
    EXPECT_FALSE(fs::is_symlink(mapFile()));
    EXPECT_EQ(fileContents(mapFile()),
              "# my bench\n" + line + "   # the USB one\nCOM1 = /dev/x\nCOM2 = /b");
    EXPECT_EQ(fileContents(own),
              "# my bench\nCOM1 = /dev/old   # the USB one\nCOM1 = /dev/x\nCOM2 = /b");
    r = run({"ports"});
    EXPECT_NE(r.out.find("  " + line + " - present\n"), std::string::npos) << r.out;

    // A device without a stable name is written as given; a port never mapped gets a line.
    r = run({"ports", "set", "3", "/dev/ttyS7"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(fileContents(mapFile()).ends_with("COM2 = /b\nCOM3 = /dev/ttyS7\n"));

    // What the map would skip is refused, and the file stays as it was.
    const std::string before = fileContents(mapFile());
    for (const QStringList& args : {QStringList{"ports", "set", "2", "/dev/a", "rts=sideways"},
                                    QStringList{"ports", "set", "2", "ttyUSB0"}}) {
        r = run(args);
        EXPECT_EQ(r.code, 1) << args.join(' ').toStdString();
        EXPECT_NE(r.err.find("tesmark-cli: "), std::string::npos) << r.err;
    }
    EXPECT_EQ(fileContents(mapFile()), before);
}

TEST_F(CliPorts, SetMakesTheMapFolder) {
    const Result r = run({"ports", "set", "4", "/dev/ttyS9"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(fileContents(mapFile()), "COM4 = /dev/ttyS9\n");
}

// A device that is there but that the user may not open names the group to join.
TEST_F(CliPorts, MarksADeviceTheUserMayNotOpen) {
    const fs::path device = folder_.path() / "ttyUSB0";
    std::ofstream(device) << "";
    QProcessEnvironment env = environment();
    env.insert(QStringLiteral("VORTANMB32_COM1"), QString::fromStdString(device.string()));
    Result r{};
    if (::geteuid() == 0) {
        // Root may open anything: the command runs as nobody, from a copy in the test's folder,
        // since nobody may not reach the build (a clone under /root is closed to others).
        const char* setpriv = "/usr/bin/setpriv";
        if (::access(setpriv, X_OK) != 0)
            GTEST_SKIP() << "setpriv (util-linux) is needed to run the command as nobody";
        if (const std::string why = whyNobodyCannotReach(folder_.path().parent_path());
            !why.empty())
            GTEST_SKIP() << why;
        fs::permissions(folder_.path(), fs::perms(0755));
        const fs::path copy = folder_.path() / "bin";
        const std::string notCopied = testsupport::copyWithItsLibraries(
            cli().toStdString(), fs::path(testsupport::binDir()).parent_path(), copy);
        ASSERT_EQ(notCopied, "");
        env.insert(QStringLiteral("LD_LIBRARY_PATH"), QString::fromStdString(copy.string()));
        for (const QString& name : {QStringLiteral("ASAN_OPTIONS"), QStringLiteral("LSAN_OPTIONS"),
                                    QStringLiteral("UBSAN_OPTIONS")})
            if (env.contains(name))
                env.insert(name,
                           QString::fromStdString(testsupport::sanitizerOptionsWithCopiedFiles(
                               env.value(name).toStdString(), copy)));
        fs::permissions(device, fs::perms(0600));
        r = run({QStringLiteral("--reuid=%1").arg(testsupport::kNobodyUid),
                 QStringLiteral("--regid=%1").arg(testsupport::kNobodyGid), "--clear-groups",
                 QString::fromStdString((copy / "tesmark-cli").string()), "ports"},
                env, QString::fromLatin1(setpriv));
    } else {
        fs::permissions(device, fs::perms::none);
        r = run({"ports"}, env);
    }
    struct stat st {};
    ASSERT_EQ(::stat(device.c_str(), &st), 0);
    const group* owner = ::getgrgid(st.st_gid);
    ASSERT_NE(owner, nullptr);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("  COM1 = " + device.string() +
                         " - permission denied (add your user to the group '" + owner->gr_name +
                         "' and log in again)\n"),
              std::string::npos)
        << r.out << r.err;
}

} // namespace
