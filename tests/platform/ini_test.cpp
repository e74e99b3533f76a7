/*
 * Exercises IniFile and FormStorage on a real file in a fresh temporary folder per test: values
 * are written, saved, loaded into a second object and read back. The tests pin down case-blind
 * lookups, skipping and counting of bad lines, a missing file loading as empty, and Save returning
 * false rather than throwing.
 */
#include <cstdio>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/ini.h"

using namespace platform;
namespace fs = std::filesystem;

namespace {
class IniTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The random seed and the test name give each test its own folder, which TearDown removes with
    // everything in it.
    dir_ = fs::temp_directory_path() /
           ("ini_test_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    path_ = (dir_ / "settings.ini").string();
  }
  void TearDown() override { fs::remove_all(dir_); }
  void Write(const std::string& text) { std::ofstream(path_, std::ios::binary) << text; }

  fs::path dir_;
  std::string path_;
};
}  // namespace

TEST_F(IniTest, RoundTrip) {
  IniFile out(path_);
  out.WriteString("TMainForm", "Port", "COM3");
  out.WriteInteger("TMainForm", "Baud", 2400);
  out.WriteBool("TMainForm", "Log", true);
  out.WriteString("Other", "Name", "Licznik energii ąę =x ");
  ASSERT_TRUE(out.Save());
  // No file with a .tmp suffix may be left beside the saved one.
  EXPECT_FALSE(fs::exists(path_ + ".tmp"));

  IniFile in(path_);
  ASSERT_TRUE(in.Load());
  EXPECT_EQ(in.ReadString("tmainform", "PORT", ""), "COM3");
  EXPECT_EQ(in.ReadInteger("TMainForm", "Baud", 0), 2400);
  EXPECT_TRUE(in.ReadBool("TMainForm", "Log", false));
  EXPECT_EQ(in.ReadString("Other", "Name", ""), "Licznik energii ąę =x ");
  EXPECT_EQ(in.ReadString("Other", "Missing", "def"), "def");
  EXPECT_EQ(in.MalformedLines(), 0);
}

TEST_F(IniTest, MalformedLinesAreSkippedAndCounted) {
  // The bad lines include a key before any section, a line with no '=', an empty key and an
  // unclosed header; the comment is not malformed, and y after the broken header does not join
  // section A.
  Write("orphan=1\r\n[A]\r\nx=1\r\nno equals sign\r\n=novalue\r\n; comment\r\n[broken\r\ny=2\r\n[B]\r\nBaud=abc\r\nz=3\r\n");
  IniFile ini(path_);
  ASSERT_TRUE(ini.Load());
  EXPECT_EQ(ini.MalformedLines(), 5);
  EXPECT_EQ(ini.ReadString("A", "x", ""), "1");
  EXPECT_FALSE(ini.HasKey("A", "y"));
  EXPECT_EQ(ini.ReadString("B", "z", ""), "3");
  EXPECT_EQ(ini.ReadInteger("B", "Baud", 9600), 9600);
}

TEST_F(IniTest, MissingFileIsEmptyAndAValueStaysOnItsLine) {
  IniFile ini(path_);
  EXPECT_TRUE(ini.Load());
  EXPECT_FALSE(ini.HasKey("A", "x"));
  ini.WriteString("A", "x", "one\ntwo");
  ASSERT_TRUE(ini.Save());
  IniFile back(path_);
  ASSERT_TRUE(back.Load());
  // The newline inside the value is saved as a space, so the entry stays on one line and reads
  // back as one two.
  EXPECT_EQ(back.ReadString("A", "x", ""), "one two");
  EXPECT_EQ(back.MalformedLines(), 0);
}

TEST_F(IniTest, SaveFailsInAMissingFolder) {
  IniFile ini((dir_ / "nope" / "x.ini").string());
  ini.WriteString("A", "x", "1");
  EXPECT_FALSE(ini.Save());
}

TEST_F(IniTest, FormStorageRestoresOnlyStoredKeysAndKeepsOtherSections) {
  Write("[Keep]\nk=v\n");
  std::string port = "initial", speed = "initial";
  FormStorage fs1;
  fs1.SetIniFileName(path_);
  fs1.SetSection("TMainForm");
  fs1.AddItem({"Port", [&] { return port; }, [&](const std::string& v) { port = v; }});
  fs1.AddItem({"Speed", [&] { return speed; }, [&](const std::string& v) { speed = v; }});
  // The file holds only [Keep], so no setter runs and both values keep their start.
  fs1.Restore();
  EXPECT_EQ(port, "initial");

  port = "3";
  speed = "9600";
  ASSERT_TRUE(fs1.Save());
  port = speed = "";
  fs1.Restore();
  EXPECT_EQ(port, "3");
  EXPECT_EQ(speed, "9600");
  IniFile ini(path_);
  ASSERT_TRUE(ini.Load());
  EXPECT_EQ(ini.ReadString("Keep", "k", ""), "v");
}
