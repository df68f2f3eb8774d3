/*
 * Exercises the registry reader, which answers key and value queries from a .reg text file named
 * by RZDRV_REGISTRY, with an in-memory overlay laid over it. Tests write the file, read strings
 * and four-byte values, and check the RegResult that separates a missing key from a missing value
 * or a wrong type. They cover both header lines, both line ends, UTF-16 with a byte order mark,
 * escapes, deletion lines, and skipped malformed lines with their diagnostics. The file is read
 * again on each query, so a test may rewrite it between reads.
 */
#include <gtest/gtest.h>

#include "platform/registry.h"
#include "support/temp_env.h"

using platform::RegResult;

namespace {

const char* kKey = "HKEY_LOCAL_MACHINE\\Software\\Halvorn\\TWAIN";

class RegistryTest : public ::testing::Test {
protected:
    // The overlay is process-wide, so it is cleared after each test to keep one test's values out
    // of the next.
    void TearDown() override { platform::RegClearOverlay(); }
    rztest::TempDir dir;
    rztest::TempRegistry reg{dir};
};

// Builds UTF-16LE bytes after an FF FE byte order mark by adding a zero byte after each character,
// so "AB" becomes FF FE 41 00 42 00. The input must be ASCII for this to hold.
std::string Utf16Le(const std::string& ascii) {
    std::string out = "\xFF\xFE";
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

TEST_F(RegistryTest, ReadsStringsAndDwordsWithEitherLineEnd) {
    // Each pass writes the same file, first with LF and then with CRLF line ends. In Quoted,
    // backslash-quote gives a quote and a double backslash gives one backslash, while the unknown
    // \x keeps its backslash. @ names the default value, which is read with an empty name.
    for (const char* eol : {"\n", "\r\n"}) {
        std::string e = eol;
        rztest::WriteFile(reg.path(), "REGEDIT4" + e + e + "; comment" + e + "[HKEY_LOCAL_MACHINE\\Software\\Halvorn\\TWAIN]" + e +
                                          "\"SAVEPATH\"=\"/var/log/scans/\"" + e + "\"DEBUGLEVEL\"=dword:00000002" + e +
                                          "\"Quoted\"=\"a \\\"b\\\" c\\\\d\\x\"" + e + "@=\"default\"" + e);
        std::string s;
        uint32_t d = 0;
        EXPECT_EQ(platform::RegReadString(kKey, "SAVEPATH", &s), RegResult::Ok);
        EXPECT_EQ(s, "/var/log/scans/");
        EXPECT_EQ(platform::RegReadDword(kKey, "debuglevel", &d), RegResult::Ok) << "names compare without case";
        EXPECT_EQ(d, 2u);
        EXPECT_EQ(platform::RegReadString(kKey, "Quoted", &s), RegResult::Ok);
        EXPECT_EQ(s, "a \"b\" c\\d\\x");
        EXPECT_EQ(platform::RegReadString(kKey, "", &s), RegResult::Ok);
        EXPECT_EQ(s, "default");
        EXPECT_EQ(platform::RegReadString("hklm\\SOFTWARE\\halvorn\\twain", "SAVEPATH", &s), RegResult::Ok)
            << "key paths compare without case, short root accepted";
    }
}

TEST_F(RegistryTest, TellsMissingKeyFromMissingValueAndWrongType) {
    reg.WriteDriverKey("\"SAVEPATH\"=\"x\"\r\n");
    std::string s;
    uint32_t d = 7;
    // A missing value returns NoValue and leaves the output at 7.
    EXPECT_EQ(platform::RegReadDword(kKey, "DEBUGLEVEL", &d), RegResult::NoValue);
    EXPECT_EQ(d, 7u);
    EXPECT_EQ(platform::RegReadDword("HKEY_LOCAL_MACHINE\\Software\\Nobody", "DEBUGLEVEL", &d), RegResult::NoKey);
    EXPECT_EQ(platform::RegReadDword(kKey, "SAVEPATH", &d), RegResult::WrongType);
    EXPECT_TRUE(platform::RegKeyExists(kKey));
    // A parent of a present key counts as present, but a prefix that stops inside a path component
    // does not.
    EXPECT_TRUE(platform::RegKeyExists("HKEY_LOCAL_MACHINE\\Software\\Halvorn")) << "parent of a present key";
    EXPECT_FALSE(platform::RegKeyExists("HKEY_LOCAL_MACHINE\\Software\\Halv"));
}

TEST_F(RegistryTest, MissingFileOrHeaderGivesNoKeys) {
    ::setenv("RZDRV_REGISTRY", dir.file("absent.reg").c_str(), 1);
    EXPECT_FALSE(platform::RegKeyExists(kKey));
    rztest::WriteFile(reg.path(), "[HKEY_LOCAL_MACHINE\\Software\\Halvorn\\TWAIN]\n\"DEBUGLEVEL\"=dword:1\n");
    ::setenv("RZDRV_REGISTRY", reg.path().c_str(), 1);
    // Without a header line the file gives no keys, and exactly one diagnostic is recorded.
    EXPECT_FALSE(platform::RegKeyExists(kKey));
    ASSERT_EQ(platform::RegLastDiagnostics().size(), 1u);
}

TEST_F(RegistryTest, ReadsUtf16WithByteOrderMark) {
    rztest::WriteFile(reg.path(), Utf16Le("Windows Registry Editor Version 5.00\r\n\r\n"
                                          "[HKEY_LOCAL_MACHINE\\Software\\Halvorn\\TWAIN]\r\n"
                                          "\"SAVEPATH\"=\"/srv/scans\"\r\n\"DELETELOG\"=dword:0000000a\r\n"));
    std::string s;
    uint32_t d = 0;
    EXPECT_EQ(platform::RegReadString(kKey, "SAVEPATH", &s), RegResult::Ok);
    EXPECT_EQ(s, "/srv/scans");
    EXPECT_EQ(platform::RegReadDword(kKey, "DELETELOG", &d), RegResult::Ok);
    EXPECT_EQ(d, 10u);
}

TEST_F(RegistryTest, MalformedLinesAreSkippedNotFatal) {
    // Seven lines are skipped: the orphan before any key, A with nine digits, B with non-hex
    // digits, unterminated C, the garbage line, the broken key line, and D, which has no key over
    // it. The expected diagnostic count is seven to match.
    reg.Write("\"orphan\"=\"before any key\"\r\n"
              "[HKEY_LOCAL_MACHINE\\Software\\Halvorn\\TWAIN]\r\n"
              "\"A\"=dword:123456789\r\n"      // nine digits
              "\"B\"=dword:xyz\r\n"
              "\"C\"=\"unterminated\r\n"
              "garbage\r\n"
              "[broken\r\n"
              "\"D\"=dword:0000000f\r\n"       // belongs to no key after the broken line
              "[HKEY_LOCAL_MACHINE\\Software\\Halvorn\\TWAIN]\r\n"
              "\"E\"=hex(2):2f,00,74,00,00,00\r\n"
              "\"F\"=dword:00000001\r\n");
    uint32_t d = 0;
    std::string s;
    for (const char* bad : {"A", "B", "D"}) EXPECT_EQ(platform::RegReadDword(kKey, bad, &d), RegResult::NoValue) << bad;
    EXPECT_EQ(platform::RegReadString(kKey, "C", &s), RegResult::NoValue);
    EXPECT_EQ(platform::RegReadString(kKey, "E", &s), RegResult::Ok);
    EXPECT_EQ(s, "/t");
    EXPECT_EQ(platform::RegReadDword(kKey, "F", &d), RegResult::Ok);
    EXPECT_EQ(d, 1u);
    EXPECT_EQ(platform::RegLastDiagnostics().size(), 7u);
}

TEST_F(RegistryTest, DeletionLinesRemoveKeysAndValues) {
    // "A"=- deletes A after it was set, and the [-...Gone] line deletes that key together with its
    // subkey Sub.
    reg.Write("[HKEY_LOCAL_MACHINE\\Software\\Halvorn\\TWAIN]\r\n\"A\"=dword:1\r\n\"B\"=dword:2\r\n\"A\"=-\r\n"
              "[HKEY_LOCAL_MACHINE\\Software\\Gone\\Sub]\r\n\"X\"=dword:1\r\n[-HKEY_LOCAL_MACHINE\\Software\\Gone]\r\n");
    uint32_t d;
    EXPECT_EQ(platform::RegReadDword(kKey, "A", &d), RegResult::NoValue);
    EXPECT_EQ(platform::RegReadDword(kKey, "B", &d), RegResult::Ok);
    EXPECT_FALSE(platform::RegKeyExists("HKEY_LOCAL_MACHINE\\Software\\Gone\\Sub"));
}

TEST_F(RegistryTest, EachReadSeesTheFileAfresh) {
    reg.WriteDriverKey("\"LLDScanRealRaw\"=dword:00000000\r\n");
    uint32_t d = 9;
    EXPECT_EQ(platform::RegReadDword(kKey, "LLDScanRealRaw", &d), RegResult::Ok);
    EXPECT_EQ(d, 0u);
    // The rewrite is seen by the very next read, so nothing is cached between queries.
    reg.WriteDriverKey("\"LLDScanRealRaw\"=dword:00000001\r\n");
    EXPECT_EQ(platform::RegReadDword(kKey, "LLDScanRealRaw", &d), RegResult::Ok);
    EXPECT_EQ(d, 1u);
}

TEST_F(RegistryTest, OverlayLaysValuesOverTheFile) {
    reg.WriteDriverKey("\"SAVEPATH\"=\"/file\"\r\n");
    const char* cls = "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Class\\{x}\\0000";
    // The overlay can add a key the file lacks and can override a file value. Clearing it brings
    // back /file.
    platform::RegSetOverlayString(cls, "Vendor", "Virtual");
    platform::RegSetOverlayString(kKey, "SAVEPATH", "/overlay");
    std::string s;
    EXPECT_TRUE(platform::RegKeyExists(cls));
    EXPECT_EQ(platform::RegReadString(cls, "vendor", &s), RegResult::Ok);
    EXPECT_EQ(s, "Virtual");
    EXPECT_EQ(platform::RegReadString(kKey, "SAVEPATH", &s), RegResult::Ok);
    EXPECT_EQ(s, "/overlay");
    platform::RegClearOverlay();
    EXPECT_FALSE(platform::RegKeyExists(cls));
    EXPECT_EQ(platform::RegReadString(kKey, "SAVEPATH", &s), RegResult::Ok);
    EXPECT_EQ(s, "/file");
}

TEST_F(RegistryTest, DefaultPathWhenVariableUnset) {
    ::unsetenv("RZDRV_REGISTRY");
    // With the variable unset, the built-in default path is used. Setting it back points it at the
    // fixture's file again.
    EXPECT_EQ(platform::RegistryFilePath(), platform::kDefaultRegistryFile);
    ::setenv("RZDRV_REGISTRY", reg.path().c_str(), 1);
    EXPECT_EQ(platform::RegistryFilePath(), reg.path());
}

}  // namespace

TEST_F(RegistryTest, FourByteReadsTakeAnyValueStoredAsFourBytes) {
    // Any value type holding exactly four bytes reads as a little-endian number, so 01,02,03,84
    // gives 0x84030201 and 0a,00,00,00 gives 10. Three or five bytes give WrongType and leave the
    // output at 7.
    reg.WriteDriverKey("\"HEX\"=hex:0a,00,00,00\r\n"
                       "\"HIGH\"=hex:01,02,03,84\r\n"
                       "\"TYPED\"=hex(4):02,00,00,00\r\n"
                       "\"EXPAND\"=hex(2):41,00,00,00\r\n"
                       "\"SHORT\"=hex:01,00,00\r\n"
                       "\"LONG\"=hex:01,00,00,00,00\r\n");
    const struct {
        const char* name;
        RegResult result;
        uint32_t value;
    } cases[] = {
        {"HEX", RegResult::Ok, 10},          {"HIGH", RegResult::Ok, 0x84030201u},
        {"TYPED", RegResult::Ok, 2},         {"EXPAND", RegResult::Ok, 0x41},
        {"SHORT", RegResult::WrongType, 7},  {"LONG", RegResult::WrongType, 7},
    };
    for (const auto& c : cases) {
        uint32_t d = 7;
        EXPECT_EQ(platform::RegReadDword(kKey, c.name, &d), c.result) << c.name;
        EXPECT_EQ(d, c.value) << c.name;
    }
}

namespace {
// A named registry file that cannot serve gives one warning naming the file and the reason.
TEST_F(RegistryTest, NamedFileThatCannotServeGivesOneWarning) {
    struct Case {
        const char* name;
        std::string path;
        std::string contents;  // written when not empty
        const char* expect;    // nullptr: no warning
    } cases[] = {
        {"good", dir.file("good.reg"), "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Halvorn\\TWAIN]\n", nullptr},
        {"good after blank lines", dir.file("blank.reg"), "\r\n\r\nWindows Registry Editor Version 5.00\r\n", nullptr},
        {"missing", dir.file("absent.reg"), "", "No such file or directory"},
        {"folder", dir.path(), "", "is not a regular file"},
        {"no header", dir.file("nohead.reg"), "[HKEY_LOCAL_MACHINE\\Software\\Halvorn\\TWAIN]\n\"DEBUGLEVEL\"=dword:1\n",
         "has no header line"},
    };
    for (const Case& c : cases) {
        // Only cases with contents write a file, so the missing case has no file and the folder
        // case names the temporary folder itself.
        if (!c.contents.empty()) rztest::WriteFile(c.path, c.contents);
        ::setenv("RZDRV_REGISTRY", c.path.c_str(), 1);
        const std::string w = platform::RegFileWarning();
        if (!c.expect) {
            EXPECT_EQ(w, "") << c.name;
            continue;
        }
        // The warning must name both the reason and the path and hold no line break.
        EXPECT_NE(w.find(c.expect), std::string::npos) << c.name << ": " << w;
        EXPECT_NE(w.find(c.path), std::string::npos) << c.name << ": " << w;
        EXPECT_EQ(w.find('\n'), std::string::npos) << "one line";
    }
}
}  // namespace
