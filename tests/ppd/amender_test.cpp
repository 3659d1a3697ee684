// SPDX-License-Identifier: Apache-2.0
// PPDAmender run as a process under a private MORV_ROOT: the extension data it writes, the
// installable options for each printer model and tray layout, and what it deletes or refuses.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <cups/ppd.h>
#pragma GCC diagnostic pop

#include "PPDAmender/amender.h"
#include "platform/property_list.h"
#include "tests/ppd/ppd_fixtures.h"
#include "tests/support/files.h"
#include "tests/support/process.h"

namespace {

using morv::test::ppd::Aliases;
using morv::test::ppd::Document;
using morv::test::ppd::Flat;
using morv::test::ppd::Int;
using morv::test::ppd::ItemArray;
using morv::test::ppd::OptionLines;
using morv::test::ppd::Trays;

// The tests lay a printer information file and a PPD in a temporary root, run PPDAmender on them
// (one test calls its Amend function directly), and split standard output into the encoded copy of
// the file and the option lines after it. Run demands exit status 0 and a silent standard error,
// so tests that expect a message or a failure go through RunRaw. A file that was read and written
// out is deleted, along with its folder if that is then empty. One that was refused or could not
// be written out must stay as it was.
const std::string kFallback531 = OptionLines(true, false, false, false);
// Model 520 falls back to cassette 2 where 531 falls back to the roll unit. Model 546 shares the
// fallback of 531, as the case with an array at top level shows.
const std::string kFallback520 = OptionLines(false, false, true, false);
// Not a fallback: an alias list that is present but yields no known tray, for example because its
// count is 0, gives four False values.
const std::string kAllFalse = OptionLines(false, false, false, false);

// GoogleTest builds a new fixture for each test, so no test sees another's root. Cases looped over
// inside one test do share the root, and each must lay its file again because a successful run
// deletes it.
class AmenderTest : public ::testing::Test {
 protected:
  // The path follows from MORV_ROOT, which the run helpers set to root_; a test that calls Amend
  // itself has to set the variable first.
  std::string Folder() const { return root_ / "tmp/YroTemp"; }
  std::string InfoFile() const { return Folder() + "/TRPrinterInfo.xml"; }

  // The folder need not exist beforehand: table cases call this after the previous run has deleted
  // it. A failed ASSERT leaves only this helper, not the calling test.
  void WriteInfo(const std::string& content) {
    ASSERT_TRUE(morv::test::WriteFile(InfoFile(), content));
  }

  // Uses EXPECT because ASSERT needs a function returning void. The model is part of the file
  // name, so PPDs for several models can lie side by side in one root.
  std::string WritePpd(int model) {
    const std::string path = root_ / ("model" + std::to_string(model) + ".ppd");
    EXPECT_TRUE(morv::test::WriteFile(path, morv::test::ppd::PpdWithModel(model)));
    return path;
  }

  /// Runs PPDAmender with `args` after argv[0] on a supported system unless `version` is set.
  morv::test::RunResult Run(std::vector<std::string> args, const std::string& version = "10.6.8") {
    morv::test::ProcessOptions options;
    options.args = std::move(args);
    options.env = {{"MORV_ROOT", root_.path()}, {"MORV_SYSTEM_VERSION", version}};
    auto result =
        morv::test::Run(morv::test::Program("PPDAmender"), options, "", std::chrono::seconds(60));
    // Both checks apply to every caller, so a test using Run also proves that the program
    // succeeded silently, even where the file was refused or ignored.
    EXPECT_TRUE(result.exit.exited && result.exit.status == 0);
    EXPECT_EQ(result.err, "");
    return result;
  }

  /// Starts PPDAmender for a model-531 PPD on a supported system while the test holds the
  /// writer's lock, and checks that it waits for the lock.
  std::unique_ptr<morv::test::Process> StartWhileLocked() {
    // The lock must be held before this call and released within the program's own 10 s wait, or
    // the program gives up with a failure status.
    morv::test::ProcessOptions options;
    options.args = {"job", WritePpd(531)};
    options.env = {{"MORV_ROOT", root_.path()}, {"MORV_SYSTEM_VERSION", "10.6.8"}};
    auto amender =
        std::make_unique<morv::test::Process>(morv::test::Program("PPDAmender"), options);
    // A program that ignored the lock would have time to finish in these 300 ms, and Running()
    // would then be false.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(amender->Running());
    return amender;
  }

  /// Waits for a PPDAmender from StartWhileLocked and checks that it wrote `info` as extension
  /// data and the options of a roll unit and cassette 3.
  void ExpectReadAfterTheLock(morv::test::Process& amender, const std::string& info) {
    // Standard output is compared only after the exit, when it is complete.
    const auto exit = amender.Wait(std::chrono::seconds(30));
    EXPECT_TRUE(exit.exited && exit.status == 0);
    EXPECT_EQ(morv::test::ppd::DecodeExtensionData("*TRPrinterInfo", amender.Stdout()).block, info);
    // These options fit tray aliases 201 and 122, so a caller's `info` has to list exactly those
    // two known aliases within its count.
    EXPECT_EQ(AfterExtensionData(amender.Stdout()), OptionLines(true, false, false, true));
  }

  /// Runs PPDAmender with `args` on a supported system, standard output sent where `sink`
  /// names (a shell redirection target) unless it is empty; no expectations.
  morv::test::RunResult RunRaw(std::vector<std::string> args, const std::string& sink = "") {
    morv::test::ProcessOptions options;
    options.env = {{"MORV_ROOT", root_.path()}, {"MORV_SYSTEM_VERSION", "10.6.8"}};
    if (sink.empty()) {
      options.args = std::move(args);
      return morv::test::Run(morv::test::Program("PPDAmender"), options, "",
                             std::chrono::seconds(60));
    }
    // The shell takes the first argument after the script as $0 and the rest as "$@", so arguments
    // need no quoting; `sink` is pasted into the script as it stands. With exec the program
    // replaces the shell, and the exit status is its own.
    options.args = {"-c", "exec \"$0\" \"$@\" >" + sink, morv::test::Program("PPDAmender")};
    options.args.insert(options.args.end(), args.begin(), args.end());
    return morv::test::Run("/bin/sh", options, "", std::chrono::seconds(60));
  }

  /// What follows the extension data's closing line.
  static std::string AfterExtensionData(const std::string& out) {
    // The last line starting with the keyword is the closing one, hence rfind. The leading newline
    // in the pattern ties the match to the start of a line. Without extension data the whole
    // output is returned, so stray text still shows up in a comparison.
    const size_t closing = out.rfind("\n*TRPrinterInfo");
    if (closing == std::string::npos) return out;
    // Skips the rest of the closing line and its newline. The result starts with the blank line
    // that OptionLines puts first, or is empty when no options follow.
    return out.substr(out.find('\n', closing + 1) + 1);
  }

  morv::test::TempDir root_;
};

// Known aliases are 201 for the roll unit, 121 for cassette 2 and 122 for cassette 3, while 211
// depends on the model. With count 3 and aliases 201, 121, 999 on model 531, the first two set
// their options and 999 sets none. An unusable count still means four False values, but a missing
// alias list means the fallback. 4294967297 is 2^32 + 1: cut to 32 bits it would become 1 and
// wrongly admit alias 201.
TEST_F(AmenderTest, OptionsFollowFromTheTrayListForEachModelAndLayout) {
  const struct {
    const char* name;
    int model;
    std::string info;
    std::string options;  // "" when no option lines are written
  } cases[] = {
      {"item array, 531", 531, ItemArray(Trays(Int(3), {201, 121, 999})),
       OptionLines(true, false, true, false)},
      {"flat, 546", 546, Flat(Trays(Int(2), {211, 122})), OptionLines(false, true, false, true)},
      {"520 takes 211 for the roll unit", 520, ItemArray(Trays(Int(1), {211})),
       OptionLines(true, false, false, false)},
      {"531 takes 211 for the second roll", 531, Flat(Trays(Int(1), {211})),
       OptionLines(false, true, false, false)},
      {"520, every alias", 520, Flat(Trays(Int(4), {201, 211, 121, 122})),
       OptionLines(true, false, true, true)},
      {"count beyond the alias list", 546, Flat(Trays(Int(5), {121})),
       OptionLines(false, false, true, false)},
      {"aliases past the count ignored", 531, Flat(Trays(Int(1), {999, 201})), kAllFalse},
      {"alias that is no number", 531,
       Flat("<key>torvins.qlx.TrayCount</key>" + Int(2) +
            "<key>torvins.qlx.TrayAlias</key><array><string>201</string>" + Int(122) + "</array>"),
       OptionLines(false, false, false, true)},
      {"count 0", 531, ItemArray(Trays(Int(0), {201})), kAllFalse},
      {"negative count", 546, Flat(Trays(Int(-1), {201})), kAllFalse},
      {"count beyond 32 bits", 531, Flat(Trays(Int(4294967297LL), {201})), kAllFalse},
      {"count as text", 531, Flat(Trays("<string>3</string>", {201})), kAllFalse},
      {"count absent", 531, Flat(Aliases({201})), kAllFalse},
      {"alias list absent, 531", 531, Flat("<key>torvins.qlx.TrayCount</key>" + Int(2)),
       kFallback531},
      {"alias list absent, 520", 520, ItemArray("<key>torvins.qlx.TrayCount</key>" + Int(2)),
       kFallback520},
      {"element 0 without tray list", 531,
       Document("<dict><key>torvins.qlx.InputTrayList</key><dict>"
                "<key>com.apple.print.ticket.itemArray</key><array><dict/></array></dict></dict>"),
       kAllFalse},
      {"empty item array", 531,
       Document("<dict><key>torvins.qlx.InputTrayList</key><dict>"
                "<key>com.apple.print.ticket.itemArray</key><array/></dict></dict>"),
       kFallback531},
      {"no input-tray item", 520, Document("<dict><key>other</key><true/></dict>"), kFallback520},
      {"input-tray item not a dictionary", 531,
       Document("<dict><key>torvins.qlx.InputTrayList</key><string>x</string></dict>"),
       kFallback531},
      {"top level an array", 546, Document("<array/>"), kFallback531},
      {"unparsable", 520, "this is not a property list\n", kFallback520},
      {"model 521", 521, ItemArray(Trays(Int(1), {201})), ""},
      {"model 530", 530, ItemArray(Trays(Int(1), {201})), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteInfo(c.info);
    const auto run = Run({"job", WritePpd(c.model)});
    // For models 521 and 530 this is empty, yet the checks below still hold: the extension data is
    // written and the file consumed whatever the model.
    EXPECT_EQ(AfterExtensionData(run.out), c.options);
    const auto decoded = morv::test::ppd::DecodeExtensionData("*TRPrinterInfo", run.out);
    EXPECT_TRUE(decoded.ok) << decoded.error;
    EXPECT_EQ(decoded.block, c.info);
    EXPECT_FALSE(morv::test::Exists(InfoFile()));
    EXPECT_FALSE(morv::test::Exists(Folder()));
  }
}

// The list is built from the XML fixture and converted, so both formats carry the same trays.
// Aliases 122 and 201 also stand in the reverse of the usual order, which must not matter.
TEST_F(AmenderTest, ReadsABinaryPropertyList) {
  const std::string xml = ItemArray(Trays(Int(2), {122, 201}));
  const morv::platform::PropertyList list =
      morv::platform::ParsePropertyList(xml.data(), xml.size());
  char* binary = nullptr;
  uint32_t length = 0;
  plist_to_bin(list.get(), &binary, &length);
  // The length is passed explicitly because a binary property list contains zero bytes, at which a
  // plain C string would end.
  WriteInfo(std::string(binary, length));
  // libplist allocates the buffer and leaves it to the caller to free.
  std::free(binary);
  EXPECT_EQ(AfterExtensionData(Run({"job", WritePpd(546)}).out),
            OptionLines(true, false, false, true));
}

// An empty file counts as read, unlike a missing one: the header and a closing line numbered 0000
// with an empty value appear, followed by the options for a list that cannot be parsed.
TEST_F(AmenderTest, EmptyFileGivesClosingLineAndFallbackOptions) {
  for (int model : {520, 531}) {
    WriteInfo("");
    EXPECT_EQ(Run({"job", WritePpd(model)}).out, "*PPD-Adobe: \"4.3\"\n*TRPrinterInfo0000: \"\"\n" +
                                                     (model == 520 ? kFallback520 : kFallback531));
  }
}

// The PPD is the second argument and is needed only for its model number. Without it the options
// are left out, but the file is still encoded and deleted, and the run succeeds.
TEST_F(AmenderTest, WithoutAUsablePpdOnlyTheExtensionDataIsWritten) {
  const std::string info = Flat(Trays(Int(1), {201}));
  ASSERT_TRUE(morv::test::MakeDirs(root_ / "a-folder"));
  ASSERT_TRUE(morv::test::WriteFile(root_ / "garbage.ppd", "not a PPD at all\n"));
  const std::vector<std::vector<std::string>> arg_lists = {{},
                                                           {"job"},
                                                           {"job", root_ / "missing.ppd"},
                                                           {"job", root_ / "garbage.ppd"},
                                                           {"job", root_ / "a-folder"}};
  // Each successful run consumes the file and its folder, so both are laid again for the next
  // argument list.
  for (const auto& args : arg_lists) {
    SCOPED_TRACE(args.size() > 1 ? args[1] : "(no PPD argument)");
    WriteInfo(info);
    const auto run = Run(args);
    EXPECT_EQ(AfterExtensionData(run.out), "");
    EXPECT_EQ(morv::test::ppd::DecodeExtensionData("*TRPrinterInfo", run.out).block, info);
    EXPECT_FALSE(morv::test::Exists(Folder()));
  }
}

TEST_F(AmenderTest, FolderWithOtherFilesStays) {
  WriteInfo(Flat(Trays(Int(1), {201})));
  ASSERT_TRUE(morv::test::WriteFile(Folder() + "/other", "x"));
  Run({"job", WritePpd(531)});
  EXPECT_FALSE(morv::test::Exists(InfoFile()));
  EXPECT_TRUE(morv::test::Exists(Folder() + "/other"));
}

// The version check comes before any effect on the file: nothing is written, nothing is deleted,
// and Run still requires exit status 0. A version that cannot be parsed is treated like one that
// is too old.
TEST_F(AmenderTest, OldOrUnknownSystemLeavesEverythingAlone) {
  const std::string info = Flat(Trays(Int(1), {201}));
  for (const char* version : {"10.5.8", "10.4.11", "not a version"}) {
    SCOPED_TRACE(version);
    WriteInfo(info);
    EXPECT_EQ(Run({"job", WritePpd(531)}, version).out, "");
    EXPECT_EQ(morv::test::ReadFile(InfoFile()), info);
  }
}

// The empty folder stays, since it is removed only after a file in it has been consumed.
TEST_F(AmenderTest, NoFileWritesNothing) {
  ASSERT_TRUE(morv::test::MakeDirs(Folder()));
  EXPECT_EQ(Run({"job", WritePpd(531)}).out, "");
  EXPECT_TRUE(morv::test::Exists(Folder()));
}

// Planted links are refused and kept; the other things that may be planted in the folder (FIFOs,
// folders, second names, other users' files) are in the printer-information module's suite.
TEST_F(AmenderTest, PlantedLinksAndSpecialFilesAreRefusedAndKept) {
  // The target has the same file name as the real one, so when the folder itself is the link, the
  // usual path leads to an existing file and only the refusal of links keeps it from being read.
  const std::string secret = root_ / "elsewhere/TRPrinterInfo.xml";
  ASSERT_TRUE(morv::test::WriteFile(secret, "secret bytes"));
  const struct {
    const char* name;
    // Lambdas without captures convert to this plain function pointer, so the paths come in as
    // parameters.
    void (*plant)(const std::string& folder, const std::string& secret);
  } cases[] = {
      {"file is a link",
       [](const std::string& folder, const std::string& target) {
         ASSERT_TRUE(morv::test::MakeDirs(folder));
         ASSERT_EQ(symlink(target.c_str(), (folder + "/TRPrinterInfo.xml").c_str()), 0);
       }},
      {"folder is a link",
       [](const std::string& folder, const std::string& target) {
         // Only the parent is made, because the folder's own name has to be free for the link.
         ASSERT_TRUE(morv::test::MakeDirs(folder.substr(0, folder.rfind('/'))));
         const std::string target_folder = target.substr(0, target.rfind('/'));
         ASSERT_EQ(symlink(target_folder.c_str(), folder.c_str()), 0);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous case planted; otherwise the folder made for the first case would
    // block the link of the second.
    morv::test::RemoveAll(Folder());
    c.plant(Folder(), secret);
    // The refusal is silent: Run also checks for status 0 and nothing on standard error.
    EXPECT_EQ(Run({"job", WritePpd(531)}).out, "");
    EXPECT_TRUE(morv::test::Exists(InfoFile()));
    EXPECT_EQ(morv::test::ReadFile(secret), "secret bytes");
  }
}

TEST_F(AmenderTest, WaitsForTheWritersLockAndReadsTheWholeFile) {
  const std::string info = ItemArray(Trays(Int(2), {201, 122}));
  WriteInfo("");
  const int fd = open(InfoFile().c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  // Only 10 bytes are in place when the program starts. If it read before getting the lock, the
  // decoded block would be this fragment instead of the whole list.
  ASSERT_EQ(write(fd, info.data(), 10), 10);

  const auto amender = StartWhileLocked();
  ASSERT_EQ(write(fd, info.data() + 10, info.size() - 10), static_cast<ssize_t>(info.size() - 10));
  // Unlocking explicitly frees the lock even if the child inherited a copy of the descriptor,
  // which close alone would not do. It must follow the second write, or the program could read a
  // partial file.
  flock(fd, LOCK_UN);
  close(fd);
  ExpectReadAfterTheLock(*amender, info);
}

TEST_F(AmenderTest, FileBeyondTheWriterLimitStillGivesItsOptions) {
  // A valid ticket padded to one byte more than the extension data writer takes.
  const std::string head = "<dict><key>pad</key><string>";
  const std::string tail = "</string><key>torvins.qlx.InputTrayList</key><dict>" +
                           Trays(Int(1), {121}) + "</dict></dict>";
  // Measured with an empty pad, so every 'p' adds exactly one byte and the total comes to
  // 16777217, which is 16 MiB + 1.
  const size_t fixed = Document(head + tail).size();
  WriteInfo(Document(head + std::string(16777217 - fixed, 'p') + tail));
  ASSERT_EQ(morv::test::ReadFile(InfoFile()).size(), 16777217u);
  // The comparison covers the whole output: the header and extension data are absent, not cut
  // short, while alias 121 still sets cassette 2. The file is consumed all the same.
  EXPECT_EQ(Run({"job", WritePpd(520)}).out, OptionLines(false, false, true, false));
  EXPECT_FALSE(morv::test::Exists(InfoFile()));
}

TEST_F(AmenderTest, PpdWithTheAdditionsAppendedStillOpens) {
  WriteInfo(ItemArray(Trays(Int(3), {201, 121, 999})));
  const std::string ppd_path = WritePpd(531);
  const std::string additions = Run({"job", ppd_path}).out;
  // The additions begin with a *PPD-Adobe line of their own, so the combined file has two of them,
  // and CUPS must still accept it.
  ASSERT_TRUE(morv::test::WriteFile(ppd_path, morv::test::ppd::PpdWithModel(531) + additions));

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  ppd_file_t* ppd = ppdOpenFile(ppd_path.c_str());
  ASSERT_NE(ppd, nullptr);
  EXPECT_EQ(ppd->model_number, 531);
  ppd_attr_t* roll = ppdFindAttr(ppd, "TRRollUnit", nullptr);
  ppd_attr_t* first = ppdFindAttr(ppd, "TRPrinterInfo0000", nullptr);
  ASSERT_NE(roll, nullptr);
  ASSERT_NE(first, nullptr);
  EXPECT_STREQ(roll->value, "True");
  // The searched text, from the asterisk to the opening quote, is 21 characters long, so `start`
  // is the first character of the value. The value ends at the next quote.
  const size_t start = additions.find("*TRPrinterInfo0000: \"") + 21;
  EXPECT_EQ(first->value, additions.substr(start, additions.find('"', start) - start));
  // The attributes belong to `ppd`, so they are compared before it is closed.
  ppdClose(ppd);
#pragma GCC diagnostic pop
}

TEST_F(AmenderTest, DeepNestingGivesTheFallbackInsteadOfACrash) {
  // 300,000 nested arrays (4.5 MB) overflowed the stack when the parsed list was freed.
  std::string deep;
  // Each level takes 15 bytes, 7 to open and 8 to close. The total stays under the 16 MiB limit of
  // the extension data, so the file is still encoded whole and only the options fall back.
  for (int i = 0; i < 300000; ++i) deep += "<array>";
  for (int i = 0; i < 300000; ++i) deep += "</array>";
  const std::string info = Document(deep);
  WriteInfo(info);
  const auto run = Run({"job", WritePpd(531)});
  EXPECT_EQ(AfterExtensionData(run.out), kFallback531);
  EXPECT_EQ(morv::test::ppd::DecodeExtensionData("*TRPrinterInfo", run.out).block, info);
  EXPECT_FALSE(morv::test::Exists(InfoFile()));
}

TEST_F(AmenderTest, FileBeyondTheSizeBoundIsLeftAlone) {
  // 32 MiB, twice what the extension data holds, so a file at this bound is read but yields
  // options only. The off_t type matters for the last case: 6 << 30 does not fit in a 32-bit int.
  constexpr off_t kBound = off_t{32} << 20;
  const struct {
    const char* name;
    off_t size;  // a sparse file of zero bytes
    bool read;
  } cases[] = {
      {"at the bound: read, too large for extension data", kBound, true},
      {"one byte beyond", kBound + 1, false},
      {"6 GiB", off_t{6} << 30, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteInfo("");
    ASSERT_EQ(truncate(InfoFile().c_str(), c.size), 0);
    // RunRaw, because a file over the bound is reported on standard error, which Run would count
    // as a failure. The exit status is 0 in either case.
    const auto run = RunRaw({"job", WritePpd(520)});
    EXPECT_TRUE(run.exit.exited && run.exit.status == 0);
    if (c.read) {
      // Zero bytes are no property list, hence the fallback for model 520.
      EXPECT_EQ(run.out, kFallback520);
      EXPECT_EQ(run.err, "");
      EXPECT_FALSE(morv::test::Exists(InfoFile()));
    } else {
      EXPECT_EQ(run.out, "");
      EXPECT_NE(run.err.find("TRPrinterInfo.xml holds " + std::to_string(c.size) + " bytes"),
                std::string::npos)
          << run.err;
      // Compares the size through stat, since reading the file back would pull up to 6 GiB into
      // memory.
      struct stat status {};
      ASSERT_EQ(stat(InfoFile().c_str(), &status), 0);
      EXPECT_EQ(status.st_size, c.size);
    }
  }
}

// The file is read only from a folder the printer-information module trusts (its suite has
// every kind of folder); another folder says so and fails.
TEST_F(AmenderTest, FolderAnotherUserControlsIsRefused) {
  const struct {
    const char* what;
    mode_t mode;
    bool read;
  } cases[] = {
      {"own, private", 0700, true},
      {"own, writable by its group", 0770, false},
  };
  const std::string info = ItemArray(Trays(Int(1), {201}));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    morv::test::RemoveAll(Folder());
    WriteInfo(info);
    // Set after the file is laid, and by chmod because the umask does not affect it.
    ASSERT_EQ(chmod(Folder().c_str(), c.mode), 0);
    const auto run = RunRaw({"job", WritePpd(531)});
    EXPECT_TRUE(run.exit.exited);
    if (c.read) {
      EXPECT_EQ(run.exit.status, 0) << run.err;
      EXPECT_NE(run.out.find("*TRRollUnit: True"), std::string::npos);
    } else {
      // Unlike an oversized file, an unacceptable folder ends in a failure status. The full
      // message is compared because it names the folder and the reason.
      EXPECT_EQ(run.exit.status, 2);
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(run.err, "PPDAmender: " + Folder() +
                             " belongs to another user or can be written by others without the "
                             "sticky bit; its file is not read\n");
      EXPECT_EQ(morv::test::ReadFile(InfoFile()), info);
    }
  }
}

// The program itself with its real wait: a lock held past it (another user holding the file)
// is said, with a failure status, and the file stays.
TEST_F(AmenderTest, LockHeldPastTheWaitFailsAndSaysSo) {
  const std::string info = ItemArray(Trays(Int(1), {201}));
  WriteInfo(info);
  const int fd = open(InfoFile().c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  // Lasts a little over 10 s, well inside the 60 s that RunRaw allows.
  const auto run = RunRaw({"job", WritePpd(531)});
  close(fd);
  EXPECT_TRUE(run.exit.exited);
  EXPECT_EQ(run.exit.status, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "PPDAmender: another process held the lock on " + InfoFile() +
                         " for more than 10 s; the file is not read\n");
  EXPECT_EQ(morv::test::ReadFile(InfoFile()), info);
}

// The flow in this process under the test's root, with a short lock wait (the program's is
// 10 s): a lock held past the wait (another user holding the file) is said, with a failure
// status, since the queue must not silently go without its options, and the file stays; once
// the lock is gone, the additions are written and the file consumed.
TEST_F(AmenderTest, TheFlowRunsInThisProcess) {
  // Run hands these variables to a child; here the code runs in this process, so they are set in
  // its own environment and removed again after the second call.
  ASSERT_EQ(setenv("MORV_ROOT", root_.path().c_str(), 1), 0);
  ASSERT_EQ(setenv("MORV_SYSTEM_VERSION", "10.6.8", 1), 0);
  const std::string info = ItemArray(Trays(Int(1), {201}));
  const std::string ppd = WritePpd(531);
  WriteInfo(info);
  const int fd = open(InfoFile().c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_EQ(morv::ppd::Amend(ppd.c_str(), std::chrono::seconds(1)), morv::ppd::kExitNotRead);
  // Fetching the captured text also ends the capture, which has to be started again for the second
  // call.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "PPDAmender: another process held the lock on " + InfoFile() +
                " for more than 1 s; the file is not read\n");
  // Closing the only descriptor releases the lock, so the next call gets it at once.
  close(fd);
  EXPECT_EQ(morv::test::ReadFile(InfoFile()), info);

  testing::internal::CaptureStdout();
  EXPECT_EQ(morv::ppd::Amend(ppd.c_str(), std::chrono::seconds(1)), morv::ppd::kExitDone);
  const std::string out = testing::internal::GetCapturedStdout();
  unsetenv("MORV_ROOT");
  unsetenv("MORV_SYSTEM_VERSION");
  EXPECT_EQ(morv::test::ppd::DecodeExtensionData("*TRPrinterInfo", out).block, info);
  EXPECT_EQ(AfterExtensionData(out), OptionLines(true, false, false, false));
  EXPECT_FALSE(morv::test::Exists(Folder()));
}

TEST_F(AmenderTest, OutputThatCannotBeWrittenKeepsTheFile) {
  const struct {
    const char* name;
    std::string info;
  } cases[] = {
      // Fits the output buffer: the failure shows only when it is flushed.
      {"small", ItemArray(Trays(Int(1), {201}))},
      // Fails in the middle of the extension data.
      {"1 MiB", morv::test::ppd::RandomBytes(1 << 20, 7)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteInfo(c.info);
    // Every write to /dev/full fails with ENOSPC, the error whose text is expected below.
    const auto run = RunRaw({"job", WritePpd(531)}, "/dev/full");
    EXPECT_TRUE(run.exit.exited);
    EXPECT_EQ(run.exit.status, 1);
    EXPECT_NE(run.err.find("PPDAmender: cannot write the PPD additions: No space left on device"),
              std::string::npos)
        << run.err;
    // The file may be deleted only once the output is known to be written; otherwise the printer
    // information would be lost with it.
    EXPECT_EQ(morv::test::ReadFile(InfoFile()), c.info);
  }
}

TEST_F(AmenderTest, ReadsTheFileThatReplacedTheOneItWaitedFor) {
  // DeviceInfoProbe holds the lock on the old file while it renames the new one over it.
  const std::string old_info = Flat(Trays(Int(1), {121}));
  const std::string new_info = ItemArray(Trays(Int(2), {201, 122}));
  WriteInfo(old_info);
  const int old_fd = open(InfoFile().c_str(), O_RDONLY);
  ASSERT_GE(old_fd, 0);
  // The lock belongs to the opened file, not to its name. After the rename it still covers the old
  // file, so a program waiting on it has to look the name up again once it gets the lock.
  ASSERT_EQ(flock(old_fd, LOCK_EX), 0);

  const auto amender = StartWhileLocked();
  ASSERT_TRUE(morv::test::WriteFile(Folder() + "/.new", new_info));
  ASSERT_EQ(rename((Folder() + "/.new").c_str(), InfoFile().c_str()), 0);
  flock(old_fd, LOCK_UN);
  close(old_fd);
  // The two lists give different options: the old one would set cassette 2, the new one sets the
  // roll unit and cassette 3. A read of the replaced file therefore fails both checks.
  ExpectReadAfterTheLock(*amender, new_info);
  EXPECT_FALSE(morv::test::Exists(InfoFile()));
}

}  // namespace
