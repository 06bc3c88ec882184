// The setup program run as a separate process: its output, the files it
// writes into a temporary directory, and what unixODBC makes of them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "common/SourceDir.h"
#include "tools/setup/SetupTestSupport.h"

namespace ombrix::setuptest {
namespace {

// Both built into the build folder of this test program.
const std::string Program = test::BuildDir() + "/" OMBRIX_SETUP_PROGRAM;
const std::string Library = test::BuildDir() + "/" OMBRIX_DRIVER_LIBRARY;

std::string ProgramDir() {
  return std::filesystem::canonical(Program).parent_path().string();
}

std::string DriverPath() { return ProgramDir() + "/libombrixodbcmysql.so"; }

const std::string VersionLine = "Ombrix ODBC MySQL Setup: 5.1.1\n";
const std::string HelpText =
    "Ombrix ODBC MySQL Setup\r\n\n"
    "Usage: mysqlodbcsetup [OPTIONS]...\r\n"
    "\t-i <odbc datasource path>\t\tinit odbc/odbcinst.ini files in that folder (a folder of "
    "your own needs no privilege, any other, such as /etc, the superuser)\r\n"
    "\t--init=<odbc datasource path>\t\tthe same\r\n"
    "\t-v, --version\t\t\tdisplay version information\r\n"
    "\t-h, --help\t\t\tdisplay this help\n";
const std::string NotSuperuser = "error: requested operation requires superuser privilege\n";
const std::string BadPath = "error: invalid odbc datasource path\n";

std::string ExpectedOdbcinst(const std::string& driverPath) {
  return "[ODBC Drivers]\n"
         "Ombrix ODBC Driver for MySQL=installed\n"
         "\n"
         "[Ombrix ODBC Driver for MySQL]\n"
         "Driver=" + driverPath + "\n"
         "Threading=1\n";
}

const std::string ExpectedOdbc =
    "[ODBC Data Sources]\n"
    "OMBRIX_MYSQL=Ombrix ODBC Driver for MySQL\n"
    "\n"
    "[OMBRIX_MYSQL]\n"
    "Driver=Ombrix ODBC Driver for MySQL\n"
    "User ID=\n"
    "Password=\n"
    "Data Source=\n"
    "Database=\n"
    "Port=3306\n";

RunResult RunProgram(std::vector<std::string> args) {
  args.insert(args.begin(), Program);
  return Spawn(args);
}

bool RunningAsRoot() { return ::getuid() == 0; }

#define REQUIRE_ROOT()                                                              \
  if (!RunningAsRoot()) GTEST_SKIP() << "writing the ini files needs the superuser"

// A directory everybody may enter, holding copies of the program (under the
// given name) and, when asked, of the driver library (under the given name).
struct ProgramCopy {
  TempDir Dir;
  std::string Path;
  ProgramCopy(const std::string& programName, const std::string& libraryName) {
    ::chmod(Dir.Path().c_str(), 0755);
    Path = Dir / programName;
    std::filesystem::copy_file(Program, Path);
    ::chmod(Path.c_str(), 0755);
    if (!libraryName.empty()) {
      std::filesystem::copy_file(Library, Dir / libraryName);
      ::chmod((Dir / libraryName).c_str(), 0755);
    }
  }
};

TEST(SetupProgram, VersionLine) {
  for (const char* opt : {"-v", "--version"}) {
    RunResult r = RunProgram({opt});
    EXPECT_EQ(r.Out, VersionLine) << opt;
    EXPECT_EQ(r.Err, "") << opt;
    EXPECT_EQ(r.ExitCode, 0) << opt;
  }
}

TEST(SetupProgram, UsageForHelpAndWithoutOptions) {
  const std::vector<std::vector<std::string>> cases = {
      {}, {"-h"}, {"--help"}, {"some", "words"}, {"-"}, {"-h", "x", "-h"},
      // "--" ends the options: what follows is no option.
      {"--"}, {"--", "-i"}, {"--", "-x", "--bad"}, {"-h", "--", "-v"}};
  for (const auto& args : cases) {
    RunResult r = RunProgram(args);
    std::string shown = args.empty() ? "(none)" : args.front();
    EXPECT_EQ(r.Out, HelpText) << shown;
    EXPECT_EQ(r.Err, "") << shown;
    EXPECT_EQ(r.ExitCode, 0) << shown;
  }
  // -v beats -h; other arguments are ignored.
  EXPECT_EQ(RunProgram({"-v", "-h"}).Out, VersionLine);
  EXPECT_EQ(RunProgram({"-v", "extra"}).Out, VersionLine);
  EXPECT_EQ(RunProgram({"-hv"}).Out, VersionLine);
  EXPECT_EQ(RunProgram({"-v", "--", "-x"}).Out, VersionLine);
}

TEST(SetupProgram, BadOptionsReportTheFirstAndWriteNothing) {
  TempDir dir;
  struct Case {
    std::vector<std::string> Args;
    std::string Out;
  };
  const std::vector<Case> cases = {
      {{"-x"}, "Invalid option at position 1: \"x\"\n"},
      {{"-V"}, "Invalid option at position 1: \"V\"\n"},
      {{"--foo"}, "Invalid option at position 1: \"foo\"\n"},
      {{"--Version"}, "Invalid option at position 1: \"Version\"\n"},
      {{"-i"}, "Option at position 1 needs a value: i\n"},
      {{"-i", ""}, "Option at position 1 needs a value: i\n"},
      {{"-i", "-v"}, "Option at position 1 needs a value: i\n"},
      {{"--init"}, "Option at position 1 needs a value: init\n"},
      {{"-iv", dir.Path()}, "Option at position 1 needs a value: i\n"},
      {{"--version=1"}, "Option at position 1 does not allow a value: version\n"},
      {{"--help=yes"}, "Option at position 1 does not allow a value: help\n"},
      {{"-i", dir.Path(), "-x"}, "Invalid option at position 3: \"x\"\n"},
      {{"--init=" + dir.Path(), "-vx", "--bad"}, "Invalid option at position 2: \"x\"\n"},
  };
  for (const Case& c : cases) {
    RunResult r = RunProgram(c.Args);
    // Every error goes to standard error with the one prefix.
    EXPECT_EQ(r.Err, "error: " + c.Out) << c.Args.front();
    EXPECT_EQ(r.Out, "") << c.Args.front();
    EXPECT_EQ(r.ExitCode, 1) << c.Args.front();
  }
  EXPECT_FALSE(Exists(dir / "odbcinst.ini"));
  EXPECT_FALSE(Exists(dir / "odbc.ini"));
}

TEST(SetupProgram, InitRefusesWhatIsNoDirectory) {
  REQUIRE_ROOT();
  TempDir dir;
  WriteFile(dir / "plain", "x");
  const std::vector<std::vector<std::string>> cases = {
      {"-i", dir / "missing"},
      {"--init=" + (dir / "missing")},
      {"--init="},
      {"-i", dir / "plain"},
      {"--init=" + (dir / "plain") + "/"},
  };
  for (const auto& args : cases) {
    RunResult r = RunProgram(args);
    EXPECT_EQ(r.Err, BadPath) << args.back();
    EXPECT_EQ(r.ExitCode, 1) << args.back();
  }
  EXPECT_FALSE(Exists(dir / "odbcinst.ini"));
  EXPECT_FALSE(Exists(dir / "missing"));
}

TEST(SetupProgram, InitWritesBothFiles) {
  REQUIRE_ROOT();
  TempDir dir;
  RunResult r = RunProgram({"-i", dir.Path()});
  EXPECT_EQ(r.Out, "");
  EXPECT_EQ(r.Err, "");
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_EQ(ReadFile(dir / "odbcinst.ini"), ExpectedOdbcinst(DriverPath()));
  EXPECT_EQ(ReadFile(dir / "odbc.ini"), ExpectedOdbc);
  // The registration is for the driver manager of every user; a data source
  // may come to hold a password, so a new odbc.ini is for its owner alone.
  EXPECT_EQ(ModeOf(dir / "odbcinst.ini"), 0644u);
  EXPECT_EQ(ModeOf(dir / "odbc.ini"), 0600u);
  // No temporary file is left behind.
  size_t entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.Path())) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 2u);
}

TEST(SetupProgram, InitTwiceAndWithTrailingSlashChangesNothing) {
  REQUIRE_ROOT();
  TempDir dir;
  RunProgram({"--init=" + dir.Path()});
  std::string inst = ReadFile(dir / "odbcinst.ini");
  std::string odbc = ReadFile(dir / "odbc.ini");
  EXPECT_EQ(inst, ExpectedOdbcinst(DriverPath()));
  EXPECT_EQ(odbc, ExpectedOdbc);
  EXPECT_EQ(RunProgram({"-i", dir.Path() + "/"}).Out, "");
  EXPECT_EQ(RunProgram({"-v", "-i", dir.Path() + "//"}).Out, "");
  EXPECT_EQ(ReadFile(dir / "odbcinst.ini"), inst);
  EXPECT_EQ(ReadFile(dir / "odbc.ini"), odbc);
}

TEST(SetupProgram, InitKeepsWhatIsAlreadyThere) {
  REQUIRE_ROOT();
  TempDir dir;
  const std::string inst =
      "# drivers of this machine\n"
      "[ODBC Drivers]\n"
      "PostgreSQL = Installed\n"
      "\n"
      "[PostgreSQL]\n"
      "Description = PostgreSQL\n"
      "Driver      = /usr/lib/psqlodbcw.so\n"
      "; keep me\n"
      "\n"
      "[Ombrix ODBC Driver for MySQL]\n"
      "Driver = /old/place/libombrixodbcmysql.so\n"
      "Setup = /old/place/libombrixodbcmysql.so";
  const std::string odbc =
      "[ODBC Data Sources]\r\n"
      "pg = PostgreSQL\r\n"
      "\r\n"
      "[pg]\r\n"
      "Driver = PostgreSQL\r\n"
      "Database = sales\r\n"
      "\r\n"
      "[ombrix_mysql]\r\n"
      "Driver = My Own Name\r\n"
      "Data Source = db.example\r\n"
      "Port = 3307\r\n";
  WriteFile(dir / "odbcinst.ini", inst);
  WriteFile(dir / "odbc.ini", odbc);
  ::chmod((dir / "odbcinst.ini").c_str(), 0640);
  ::chmod((dir / "odbc.ini").c_str(), 0644);

  RunResult r = RunProgram({"-i", dir.Path()});
  EXPECT_EQ(r.Out, "");
  EXPECT_EQ(ReadFile(dir / "odbcinst.ini"),
            "# drivers of this machine\n"
            "[ODBC Drivers]\n"
            "PostgreSQL = Installed\n"
            "Ombrix ODBC Driver for MySQL=installed\n"
            "\n"
            "[PostgreSQL]\n"
            "Description = PostgreSQL\n"
            "Driver      = /usr/lib/psqlodbcw.so\n"
            "; keep me\n"
            "\n"
            "[Ombrix ODBC Driver for MySQL]\n"
            "Driver=" + DriverPath() + "\n"
            "Setup = /old/place/libombrixodbcmysql.so\n"
            "Threading=1\n");
  // The existing data source (names are compared without case) keeps every
  // key, its Driver too; the list of data sources gains its entry, naming
  // the driver the section names.
  EXPECT_EQ(ReadFile(dir / "odbc.ini"),
            "[ODBC Data Sources]\r\n"
            "pg = PostgreSQL\r\n"
            "OMBRIX_MYSQL=My Own Name\r\n"
            "\r\n"
            "[pg]\r\n"
            "Driver = PostgreSQL\r\n"
            "Database = sales\r\n"
            "\r\n"
            "[ombrix_mysql]\r\n"
            "Driver = My Own Name\r\n"
            "Data Source = db.example\r\n"
            "Port = 3307\r\n");
  // Existing files keep the modes their owner gave them.
  EXPECT_EQ(ModeOf(dir / "odbcinst.ini"), 0640u);
  EXPECT_EQ(ModeOf(dir / "odbc.ini"), 0644u);
}

TEST(SetupProgram, InitAddsTheDataSourceToAnOdbcIniWithout) {
  REQUIRE_ROOT();
  TempDir dir;
  WriteFile(dir / "odbc.ini", "[pg]\nDriver=PostgreSQL\n");
  RunProgram({"-i", dir.Path()});
  EXPECT_EQ(ReadFile(dir / "odbc.ini"), "[pg]\nDriver=PostgreSQL\n\n" + ExpectedOdbc);
}

TEST(SetupProgram, InitDoesNotFollowALinkedIniFile) {
  REQUIRE_ROOT();
  TempDir dir;
  TempDir elsewhere;
  WriteFile(elsewhere / "target.ini", "[keep]\na=b\n");
  std::filesystem::create_symlink(elsewhere / "target.ini", dir / "odbcinst.ini");
  RunResult r = RunProgram({"-i", dir.Path()});
  EXPECT_EQ(r.Err, "error: Cannot open " + (dir / "odbcinst.ini") +
                       ": it is a symbolic link, not a file\n");
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(ReadFile(elsewhere / "target.ini"), "[keep]\na=b\n");
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "odbcinst.ini"));
  EXPECT_FALSE(Exists(dir / "odbc.ini"));
}

// Both files are checked before either is written: an odbc.ini that cannot
// be taken (a folder, a link) or a folder that cannot be written leaves
// odbcinst.ini as it was, so the driver is never registered without its
// data source.
TEST(SetupProgram, AFileThatCannotBeTakenLeavesBothAsTheyWere) {
  REQUIRE_ROOT();
  TempDir dir;
  std::filesystem::create_directory(dir / "odbc.ini");
  RunResult r = RunProgram({"-i", dir.Path()});
  EXPECT_EQ(r.Err, "error: Cannot open " + (dir / "odbc.ini") + ": it is not a file\n");
  EXPECT_EQ(r.Out, "");
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_FALSE(Exists(dir / "odbcinst.ini"));
  EXPECT_TRUE(std::filesystem::is_empty(dir / "odbc.ini"));

  TempDir linked;
  TempDir elsewhere;
  WriteFile(linked / "odbcinst.ini", "[ODBC Drivers]\n");
  WriteFile(elsewhere / "target.ini", "[keep]\na=b\n");
  std::filesystem::create_symlink(elsewhere / "target.ini", linked / "odbc.ini");
  r = RunProgram({"-i", linked.Path()});
  EXPECT_EQ(r.Err, "error: Cannot open " + (linked / "odbc.ini") + ": it is a symbolic link, not a file\n");
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(ReadFile(linked / "odbcinst.ini"), "[ODBC Drivers]\n");
  EXPECT_EQ(ReadFile(elsewhere / "target.ini"), "[keep]\na=b\n");
}

// A write that fails for want of room (a file-size limit fails it as a full
// disk does, with the folder writable and both files readable): the first
// file written is not left changed while the second is not, so the driver is
// never registered without its data source, and nothing is left beside them.
TEST(SetupProgram, AWriteThatFailsLeavesBothAsTheyWere) {
  const std::string odbcinst = "[ODBC Drivers]\nOther Driver=installed\n";
  const std::string odbc =
      "[ODBC Data Sources]\nother=Other Driver\n\n[other]\nDriver=Other Driver\nDescription=" +
      std::string(3000, 'x') + "\n";
  struct Case {
    const char* Name;
    bool OdbcinstThere;
  } cases[] = {{"both files there", true}, {"no odbcinst.ini yet", false}};
  for (const Case& c : cases) {
    TempDir dir;
    if (c.OdbcinstThere) WriteFile(dir / "odbcinst.ini", odbcinst);
    WriteFile(dir / "odbc.ini", odbc);
    RunResult r = Spawn({Program, "-i", dir.Path()}, {}, 2048);
    EXPECT_EQ(r.Err, "error: Cannot write " + (dir / "odbc.ini") + ": File too large\n") << c.Name;
    EXPECT_EQ(r.ExitCode, 1) << c.Name;
    if (c.OdbcinstThere)
      EXPECT_EQ(ReadFile(dir / "odbcinst.ini"), odbcinst) << c.Name;
    else
      EXPECT_FALSE(Exists(dir / "odbcinst.ini")) << c.Name;
    EXPECT_EQ(ReadFile(dir / "odbc.ini"), odbc) << c.Name;
    size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.Path())) {
      (void)e;
      ++files;
    }
    EXPECT_EQ(files, c.OdbcinstThere ? 2u : 1u) << c.Name;
    // With room, both are written.
    r = RunProgram({"-i", dir.Path()});
    EXPECT_EQ(r.ExitCode, 0) << c.Name << ": " << r.Err;
    EXPECT_NE(ReadFile(dir / "odbcinst.ini").find("Ombrix ODBC Driver for MySQL=installed"), std::string::npos);
    EXPECT_NE(ReadFile(dir / "odbc.ini").find("[OMBRIX_MYSQL]"), std::string::npos);
  }
}

TEST(SetupProgram, InitFollowsALinkedDirectory) {
  REQUIRE_ROOT();
  TempDir dir;
  TempDir links;
  std::filesystem::create_directory_symlink(dir.Path(), links / "ds");
  EXPECT_EQ(RunProgram({"-i", links / "ds"}).Out, "");
  EXPECT_EQ(ReadFile(dir / "odbc.ini"), ExpectedOdbc);
}

TEST(SetupProgram, NotSuperuser) {
  if (!RunningAsRoot()) {
    TempDir dir;
    RunResult r = RunProgram({"-i", dir.Path()});
    // A folder of one's own needs no privilege.
    EXPECT_EQ(r.Err, "");
    EXPECT_EQ(r.ExitCode, 0);
    EXPECT_EQ(ReadFile(dir / "odbc.ini"), ExpectedOdbc);
    return;
  }
  if (!OnPath("setpriv")) GTEST_SKIP() << "running as root and setpriv is not available";
  ProgramCopy copy("mysqlodbcsetup", "libombrixodbcmysql.so");
  TempDir dir;
  ::chmod(dir.Path().c_str(), 0777);
  const std::vector<std::string> asNobody = {"setpriv", "--reuid=65534", "--regid=65534",
                                             "--clear-groups"};
  auto run = [&](std::vector<std::string> args) {
    std::vector<std::string> argv = asNobody;
    argv.push_back(copy.Path);
    argv.insert(argv.end(), args.begin(), args.end());
    return Spawn(argv);
  };
  // A folder of another user (even one everybody may write) needs the
  // superuser.
  RunResult refused = run({"-i", dir.Path()});
  EXPECT_EQ(refused.Err, NotSuperuser);
  EXPECT_EQ(refused.Out, "");
  EXPECT_EQ(refused.ExitCode, 1);
  // The superuser check comes before the directory check.
  EXPECT_EQ(run({"--init=" + (dir / "missing")}).Err, NotSuperuser);
  // Everything else needs no privilege.
  RunResult version = run({"-v"});
  EXPECT_EQ(version.Out, VersionLine);
  EXPECT_EQ(version.ExitCode, 0);
  EXPECT_FALSE(Exists(dir / "odbcinst.ini"));
  EXPECT_FALSE(Exists(dir / "odbc.ini"));

  // A folder of the user's own: written without privilege, the files the
  // user's, a new odbc.ini readable by its owner alone.
  TempDir own;
  ::chmod(own.Path().c_str(), 0755);
  ASSERT_EQ(::chown(own.Path().c_str(), 65534, 65534), 0);
  RunResult mine = run({"-i", own.Path()});
  EXPECT_EQ(mine.Err, "");
  EXPECT_EQ(mine.ExitCode, 0);
  EXPECT_EQ(ReadFile(own / "odbcinst.ini"), ExpectedOdbcinst(copy.Dir.Path() + "/libombrixodbcmysql.so"));
  EXPECT_EQ(ReadFile(own / "odbc.ini"), ExpectedOdbc);
  EXPECT_EQ(ModeOf(own / "odbc.ini"), 0600u);
  struct stat st {};
  ASSERT_EQ(::lstat((own / "odbc.ini").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
}

// The superuser setting up a user's folder leaves new files to the folder's
// owner (a root-owned odbc.ini of mode 0600 is one the user cannot read),
// and an existing file keeps its owner.
TEST(SetupProgram, NewFilesBelongToTheFoldersOwner) {
  REQUIRE_ROOT();
  TempDir dir;
  ASSERT_EQ(::chown(dir.Path().c_str(), 65534, 65534), 0);
  WriteFile(dir / "odbcinst.ini", "[ODBC Drivers]\n");
  RunResult r = RunProgram({"-i", dir.Path()});
  EXPECT_EQ(r.Err, "");
  struct stat st {};
  ASSERT_EQ(::lstat((dir / "odbc.ini").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_gid, 65534u);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(::lstat((dir / "odbcinst.ini").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
}

TEST(SetupProgram, DriverLibraryNotFound) {
  ProgramCopy copy("mysqlodbcsetup", "");
  for (const char* opt : {"-v", "-h", "-x"}) {
    RunResult r = Spawn({copy.Path, opt});
    EXPECT_EQ(r.Err,
              "error: ODBC Driver for MySQL is not installed or libombrixodbcmysql.so file not "
              "found\n")
        << opt;
    EXPECT_EQ(r.ExitCode, 1) << opt;
  }
  // The current directory does not count, only the program's own.
  RunResult r = Spawn({"bash", "-c", "cd " + ProgramDir() + " && exec " + copy.Path + " -v"});
  EXPECT_EQ(r.Err,
            "error: ODBC Driver for MySQL is not installed or libombrixodbcmysql.so file not "
            "found\n");
}

TEST(SetupProgram, LibraryNameFollowsTheProgramName) {
  ProgramCopy bare("FooODBCSetup-X", "");
  EXPECT_EQ(Spawn({bare.Path, "-v"}).Err,
            "error: ODBC Driver for MySQL is not installed or libombrixodbcfoo-x.so file not "
            "found\n");
  ProgramCopy once("odbcsetupodbcsetup", "");
  EXPECT_EQ(Spawn({once.Path, "-v"}).Err,
            "error: ODBC Driver for MySQL is not installed or libombrixodbcodbcsetup.so file not "
            "found\n");

  // A file that is no library counts as missing.
  ProgramCopy broken("mysqlodbcsetup", "");
  WriteFile(broken.Dir / "libombrixodbcmysql.so", "not a library");
  EXPECT_EQ(Spawn({broken.Path, "-v"}).Err,
            "error: ODBC Driver for MySQL is not installed or libombrixodbcmysql.so file not "
            "found\n");

  ProgramCopy renamed("FooODBCSetup", "libombrixodbcfoo.so");
  EXPECT_EQ(Spawn({renamed.Path, "-v"}).Out, VersionLine);
  if (!RunningAsRoot()) return;
  TempDir dir;
  EXPECT_EQ(Spawn({renamed.Path, "-i", dir.Path()}).Out, "");
  EXPECT_EQ(ReadFile(dir / "odbcinst.ini"),
            ExpectedOdbcinst(renamed.Dir.Path() + "/libombrixodbcfoo.so"));
}

TEST(SetupProgram, UnixOdbcReadsTheWrittenFiles) {
  REQUIRE_ROOT();
  if (!OnPath("odbcinst")) GTEST_SKIP() << "unixODBC's odbcinst is not installed";
  TempDir dir;
  ASSERT_EQ(RunProgram({"-i", dir.Path()}).Out, "");
  const std::vector<std::string> env = {
      "ODBCSYSINI=" + dir.Path(), "ODBCINSTINI=odbcinst.ini", "ODBCINI=" + (dir / "odbc.ini"),
      "HOME=" + dir.Path()};

  RunResult drivers = Spawn({"odbcinst", "-q", "-d"}, env);
  EXPECT_EQ(drivers.ExitCode, 0) << drivers.Err;
  EXPECT_NE(drivers.Out.find("[Ombrix ODBC Driver for MySQL]\n"), std::string::npos)
      << drivers.Out;

  RunResult driver = Spawn({"odbcinst", "-q", "-d", "-n", "Ombrix ODBC Driver for MySQL"}, env);
  EXPECT_NE(driver.Out.find("Driver=" + DriverPath() + "\n"), std::string::npos) << driver.Out;

  RunResult sources = Spawn({"odbcinst", "-q", "-s"}, env);
  EXPECT_EQ(sources.ExitCode, 0) << sources.Err;
  EXPECT_NE(sources.Out.find("[OMBRIX_MYSQL]\n"), std::string::npos) << sources.Out;

  RunResult source = Spawn({"odbcinst", "-q", "-s", "-n", "OMBRIX_MYSQL"}, env);
  EXPECT_NE(source.Out.find("Driver=Ombrix ODBC Driver for MySQL\n"), std::string::npos)
      << source.Out;
  EXPECT_NE(source.Out.find("Port=3306\n"), std::string::npos) << source.Out;

  // The driver manager loads the driver from the registered path: the
  // connection (to the default local server, with a user that does not
  // exist) fails in the driver itself, not in loading it.
  if (OnPath("isql")) {
    RunResult isql = Spawn({"isql", "-v", "OMBRIX_MYSQL", "ombrix_no_user", "ombrix_no_password"},
                           env);
    std::string all = isql.Out + isql.Err;
    EXPECT_NE(all.find("[Ombrix]"), std::string::npos) << all;
    EXPECT_EQ(all.find("Can't open lib"), std::string::npos) << all;
  }
}

}  // namespace
}  // namespace ombrix::setuptest
