/*
 * Checks the XM tool in two ways: in this process, by building small modules in memory and handing
 * them to the xmtool functions, and from outside, by running the program through the shell and
 * reading its exit status, its two output streams and the files it leaves. Many cases start from
 * one module that gives no warning, so that what a test adds is what the tool reports. For
 * rendered sound the expected bytes come from the block scheme, run here on the same module. The
 * tool tests share a fixture that gives a test its own directory and releases the module loaded
 * here.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "music/block_scheme.h"
#include "music/sync.h"
#include "tests/music/module_builder.h"
#include "tools/xm/sync_plot.h"
#include "tools/xm/tool_files.h"
#include "tools/xm/xm_report.h"

namespace brimvale {
namespace {

namespace fs = std::filesystem;

// A module with nothing this engine ignores: one looped instrument and a
// few plain notes.
test::Module clean_module() {
    test::Module m;
    m.channels = 4;
    test::Instrument in;
    in.samples = {test::constant_sample(100, 64)};
    m.instruments = {in};
    // Volume column 0x30 and effect C with 0x20 both set volume 32, and byte 97 is the key-off,
    // given on channel 0 where the first note sounds. A test that adds a cell should take a free
    // row and channel, such as row 1 on channel 0.
    m.patterns = {test::Pattern{16,
                                {{0, 0, test::note(49, 1)},
                                 {4, 1, test::note(53, 1, 0x30)},
                                 {8, 2, test::note(56, 1, 0, 0xC, 0x20)},
                                 {12, 0, test::note(97)}}}};
    return m;
}

// A failed load comes back as one line of text rather than an assertion, so it turns up in the
// comparison: the clean module's test expects an empty string, and the other cases print the
// joined lines when their warning is missing.
std::vector<std::string> warnings_of(const std::vector<std::uint8_t>& bytes) {
    static LoadReport report;
    std::string error;
    if (!xmtool::load_for_tool(bytes, report, error)) return {"load failed: " + error};
    return xmtool::module_warnings(report);
}

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& line : lines) out += line + "\n";
    return out;
}

TEST(XmInfo, CleanModuleHasNoWarning) {
    EXPECT_EQ(joined(warnings_of(test::build(clean_module()))), "");
}

// Each case changes the clean module in one way and names the warning it
// must give (a piece of its text).
TEST(XmInfo, EachWarningKind) {
    // An edit of the module before it is built, or of the built bytes.
    struct Edit {
        // One of the two is set and the other is empty, which a std::function reports as false.
        // The module edit runs before the build; the bytes edit runs after it, when the header and
        // the file's length exist.
        std::function<void(test::Module&)> module;
        std::function<void(std::vector<std::uint8_t>&)> bytes;
    };
    auto module = [](std::function<void(test::Module&)> f) { return Edit{f, nullptr}; };
    // Row, channel and cell are captured by value because the edit runs in the loop below, long
    // after this call has returned.
    auto cell = [](int row, int channel, XmCell c) {
        return Edit{[=](test::Module& m) { m.patterns[0].cells.push_back({row, channel, c}); }, nullptr};
    };
    // Writes a 16-bit header field low byte first, as the format stores it: header16(66, 1) puts 1
    // at byte 66 and 0 at byte 67, the restart position.
    auto header16 = [](std::size_t offset, unsigned value) {
        return Edit{nullptr, [=](std::vector<std::uint8_t>& b) {
                        b[offset] = std::uint8_t(value);
                        b[offset + 1] = std::uint8_t(value >> 8);
                    }};
    };
    const struct {
        const char* name;
        Edit edit;
        const char* warning;
    } cases[] = {
        {"truncated file", Edit{nullptr, [](std::vector<std::uint8_t>& b) { b.resize(b.size() - 20); }},
         "the file ends before the module does"},
        {"amiga table", header16(74, 0), "amiga frequency table"},
        {"restart position", header16(66, 1), "restart position 1 is ignored"},
        {"speed 0", module([](test::Module& m) { m.speed = 0; }), "default speed 0"},
        {"slow tempo", module([](test::Module& m) { m.bpm = 20; }), "default tempo 20 BPM"},
        {"order names a missing pattern", module([](test::Module& m) { m.orders = {0, 7}; }),
         "song position 1 names pattern 7"},
        {"pattern without rows",
         module([](test::Module& m) { m.patterns.push_back(test::Pattern{0}); }), "pattern 1 has no rows"},
        {"ignored effect", cell(1, 0, test::note(0, 0, 0, 0x4, 0x44)), "effect 4 (vibrato) is ignored: 1 cell"},
        {"ignored extended effect", cell(1, 0, test::note(0, 0, 0, 0xE, 0xC3)), "effect EC (note cut)"},
        {"break to a later row", cell(2, 3, test::note(0, 0, 0, 0xD, 0x10)),
         "pattern break to a row other than 0 goes to row 0: 1 cell, first at pattern 0 row 2 channel 3"},
        {"odd slide rate", cell(1, 0, test::note(0, 0, 0, 0xA, 0x01)), "volume slide A0x"},
        {"F00", cell(1, 0, test::note(0, 0, 0, 0xF, 0x00)), "F00 does not stop the song"},
        {"volume column panning", cell(1, 0, test::note(0, 0, 0xC4)), "volume column set panning"},
        {"instrument without samples",
         module([](test::Module& m) {
             m.instruments.push_back(test::Instrument{});
             m.patterns[0].cells.push_back({1, 1, test::note(49, 2)});
         }),
         "instrument 2 is named but has no samples"},
        {"instrument above 128", cell(1, 0, test::note(49, 200)), "instrument number 200 is above 128"},
        {"note byte beyond key-off", cell(1, 0, test::note(98, 1)), "note byte 98 is not a note"},
        {"note beyond eight octaves",
         module([](test::Module& m) {
             // Note 90 alone lies within the 96 notes of eight octaves, but 90 + 40 = 130 does
             // not. The base module's highest note, 56, lands on 96 and so stays inside.
             m.instruments[0].samples[0].relative_note = 40;
             m.patterns[0].cells.push_back({1, 1, test::note(90, 1)});
         }),
         "notes on instrument 1 fall outside the eight octaves"},
        {"sample offset past the end", cell(1, 0, test::note(49, 1, 0, 0x9, 0x10)),
         "sample offset past the end of instrument 1's sample"},
        {"two samples",
         module([](test::Module& m) { m.instruments[0].samples.push_back(test::constant_sample(1, 8)); }),
         "instrument 1 has 2 samples: only the first plays"},
        {"envelope of one point",
         module([](test::Module& m) {
             m.instruments[0].envelope = {{0, 32}};
             m.instruments[0].envelope_type = 1;
         }),
         "volume envelope with 1 point stands at its value"},
        {"envelope out of order",
         module([](test::Module& m) {
             m.instruments[0].envelope = {{0, 64}, {10, 32}, {5, 0}};
             m.instruments[0].envelope_type = 1;
         }),
         "envelope point 2 does not lie after point 1"},
        {"envelope loop", module([](test::Module& m) {
             m.instruments[0].envelope = {{0, 64}, {10, 32}};
             // 5 is 1 + 4: the envelope is on and its loop bit is set. The points themselves are
             // in order.
             m.instruments[0].envelope_type = 5;
         }),
         "volume envelope loop is ignored"},
        {"loop beyond the sample",
         module([](test::Module& m) { m.instruments[0].samples[0].loop_length = 200; }),
         "sample loop 0+200 held within the sample's 64 bytes"},
        {"sample volume above 64", module([](test::Module& m) { m.instruments[0].samples[0].volume = 80; }),
         "sample volume 80 counts as 64"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::Module m = clean_module();
        if (c.edit.module) c.edit.module(m);
        std::vector<std::uint8_t> bytes = test::build(m);
        if (c.edit.bytes) c.edit.bytes(bytes);
        const std::string all = joined(warnings_of(bytes));
        // Looks for a piece of the text, not for equality, so a case still passes when its edit
        // brings a further warning along.
        EXPECT_NE(all.find(c.warning), std::string::npos) << all;
    }
}

// Runs the tool; its standard output and error and its exit status.
struct ToolRun {
    int status = -1;
    std::string out, err;
};

// A test writes its input into dir_, runs the tool on it through the shell, and reads back what
// the tool printed and wrote. The directory belongs to one test alone, so a test may count the
// files in it.
class XmTool : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test's name keep test processes that run side by side out of each
        // other's files.
        dir_ = fs::temp_directory_path() / ("xm_tool_test_" + std::to_string(getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
    }
    void TearDown() override {
        std::error_code error;
        fs::remove_all(dir_, error);
        // card_stream leaves its module loaded in this process; it is released here, also after
        // tests that loaded none.
        release_module();
    }
    // The stream is a temporary, closed at the end of its statement, so the bytes are in the file
    // before the tool is run on it. A file already there is cut to nothing first.
    fs::path write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        const fs::path path = dir_ / name;
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return path;
    }
    static std::string slurp(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // The arguments reach the shell as they are: the caller quotes its paths and may add a
    // redirection, as the /dev/stdin case does. The next run writes over the capture files, so
    // their text is copied into the result at once.
    ToolRun run(const std::string& arguments) {
        const fs::path out = dir_ / "stdout.txt", err = dir_ / "stderr.txt";
        const std::string command = std::string("'") + BRIMVALE_XM_TOOL + "' " + arguments + " >'" +
                                    out.string() + "' 2>'" + err.string() + "'";
        ToolRun r;
        // system() returns a wait status, not the exit code: on Linux exit status 1 comes back as
        // 256, so the macros have to unpack it.
        const int status = std::system(command.c_str());
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.out = slurp(out);
        r.err = slurp(err);
        return r;
    }
    fs::path dir_;
};

TEST_F(XmTool, InfoListsTheWarnings) {
    test::Module m = clean_module();
    m.patterns[0].cells.push_back({1, 0, test::note(0, 0, 0, 0x4, 0x44)});
    const ToolRun r = run("info '" + write("vibrato.xm", test::build(m)).string() + "'");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("warnings   1\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("warning: effect 4 (vibrato) is ignored"), std::string::npos) << r.out;
    const ToolRun clean = run("info '" + write("clean.xm", test::build(clean_module())).string() + "'");
    EXPECT_EQ(clean.status, 0);
    EXPECT_NE(clean.out.find("warnings   0\n"), std::string::npos) << clean.out;
    EXPECT_EQ(clean.out.find("warning:"), std::string::npos) << clean.out;
}

// The inputs stop at telling lengths: nothing, just short of the ID text, inside the header, and
// one byte before its end. Each must be refused with status 1, a message that names the file, and
// an empty standard output.
TEST_F(XmTool, NotAModule) {
    const std::string text = "This is a text file, not music.\n";
    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
        const char* says;
    } files[] = {
        {"text.xm", std::vector<std::uint8_t>(text.begin(), text.end()), "not an Extended Module file"},
        {"empty.xm", {}, "not an Extended Module file"},
        {"magic-only.xm", [] {
             std::vector<std::uint8_t> b = test::build(clean_module());
             // The ID text "Extended Module: " has 17 characters, so 16 bytes are one too few and
             // the file does not count as a module.
             b.resize(16);
             return b;
         }(), "not an Extended Module file"},
        // The magic is there; the file stops inside the header after it.
        {"header-cut.xm", [] {
             std::vector<std::uint8_t> b = test::build(clean_module());
             b.resize(40);
             return b;
         }(), "cut inside the module header: 40 bytes"},
        {"header-cut-late.xm", [] {
             std::vector<std::uint8_t> b = test::build(clean_module());
             // The header ends at 60 + 276 = 336 bytes. ModuleOfTheHeaderAlone shows that the one
             // byte missing here makes the difference.
             b.resize(335);
             return b;
         }(), "cut inside the module header: 335 bytes of 336"},
    };
    for (const char* command : {"info", "sync"}) {
        for (const auto& f : files) {
            SCOPED_TRACE(std::string(command) + " " + f.name);
            const fs::path path = write(f.name, f.bytes);
            const ToolRun r = run(std::string(command) + " '" + path.string() + "'");
            EXPECT_EQ(r.status, 1);
            EXPECT_NE(r.err.find(f.says), std::string::npos) << r.err;
            EXPECT_NE(r.err.find(f.name), std::string::npos) << r.err;
            EXPECT_EQ(r.out, "");
        }
    }
    const fs::path out = dir_ / "out.wav";
    const ToolRun r = run("render '" + write("text.xm", files[0].bytes).string() + "' '" + out.string() + "'");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("not an Extended Module file"), std::string::npos) << r.err;
    // The input has to be refused before the output is opened, or an empty WAV would be left
    // behind.
    EXPECT_FALSE(fs::exists(out));
    const ToolRun missing = run("info '" + (dir_ / "missing.xm").string() + "'");
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("cannot read"), std::string::npos) << missing.err;
}

// A char may be signed, so each byte goes through uint8_t first: 0xA4 taken straight from the
// string could widen to 0xFFFFFFA4 and spoil the higher bytes.
std::uint32_t le32(const std::string& s, std::size_t at) {
    return std::uint32_t(std::uint8_t(s[at])) | std::uint32_t(std::uint8_t(s[at + 1])) << 8 |
           std::uint32_t(std::uint8_t(s[at + 2])) << 16 | std::uint32_t(std::uint8_t(s[at + 3])) << 24;
}
unsigned le16(const std::string& s, std::size_t at) {
    return unsigned(std::uint8_t(s[at])) | unsigned(std::uint8_t(s[at + 1])) << 8;
}

// The samples start after the 44 header bytes and their count stands at byte 40. Going by that
// count leaves out the pad byte after an odd one. The string must hold 44 + count bytes, which
// RenderWritesTheCardStream asserts before it calls this.
std::vector<std::uint8_t> data_of(const std::string& wav) {
    return std::vector<std::uint8_t>(wav.begin() + 44, wav.begin() + 44 + le32(wav, 40));
}

// The bytes the card plays from the start of sound, straight from the
// block scheme.
std::vector<std::uint8_t> card_stream(const std::vector<std::uint8_t>& module, std::uint32_t rate,
                                      std::size_t bytes) {
    // The block scheme takes no module argument: it plays the one loaded here, which stays loaded
    // until TearDown.
    EXPECT_EQ(load_module_from_memory(module.data(), module.size()), kLoadOk);
    auto scheme = std::make_unique<BlockScheme>();
    scheme->start(rate);
    std::uint32_t length = 0;
    const std::uint8_t* block = scheme->first_transfer(&length);
    std::vector<std::uint8_t> out(block, block + length);
    // Blocks come whole, so the stream may run past the wanted length and is cut afterwards. At
    // 21000 Hz with blocks of 420, a request for 6383 bytes takes 16 blocks, 6720 bytes.
    while (out.size() < bytes) {
        block = scheme->end_of_transfer(&length);
        out.insert(out.end(), block, block + length);
    }
    out.resize(bytes);
    return out;
}

TEST_F(XmTool, RenderWritesTheCardStream) {
    test::Module m = clean_module();
    m.speed = 3;
    // Row 6 at speed 3 is read at tick 3 * 7 = 21, and its block starts 22 ticks of 0.02 s after
    // the start of sound, at 0.44 s. The 8000 Hz case lasts 0.5 s and so plays across the change;
    // a shorter one would not reach it.
    m.patterns[0].cells.push_back({6, 3, test::note(0, 0, 0, 0xF, 0x60)});  // tempo change mid-song
    const std::vector<std::uint8_t> module = test::build(m);
    const fs::path input = write("song.xm", module);
    const struct {
        // The tool is asked for rate and must write card_rate into the header. The card rates fit
        // whole divisors of 1000000: 16000 would need 62.5, and 1000000 / 62 is 16129; 21000 would
        // need 47.6, and 1000000 / 47 rounds to 21277; 8000 fits exactly at 125.
        std::uint32_t rate, card_rate;
        const char* seconds;
    } cases[] = {{8000, 8000, "0.5"}, {16000, 16129, "0.25"}, {21000, 21277, "0.3"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        const fs::path out = dir_ / ("out" + std::to_string(c.rate) + ".wav");
        const ToolRun r = run("render '" + input.string() + "' '" + out.string() + "' --rate " +
                          std::to_string(c.rate) + " --seconds " + c.seconds);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string wav = slurp(out);
        ASSERT_GE(wav.size(), 44u);
        const std::uint32_t size = le32(wav, 40);
        EXPECT_EQ(wav.substr(0, 4), "RIFF");
        // RIFF counts what follows its first 8 bytes: 36 more header bytes, the samples, and a pad
        // byte when their count is odd.
        EXPECT_EQ(le32(wav, 4), 36 + size + (size & 1));
        EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
        EXPECT_EQ(le32(wav, 16), 16u);
        EXPECT_EQ(le16(wav, 20), 1u);  // PCM
        EXPECT_EQ(le16(wav, 22), 1u);  // mono
        EXPECT_EQ(le32(wav, 24), c.card_rate);
        EXPECT_EQ(le32(wav, 28), c.card_rate);
        EXPECT_EQ(le16(wav, 32), 1u);
        EXPECT_EQ(le16(wav, 34), 8u);
        EXPECT_EQ(wav.substr(36, 4), "data");
        // The length is counted at the card's rate and rounded down: 0.3 s * 21277 = 6383.1 gives
        // 6383 samples, not the 6300 of the asked rate. That odd count also brings in the pad
        // byte.
        EXPECT_EQ(size, std::uint32_t(std::stod(c.seconds) * c.card_rate));
        ASSERT_EQ(wav.size(), 44 + size + (size & 1));
        const std::vector<std::uint8_t> expected = card_stream(module, c.rate, size);
        EXPECT_EQ(data_of(wav), expected);
        // 0x80 is the middle level of unsigned 8-bit sound; without this check two silent streams
        // would compare equal and pass.
        EXPECT_NE(std::count(expected.begin(), expected.end(), 0x80), std::ptrdiff_t(size));  // not silence
    }
}

TEST_F(XmTool, RenderOnceThroughStopsAtTheLoopPoint) {
    test::Module m = clean_module();
    m.patterns[0].rows = 8;
    // Keeps the notes at rows 0 and 4; those at rows 8 and 12 would lie past the end of a pattern
    // cut to 8 rows.
    m.patterns[0].cells.resize(2);
    const std::vector<std::uint8_t> module = test::build(m);
    const fs::path out = dir_ / "once.wav";
    // With no --seconds the tool plays until the song comes back to its start, and with no --rate
    // it uses 21000, the rate the comparison below is made at.
    const ToolRun r = run("render '" + write("short.xm", module).string() + "' '" + out.string() + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    // Two silent transfers, then the blocks of ticks 1..53: row 0 is read
    // at tick 6 and the row after the last at tick 54, back at position 0,
    // whose transfer is the last.
    const std::string wav = slurp(out);
    const std::uint32_t size = le32(wav, 40);
    EXPECT_EQ(size, 420u * (2 + 53));
    EXPECT_EQ(r.out.find("cut off"), std::string::npos) << r.out;
    EXPECT_EQ(data_of(wav), card_stream(module, 21000, size));
}

// An output file that is there already is written over and cut to the
// new length: a longer one leaves nothing of its tail, a shorter one
// grows, and the plot's file alike.
TEST_F(XmTool, OutputsOverAnEarlierFileHoldOnlyTheNewBytes) {
    const fs::path input = write("song.xm", test::build(clean_module()));
    const std::string in = "'" + input.string() + "'";
    const fs::path fresh = dir_ / "fresh.wav", fresh_svg = dir_ / "fresh.svg";
    ASSERT_EQ(run("render " + in + " '" + fresh.string() + "' --seconds 0.3").status, 0);
    ASSERT_EQ(run("sync " + in + " --plot '" + fresh_svg.string() + "'").status, 0);
    const std::string wav = slurp(fresh), svg = slurp(fresh_svg);
    // The WAV has 44 + 6383 + 1 = 6428 bytes, so the old files lie on both sides of it: 0, 1,
    // 3214, 6427, 6429 and 19284 bytes. The two nearest catch an error of a single byte.
    for (const std::size_t earlier : {std::size_t(0), std::size_t(1), wav.size() / 2, wav.size() - 1,
                                      wav.size() + 1, 3 * wav.size()}) {
        SCOPED_TRACE(earlier);
        const std::vector<std::uint8_t> old(earlier, 0x5A);
        const fs::path out = write("out.wav", old), plot = write("out.svg", old);
        ASSERT_EQ(run("render " + in + " '" + out.string() + "' --seconds 0.3").status, 0);
        EXPECT_EQ(slurp(out), wav);
        ASSERT_EQ(run("sync " + in + " --plot '" + plot.string() + "'").status, 0);
        EXPECT_EQ(slurp(plot), svg);
    }
}

TEST_F(XmTool, RenderRejectsBadOptions) {
    const fs::path input = write("song.xm", test::build(clean_module()));
    for (const char* options :
         {"--rate 22050", "--seconds 0", "--seconds -1", "--seconds x", "--seconds 3600.5", "--seconds 1e9",
          "--seconds 1e1", "--seconds 0x10", "--seconds inf", "--seconds 1.5.", "--seconds .", "--loud",
          "--rate 8000 --rate 8000", "--seconds 1 --seconds 2"}) {
        SCOPED_TRACE(options);
        const ToolRun r = run("render '" + input.string() + "' '" + (dir_ / "x.wav").string() + "' " + options);
        // Status 2 is for a wrong command line, 1 for a file that is refused. The command line is
        // judged before the output is opened, so no WAV may appear.
        EXPECT_EQ(r.status, 2);
        EXPECT_FALSE(fs::exists(dir_ / "x.wav"));
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        const std::string o = options;
        // Searching from position 1 skips an option at the very start, so a hit means the option
        // comes a second time: in "--seconds 1 --seconds 2" it is found at 12. The repeat is
        // tested first because that string also starts with --seconds, yet its message is a
        // different one.
        if (o.find("--seconds", 1) != std::string::npos || o.find("--rate", 1) != std::string::npos) {
            EXPECT_NE(r.err.find("given twice"), std::string::npos) << r.err;
        } else if (o.starts_with("--seconds")) {
            EXPECT_NE(r.err.find("--seconds takes a plain decimal number of seconds above 0 and at most 3600; got '"),
                      std::string::npos)
                << r.err;
        }
    }
    // Plain decimals in the range are taken, the bound itself included.
    for (const char* seconds : {"12", ".25", "2.", "007"}) {
        SCOPED_TRACE(seconds);
        const ToolRun r = run("render '" + input.string() + "' '" + (dir_ / "y.wav").string() + "' --rate 8000 --seconds " +
                              seconds);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(le32(slurp(dir_ / "y.wav"), 40), std::uint32_t(std::stod(seconds) * 8000));
    }
}

// What the tool must refuse about its files, in one line with a non-zero
// status and the input left as it was: an output that is the input (by
// any name), a repeated --plot, outputs that cannot be written, inputs
// larger than a module can be or endless.
TEST_F(XmTool, RefusesOutputsThatAreTheInputAndInputsNoModuleHas) {
    const std::vector<std::uint8_t> module = test::build(clean_module());
    const fs::path input = write("song.xm", module);
    fs::create_symlink(input, dir_ / "link.wav");
    // The other names need more than a comparison of text: the symbolic link has to be followed,
    // the hard link shares only the file itself, and ./song.xm is a different spelling.
    fs::create_hard_link(input, dir_ / "hard.wav");
    const fs::path big = dir_ / "big.xm";
    write("big.xm", module);
    fs::resize_file(big, xmtool::kMaxModuleBytes + 1);  // sparse: no disk to speak of
    const std::string in = "'" + input.string() + "'";
    auto at = [&](const char* name) { return "'" + (dir_ / name).string() + "'"; };
    // /dev/full can be opened but fails on writing, so the error has to be noticed while the
    // output is written or closed. /dev/zero never ends, so info has to give up on it without
    // waiting for the end.
    const struct {
        std::string arguments;
        int status;
        const char* says;
    } cases[] = {
        {"render " + in + " " + in, 1, "it is the input file"},
        {"render " + in + " " + at("link.wav"), 1, "it is the input file"},
        {"render " + in + " " + at("hard.wav"), 1, "it is the input file"},
        {"render " + in + " '" + (dir_ / "." / "song.xm").string() + "' --seconds 1", 1, "it is the input file"},
        {"sync " + in + " --plot " + in, 1, "it is the input file"},
        {"sync " + in + " --plot " + at("link.wav"), 1, "it is the input file"},
        {"sync " + in + " --plot " + at("a.svg") + " --plot " + at("b.svg"), 2, "--plot given twice"},
        {"render " + in + " /dev/full --seconds 1", 1, "cannot write /dev/full: No space left on device"},
        {"sync " + in + " --plot /dev/full", 1, "cannot write /dev/full: No space left on device"},
        {"render " + in + " '" + dir_.string() + "'", 1, "Is a directory"},
        {"info /dev/zero", 1, "not an Extended Module file"},
        {"info " + at("big.xm"), 1, "67108865 bytes: larger than a module can be (at most 67108864 bytes)"},
        {"render " + at("big.xm") + " " + at("big.wav"), 1, "larger than a module can be"},
        {"info /dev/stdin < /dev/null", 1, "not an Extended Module file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        const ToolRun r = run(c.arguments);
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(r.out, "");
        // The input is read again after each case because opening it for writing would have
        // emptied it, even when the tool then reported an error.
        const std::string now = slurp(input);
        EXPECT_EQ(std::vector<std::uint8_t>(now.begin(), now.end()), module);
    }
    EXPECT_FALSE(fs::exists(dir_ / "a.svg"));
    EXPECT_FALSE(fs::exists(dir_ / "big.wav"));
    // An endless stream that starts as a module is read only up to the
    // largest module.
    const std::string endless = "sh -c \"cat " + in + " /dev/zero | '" + BRIMVALE_XM_TOOL + "' info /dev/stdin\" 2>" +
                                at("endless.txt");
    // A pipeline ends with the status of its last command, here the tool, so a refusal shows as
    // non-zero. cat stops once the tool has closed the pipe.
    EXPECT_NE(std::system(endless.c_str()), 0);
    const std::string said = slurp(dir_ / "endless.txt");
    // A pipe has no size to look up, so the message says more than the limit, where big.xm got its
    // exact size.
    EXPECT_NE(said.find("more than 67108864 bytes: larger than a module can be"), std::string::npos) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
}

// A module of its header alone (336 bytes) loads: the patterns it names
// are missing, and info says the file ends before the module does.
TEST_F(XmTool, ModuleOfTheHeaderAlone) {
    std::vector<std::uint8_t> bytes = test::build(clean_module());
    bytes.resize(336);
    const ToolRun r = run("info '" + write("header.xm", bytes).string() + "'");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("warning: the file ends before the module does"), std::string::npos) << r.out;
}

// A WAV to a pipe carries its sizes in its header, as there is no going
// back to it: with --seconds and once through, to "-" and to /dev/stdout.
// The bytes are those written to a file, and the summary line goes to the
// standard error, out of the WAV's way.
TEST_F(XmTool, RenderToAPipe) {
    const fs::path input = write("song.xm", test::build(clean_module()));
    for (const char* seconds : {" --seconds 0.3", ""}) {
        const fs::path file = dir_ / "file.wav";
        const ToolRun to_file = run("render '" + input.string() + "' '" + file.string() + "'" + seconds);
        ASSERT_EQ(to_file.status, 0) << to_file.err;
        const std::string expected = slurp(file);
        for (const char* name : {"-", "/dev/stdout"}) {
            SCOPED_TRACE(std::string(name) + seconds);
            const fs::path piped = dir_ / "piped.wav", err = dir_ / "err.txt";
            // The pipe to cat keeps the tool from seeking back, which it could do if the shell
            // sent its output straight to a file. The pipeline's status is that of cat, so the
            // comparison of the bytes is what shows that the tool did its work.
            const std::string command = std::string("'") + BRIMVALE_XM_TOOL + "' render '" + input.string() + "' " +
                                        name + seconds + " 2>'" + err.string() + "' | cat >'" + piped.string() + "'";
            ASSERT_EQ(std::system(command.c_str()), 0) << slurp(err);
            EXPECT_EQ(slurp(piped), expected);
            EXPECT_NE(slurp(err).find(std::string(name) + ": " + std::to_string(le32(expected, 40)) + " bytes"),
                      std::string::npos)
                << slurp(err);
        }
    }
}

TEST_F(XmTool, SyncListsTheEvents) {
    test::Module m = clean_module();
    m.speed = 4;
    // kSyncInstrument makes a cell a sync event, and the effect picks what it sets: 1 the flags, 2
    // the picture, 3 the scene. The added cells lie on different channels, which the listing has
    // to give back.
    m.patterns[0].cells.push_back({0, 3, test::note(0, kSyncInstrument, 0, 1, 0x05)});
    m.patterns[0].cells.push_back({2, 1, test::note(0, kSyncInstrument, 0, 2, kSyncPartEndPicture)});
    m.patterns[0].cells.push_back({5, 2, test::note(0, kSyncInstrument, 0, 3, 0x7F)});
    // A second pattern shows that ticks run on across positions: its row 1 comes at tick 4 * (16 +
    // 1 + 1) = 72.
    m.patterns.push_back(test::Pattern{4, {{1, 0, test::note(0, kSyncInstrument, 0, 3, 0x01)}}});
    m.orders = {0, 1};
    const ToolRun r = run("sync '" + write("sync.xm", test::build(m)).string() + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream lines(r.out);
    std::string header;
    std::getline(lines, header);
    EXPECT_NE(header.find("tick"), std::string::npos);
    struct Line {
        unsigned tick;
        double seconds;
        unsigned position, row;
        int channel;
        std::string effect, parameter, sets;
    };
    std::vector<Line> got;
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        Line l;
        // The closing line ends the loop by failing to parse: its 4 is taken as the tick, but
        // "sync" is no number for the seconds. An event line that does not parse lands here too
        // and fails the comparison.
        if (!(fields >> l.tick >> l.seconds >> l.position >> l.row >> l.channel >> l.effect >> l.parameter)) {
            EXPECT_EQ(line, "4 sync events (times at 21000 Hz)");
            break;
        }
        std::getline(fields >> std::ws, l.sets);
        got.push_back(l);
    }
    ASSERT_EQ(got.size(), 4u) << r.out;
    // Row r of position 0 is read at tick 4 (r + 1), row r of position 1
    // 16 rows later; the block of tick t starts playing (t + 1) blocks of
    // 420 after the start of sound.
    const struct {
        unsigned tick, position, row;
        int channel;
        const char *effect, *parameter, *sets;
    } expected[] = {
        {4, 0, 0, 3, "1", "0x05", "sync_flags |= 0x05"},
        {12, 0, 2, 1, "2", "0x42", "sync_picture = 0x42, part_end = 2"},
        {24, 0, 5, 2, "3", "0x7F", "sync_scene = 0x7F"},
        {72, 1, 1, 0, "3", "0x01", "sync_scene = 0x01"},
    };
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].tick, expected[i].tick);
        // The first event comes at (4 + 1) * 420 / 21277 = 0.0987 s: blocks are sized for 21000 Hz
        // but played at the card's 21277.
        EXPECT_NEAR(got[i].seconds, (expected[i].tick + 1) * 420.0 / 21277, 0.0005);
        EXPECT_EQ(got[i].position, expected[i].position);
        EXPECT_EQ(got[i].row, expected[i].row);
        EXPECT_EQ(got[i].channel, expected[i].channel);
        EXPECT_EQ(got[i].effect, expected[i].effect);
        EXPECT_EQ(got[i].parameter, expected[i].parameter);
        EXPECT_EQ(got[i].sets, expected[i].sets);
    }
}

// The reactions follow the running part: one tick per event (0.1 s apart)
// through parts one to three, each kind of reaction once.
TEST(SyncTimeline, EachReactionInItsLaneAndPartsWhereTheyBegin) {
    struct Cell {
        std::uint8_t effect, parameter;
    };
    // A cell's place in the array sets its time: the first is at 0.1 s, and the fifth, 0x7D, at
    // 0.5 s. Inserting one moves the times of those after it, here and in the expected marks.
    const Cell cells[] = {
        {1, 0x01},  // 0.1 part one: image 1
        {3, 0x02},  //     part one ignores scenes
        {1, 0x01},  // 0.3 image 2
        {1, 0x02},  // 0.4 part one ends; part two sees flag 0x02 at once (grey flash)
        {1, 0x7D},  // 0.5 every other flag of part two
        {1, 0x80},  //     bit 7: nothing
        {2, 0x05},  // 0.7 picture hold
        {2, 0x42},  // 0.8 part two ends in white; part three takes the 0x42 as no picture
        {2, 0x07},  // 0.9 picture 7
        {3, 0x03},  // 1.0 zoom
        {1, 0x01},  // 1.1 flash
        {3, 0x09},  //     not a scene
        {2, 0x42},  // 1.3 part three ends; part four runs 1.26 s
        {1, 0x01},  //     part four ignores everything
    };
    std::vector<xmtool::SyncEvent> events;
    for (std::size_t i = 0; i < std::size(cells); ++i)
        events.push_back({std::uint32_t(i + 1), 0.1 * double(i + 1), 0, std::uint16_t(i), 0, cells[i].effect,
                          cells[i].parameter});
    const xmtool::Timeline t = xmtool::sync_timeline(events);
    EXPECT_NEAR(t.part_start[1], 0.4, 1e-9);
    EXPECT_NEAR(t.part_start[2], 0.8, 1e-9);
    EXPECT_NEAR(t.part_start[3], 1.3, 1e-9);
    using namespace xmtool;
    // There are more marks than cells, 21 for 14: 0x7D has six bits set and gives six marks, the
    // end of part one also brings a grey flash, and part four ends without a cell. Marks at the
    // same time must come in this order.
    const struct {
        double seconds;
        int lane;
        const char* label;
    } expected[] = {
        {0.1, kLaneNextImage, "1"},   {0.2, kLaneNoReaction, ""},  {0.3, kLaneNextImage, "2"},
        {0.4, kLanePartEnd, "part one ends"},                      {0.4, kLaneGreyFlash, ""},
        {0.5, kLaneFaster, ""},       {0.5, kLaneRedFlash, ""},    {0.5, kLanePathShape, ""},
        {0.5, kLanePathXStep, ""},    {0.5, kLanePathYStep, ""},   {0.5, kLaneWhiteFlash, ""},
        {0.6, kLaneNoReaction, ""},   {0.7, kLaneHoldPicture, "5"},
        {0.8, kLanePartEnd, "part two ends"},                      {0.9, kLanePicture, "7"},
        {1.0, kLaneScene, "zoom"},    {1.1, kLaneFlash, ""},       {1.2, kLaneNoReaction, ""},
        {1.3, kLanePartEnd, "part three ends"},                    {1.4, kLaneNoReaction, ""},
        {1.3 + 63.0 * 0x5D37 / 1193180, kLanePartEnd, "part four ends"},
    };
    ASSERT_EQ(t.marks.size(), std::size(expected));
    for (std::size_t i = 0; i < t.marks.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(t.marks[i].seconds, expected[i].seconds, 1e-9);
        EXPECT_EQ(t.marks[i].lane, expected[i].lane) << lane_name(t.marks[i].lane);
        EXPECT_EQ(t.marks[i].label, expected[i].label);
    }
    // The last mark lies at about 2.55997 s, so the timeline's end has to reach a little past it.
    EXPECT_GE(t.end_seconds, 2.56);
}

TEST(SyncTimeline, PartOneEndingOnPicture0x42LeavesItToPartTwo) {
    const std::vector<xmtool::SyncEvent> events = {{1, 1.0, 0, 0, 0, 2, 0x42}, {2, 2.0, 0, 1, 0, 2, 0x42}};
    const xmtool::Timeline t = xmtool::sync_timeline(events);
    // Part two finds 0x42 at its start and ends in white at once; the
    // second 0x42 ends part three.
    EXPECT_NEAR(t.part_start[1], 1.0, 1e-9);
    EXPECT_NEAR(t.part_start[2], 1.0, 1e-9);
    EXPECT_NEAR(t.part_start[3], 2.0, 1e-9);
}

TEST_F(XmTool, SyncPlotDrawsTheTimeline) {
    test::Module m = clean_module();
    m.speed = 2;
    // Replaces the base module's notes instead of adding to them, so the counts below rest on
    // these nine cells alone.
    m.patterns[0].cells = {
        {0, 1, test::note(0, kSyncInstrument, 0, 1, 0x01)},  {2, 1, test::note(0, kSyncInstrument, 0, 1, 0x02)},
        {4, 1, test::note(0, kSyncInstrument, 0, 1, 0x7F)},  {6, 1, test::note(0, kSyncInstrument, 0, 2, 0x03)},
        {8, 1, test::note(0, kSyncInstrument, 0, 2, 0x42)},  {10, 1, test::note(0, kSyncInstrument, 0, 2, 0x09)},
        {11, 2, test::note(0, kSyncInstrument, 0, 3, 0x05)}, {12, 1, test::note(0, kSyncInstrument, 0, 1, 0x01)},
        {14, 1, test::note(0, kSyncInstrument, 0, 2, 0x42)},
    };
    const fs::path svg_path = dir_ / "timeline & more.svg";
    const ToolRun r = run("sync '" + write("sync.xm", test::build(m)).string() + "' --plot '" + svg_path.string() + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("9 sync events"), std::string::npos) << r.out;  // the listing goes on
    const std::string svg = slurp(svg_path);
    ASSERT_EQ(svg.rfind("<svg ", 0), 0u) << svg.substr(0, 100);
    EXPECT_EQ(svg.substr(svg.size() - 7), "</svg>\n");
    EXPECT_NE(svg.find("Sync timeline: sync.xm"), std::string::npos);
    for (int lane = 0; lane < xmtool::kLaneCount; ++lane)
        EXPECT_NE(svg.find(xmtool::lane_name(lane)), std::string::npos) << xmtool::lane_name(lane);
    auto count = [&](const std::string& what) {
        std::size_t n = 0;
        for (std::size_t at = svg.find(what); at != std::string::npos; at = svg.find(what, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("class=\"part\""), 4u);  // all four parts begin
    // 1 image, end, grey flash carried, 7 flags of part two, picture hold 3,
    // end, picture 9, scene, flash, end, part four's end.
    EXPECT_EQ(count("class=\"mark\""), 17u);
    const ToolRun unwritable = run("sync '" + (dir_ / "sync.xm").string() + "' --plot '" + (dir_ / "no" / "x.svg").string() + "'");
    EXPECT_EQ(unwritable.status, 1);
    EXPECT_NE(unwritable.err.find("cannot write"), std::string::npos);
}

TEST_F(XmTool, HelpGoesToStandardOutputAndNothingElse) {
    for (const char* arguments : {"--help", "-h", "info --help", "render -h", "sync --help", "sync x.xm --help"}) {
        SCOPED_TRACE(arguments);
        const ToolRun r = run(arguments);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out.rfind("usage: brimvale-xm", 0), 0u) << r.out;
        EXPECT_EQ(r.err, "");
    }
    // run() leaves stdout.txt and stderr.txt and writes over them each time, so a third entry
    // would be a file the tool made.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 2);  // the two capture files
    // x.xm is never created, yet the status is 2 and not 1, so a wrong command line is found
    // before a file is read. The help case with x.xm above likewise succeeds without the file.
    for (const char* arguments : {"--bogus", "info --bogus x.xm", "sync x.xm --plot", "sync x.xm y.xm", "play x.xm"}) {
        SCOPED_TRACE(arguments);
        const ToolRun r = run(arguments);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
}

}  // namespace
}  // namespace brimvale
