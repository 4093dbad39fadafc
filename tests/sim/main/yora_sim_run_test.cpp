// yora-sim's command line, the outcome of a run and its summary: the option
// table is parsed as the executable parses it, the outcomes are judged from
// what the worker reported and how the kernel ended, and a few runs of the
// executable show the statuses a script reads.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "outside_command.h"
#include "staged_card.h"
#include "sim_options.h"
#include "sim_run_summary.h"

namespace {

// What one call of the parser gave back: its return value, the help flag, the error text and the
// options it filled in.
struct Parsed {
    bool ok;
    bool help;
    std::string error;
    SimOptions options;
};

// The words are taken by value because the parser wants writable char pointers; they point into
// this copy, which lives until the parser has returned. The program name goes in front, as in a
// real argv, and p starts zeroed so that flags the parser leaves alone read as false.
Parsed parse(std::vector<std::string> words) {
    words.insert(words.begin(), "yora-sim");
    std::vector<char*> argv;
    for(std::string& w : words) argv.push_back(w.data());
    Parsed p{};
    p.ok = sim_options_parse(int(argv.size()), argv.data(), &p.options, &p.error, &p.help);
    return p;
}

}  // namespace

// Each row is one command line. A row with an error text must be refused with a message containing
// that text; a row with a null error must be accepted and then satisfy its predicate. Refused rows
// leave the predicate null, since it is not called for them.
TEST(YoraSimOptions, GoodLinesSetTheModelsFaultsAndBadOnesSayWhy) {
    // The system's temporary folder serves as a folder that exists, for the options that check for
    // one.
    const std::string dir = std::filesystem::temp_directory_path().string();
    struct Case {
        std::vector<std::string> line;
        const char* error;  // null: accepted
        bool (*holds)(const SimOptions&);
    };
    // The refused numbers sit at the edges: 4294967296 is 2^32, which would wrap to 0 in 32 bits,
    // and the percentage of twenty nines is too large even for 64 bits. The percentages 70, 0 and
    // 100 must come back in ascending order, with both ends of the range accepted.
    const Case cases[] = {
        {{"--coproc-dir", dir}, nullptr, [](const SimOptions& o) { return !o.coproc_dir.empty(); }},
        {{"--coproc-dir", "/nonexistent/x"}, "--coproc-dir /nonexistent/x: not a folder", nullptr},
        {{"--coproc-dir"}, "--coproc-dir needs a value", nullptr},
        {{"--cut-at-flash-op", "3", "--cut-seed", "0"}, nullptr,
         [](const SimOptions& o) { return o.faults.flash.power_cut_at_operation == 3 && o.faults.cuts_power(); }},
        {{"--cut-at-flash-op", "0"}, "--cut-at-flash-op wants a whole number above 0, not '0'", nullptr},
        {{"--cut-at-flash-op", "4294967296"}, "--cut-at-flash-op wants a whole number above 0", nullptr},
        {{"--cut-after-card-writes", "12", "--cut-seed", "7"}, nullptr,
         [](const SimOptions& o) {
             // One --cut-seed reaches both the card's and the flash's faults, although only the
             // card's cut was asked for here. The block choice must be Drawn without any option
             // naming it.
             return o.faults.card.power_cut_after_writes == 12 && o.faults.card.power_cut_seed == 7 &&
                    o.faults.flash.power_cut_seed == 7 && o.faults.card.power_cut_block == SdCardCutBlock::Drawn;
         }},
        {{"--cut-after-card-writes", "-1"}, "wants a whole number above 0, not '-1'", nullptr},
        {{"--cut-seed", "x"}, "--cut-seed wants a whole number, not 'x'", nullptr},
        {{"--card-bad-after-writes", "5", "--card-write-protected"}, nullptr,
         [](const SimOptions& o) { return o.faults.card.bad_block_after_writes == 5 && o.faults.card.write_protected; }},
        {{"--card-removed-at-ns", "1000000"}, nullptr,
         [](const SimOptions& o) { return o.faults.card_removed_at_ns == 1000000 && !o.faults.cuts_power(); }},
        {{"--flip-byte", "0x08001000"}, nullptr,
         [](const SimOptions& o) { return o.faults.flash.flip_byte_after_program == 0x08001000; }},
        {{"--flip-byte", "0x"}, "--flip-byte wants an address above 0 (decimal or 0x hex), not '0x'", nullptr},
        {{"--coproc-silent", "--coproc-garbage", "--coproc-install-fails"}, nullptr,
         [](const SimOptions& o) {
             // The three switches are given together to show that none of them excludes or clears
             // another.
             return o.faults.coprocessor.silent && o.faults.coprocessor.garbage && o.faults.coprocessor.install_fails;
         }},
        {{"--no-charger", "--pd-source", "5V3A,9V2A"}, nullptr,
         [](const SimOptions& o) { return !o.power.charger && o.power.pd_source == "5V3A,9V2A"; }},
        {{"--pd-source", "5V"}, "--pd-source: ", nullptr},
        {{"--cut-at-ns"}, "--cut-at-ns needs a value", nullptr},
        {{"--coproc-noisy"}, "unknown option '--coproc-noisy'", nullptr},
        {{"--coproc-pty", "/dev/pts/9"}, nullptr,
         [](const SimOptions& o) { return o.coproc_pty == "/dev/pts/9" && o.clock == SimKernelClockReal; }},
        {{"--coproc-pty", "/dev/pts/9", "--coproc-install-fails"}, "--coproc-pty puts a real peer in the co-processor's place",
         nullptr},
        {{"--coproc-dir", dir, "--coproc-pty", "/dev/pts/9"}, "--coproc-dir and the --coproc-... switches need the model",
         nullptr},
        {{"--display", "terminal"}, nullptr, [](const SimOptions& o) { return o.display == SimDisplayMode::Terminal; }},
        {{"--display", "none"}, nullptr, [](const SimOptions& o) { return o.display == SimDisplayMode::None; }},
        {{"--display", "png"}, "--display wants terminal or none, not 'png'", nullptr},
        {{"--snapshots", dir, "--snapshot-at-percent", "70", "--snapshot-at-percent", "0", "--snapshot-at-percent", "100"},
         nullptr, [](const SimOptions& o) { return o.snapshot_percents == std::vector<int>{0, 70, 100}; }},
        {{"--snapshots", dir, "--snapshot-at-percent", "101"}, "a whole percentage from 0 to 100, not '101'", nullptr},
        {{"--snapshots", dir, "--snapshot-at-percent", "-5"}, "a whole percentage from 0 to 100, not '-5'", nullptr},
        {{"--snapshots", dir, "--snapshot-at-percent", "99999999999999999999"}, "from 0 to 100", nullptr},
        {{"--snapshot-at-percent", "50"}, "--snapshot-at-percent needs --snapshots DIR", nullptr},
    };
    for(const Case& c : cases) {
        std::string line;
        for(const std::string& w : c.line) line += w + " ";
        // The trace puts the command line into each failure message, as the checks below do not
        // name the row they belong to.
        SCOPED_TRACE(line);
        const Parsed p = parse(c.line);
        if(c.error) {
            EXPECT_FALSE(p.ok);
            // A substring is enough, so a row can give just the part of the message that matters
            // to it.
            EXPECT_NE(p.error.find(c.error), std::string::npos) << p.error;
        } else {
            // ASSERT leaves the test here, so the predicate does not judge options from a line
            // that failed to parse; the rows after it are then not run.
            ASSERT_TRUE(p.ok) << p.error;
            EXPECT_TRUE(c.holds(p.options));
        }
    }
}

// The help text is searched for each option and each exit status, so renaming either without
// updating the help fails here. The trailing space in "--card " matters: without it,
// "--card-bad-after-writes" would satisfy the search even if the plain option were missing from
// the text.
TEST(YoraSimOptions, HelpNamesEveryOptionAndEveryStatus) {
    const std::string usage = sim_options_usage();
    for(const char* name :
        {"--real-time", "--time-limit-ms", "--debugger", "--backup-sram", "--card ", "--flash ", "--coproc-dir",
         "--battery-charge", "--pd-source", "--pd-attach-ms", "--no-charger", "--cut-at-flash-op",
         "--cut-after-card-writes", "--cut-at-ns", "--cut-seed", "--card-bad-after-writes", "--card-removed-at-ns",
         "--card-write-protected", "--flip-byte", "--coproc-silent", "--coproc-garbage", "--coproc-install-fails",
         "--coproc-pty", "--snapshots", "--snapshot-at-percent", "--display", "--stay-on-failure"}) {
        EXPECT_NE(usage.find(name), std::string::npos) << name;
    }
    for(const char* status : {"0 updated and restarted", "1 halted", "2 crashed", "3 quiet", "4 time limit",
                              "5 update failed", "6 restarted without a completed update", "7 power cut", "64 bad usage"}) {
        EXPECT_NE(usage.find(status), std::string::npos) << status;
    }
}

// Three watches stand for the worker's side: one with no report, one that reported the restart and
// one that reported a failure. Each is paired with ways the kernel can end, and both the outcome
// and the exit status must match.
TEST(YoraSimSummary, OutcomeFollowsTheWorkerFirstAndTheKernelSecond) {
    SimUpdateWatch none, completed, failed;
    sim_update_watch_report(&completed, "Restarting...", 12, 1000);
    sim_update_watch_report(&failed, "Manifest pointer error\n#[1-15]", 13, 1000);
    struct Case {
        const SimUpdateWatch* watch;
        SimKernelEnd end;
        const char* crash;
        bool power_cut;
        SimRunOutcome outcome;
        int status;
    };
    // The rows fix the order of precedence. A power cut wins over a completed update, and so does
    // a crash message. A reported failure wins over both a halt and the time limit, giving 5 where
    // the kernel's end alone would give 1 or 4. A restart counts as Updated only when the worker
    // reported completion; otherwise it is status 6. With no report, no crash message and no cut,
    // the kernel's end decides.
    const Case cases[] = {
        {&completed, SimKernelEndRestarted, nullptr, false, SimRunOutcome::Updated, 0},
        {&none, SimKernelEndRestarted, nullptr, false, SimRunOutcome::Restarted, 6},
        {&failed, SimKernelEndHalted, nullptr, false, SimRunOutcome::UpdateFailed, 5},
        // After a crash report the device restarts (no debugger) or halts.
        {&none, SimKernelEndRestarted, "NULL pointer dereference", false, SimRunOutcome::Crashed, 2},
        {&completed, SimKernelEndHalted, "yora_check failed", false, SimRunOutcome::Crashed, 2},
        {&none, SimKernelEndCrashed, nullptr, false, SimRunOutcome::Crashed, 2},
        {&completed, SimKernelEndHalted, nullptr, true, SimRunOutcome::PowerCut, 7},
        {&failed, SimKernelEndTimeLimit, nullptr, false, SimRunOutcome::UpdateFailed, 5},
        {&none, SimKernelEndTimeLimit, nullptr, false, SimRunOutcome::TimeLimit, 4},
        {&none, SimKernelEndQuiet, nullptr, false, SimRunOutcome::Quiet, 3},
        {&none, SimKernelEndHalted, nullptr, false, SimRunOutcome::Halted, 1},
    };
    // A fresh SimRunEnd for each row keeps a crash message or a power cut from carrying over into
    // the next one.
    for(const Case& c : cases) {
        SimRunEnd end;
        end.end = c.end;
        end.crash_message = c.crash;
        end.power_cut = c.power_cut;
        SCOPED_TRACE(sim_run_outcome_name(c.outcome));
        EXPECT_EQ(sim_run_outcome(*c.watch, end), c.outcome);
        EXPECT_EQ(sim_run_exit_status(sim_run_outcome(*c.watch, end)), c.status);
    }
}

// The reports carry device time in nanoseconds, and the summary must turn them into stage lengths
// in milliseconds. A stage runs from its first report to the first report of the next: the
// manifest takes 11.5 - 1.0 = 10.5 ms, the repeat at 2 ms not restarting it, and the DFU check
// takes 20.0 - 11.5 = 8.5 ms.
TEST(YoraSimSummary, StagesTheirDeviceTimesAndTheFailureScreensText) {
    SimUpdateWatch watch;
    sim_update_watch_report(&watch, "Reading manifest", 1, 1'000'000);
    sim_update_watch_report(&watch, "Reading manifest", 1, 2'000'000);  // a percentage in the same stage
    sim_update_watch_report(&watch, "Checking DFU", 2, 11'500'000);
    sim_update_watch_report(&watch, "Writing flash", 3, 20'000'000);
    // The failure report closes the flash stage: 1520.25 - 20.0 = 1500.25 ms. It gets no stage
    // line of its own, only the quoted text in the first line.
    sim_update_watch_report(&watch, "Flash write failed\n#[3-42]", 13, 1'520'250'000);
    sim_update_watch_report(&watch, "later", 13, 1'600'000'000);  // the first failure stays
    SimRunEnd end;
    end.end = SimKernelEndHalted;
    end.message = "update failed";
    // 3520250000 ns prints as 3520 ms in the first line and as 3.520 s further down. Divided by
    // the wall time of 0.5 s it gives 7.04, printed as 7.0.
    end.device_ns = 3'520'250'000;
    end.wall_s = 0.5;
    end.heap_stats = "heap total: 100, free: 50, watermark: 40";
    // The whole text is compared, so the order of the lines is fixed too. The line break inside
    // the failure message must come out as a backslash and an n, which keeps the outcome on a
    // single line for scripts that read line by line.
    EXPECT_EQ(sim_run_summary_text(watch, end),
              "yora-sim: stopped: update failed: \"Flash write failed\\n#[3-42]\" on the failure screen, the device "
              "still running (device time 3520 ms)\n"
              "yora-sim: stage read manifest: 10.500 ms from 1.000 ms\n"
              "yora-sim: stage validate DFU image: 8.500 ms from 11.500 ms\n"
              "yora-sim: stage flash write: 1500.250 ms from 20.000 ms\n"
              "yora-sim: device time 3.520 s, wall time 0.500 s, device/wall 7.0\n"
              "yora-sim: heap total: 100, free: 50, watermark: 40\n");
    // Still on the failure screen when the time limit came (--stay-on-failure).
    end.end = SimKernelEndTimeLimit;
    const std::string at_limit = sim_run_summary_text(watch, end);
    // Only the first line is compared, as only the way the run ended has changed. Cutting at the
    // first newline works because the one in the failure text is escaped.
    EXPECT_EQ(at_limit.substr(0, at_limit.find('\n')),
              "yora-sim: stopped: update failed: \"Flash write failed\\n#[3-42]\" on the failure screen, the device "
              "still running at the time limit (device time 3520 ms)");
}

// These runs go through the real executable, so the option, the fault it sets and the exit status
// are checked as one chain. The first two rows end a started run, at 40000000 ns = 40 ms and at
// the time limit; the last two are refused with 64.
TEST(YoraSimRun, FaultSwitchesEndTheRunWithTheirStatus) {
    struct Case {
        const char* args;
        int status;
        const char* says;
    } cases[] = {
        {"--cut-at-ns 40000000", 7, "yora-sim: stopped: power cut: at the time --cut-at-ns names (device time 40 ms)"},
        {"--coproc-silent --card-removed-at-ns 1000 --time-limit-ms 300", 4, "yora-sim: stopped: time limit"},
        {"--cut-at-flash-op x", 64, "--cut-at-flash-op wants a whole number above 0, not 'x'"},
        {"--coproc-pty /nonexistent/pty", 64, "yora-sim: --coproc-pty /nonexistent/pty: No such file or directory"},
    };
    for(const Case& c : cases) {
        // The order of the redirections matters: standard error is first pointed at the captured
        // output, then standard output is dropped. The messages must therefore arrive on standard
        // error; the other order would discard both.
        const OutsideCommandResult r = outside_command_run(std::string(YORA_SIM_PATH) + " " + c.args + " 2>&1 >/dev/null");
        EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.output;
        EXPECT_NE(r.output.find(c.says), std::string::npos) << c.args << "\n" << r.output;
        // A refused command line has no run to sum up, so the speed ratio is expected only for the
        // other statuses.
        if(c.status != 64) EXPECT_NE(r.output.find("device/wall"), std::string::npos) << r.output;
    }
}

namespace {

// The name joins the purpose and the process id, and anything left under that name is deleted
// first, so old files cannot pass for new results. The caller removes the folder when done.
std::string temp_folder(const char* what) {
    const std::string dir = ::testing::TempDir() + "/yora-sim-" + what + "-" + std::to_string(getpid());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

}  // namespace

// Python's own PNG reading (signature, chunk CRCs, IHDR, the inflated rows)
// judges every snapshot; their names say the scene and the display. A staged
// update's first report comes before the boot screen has settled, so the
// first snapshots are the install screen's.
TEST(YoraSimDisplays, SnapshotsAreWholePngsOfBothDisplaysNamedByScene) {
    const StagedCard card("snapshots");
    ASSERT_TRUE(card.ok()) << card.error();
    const std::string dir = temp_folder("snapshots");
    // The limit of one second of device time ends the run in mid-install, hence status 4 below
    // rather than the 0 of a finished update.
    const OutsideCommandResult r = outside_command_run(std::string(YORA_SIM_PATH) + card.option() +
                                                       " --no-charger --display none --snapshots " + dir +
                                                       " --time-limit-ms 1000 2>&1 >/dev/null");
    EXPECT_EQ(r.status, 4) << r.output;
    // Each chunk is a 4-byte length, a 4-byte kind, the body and a 4-byte CRC over kind and body,
    // so the walk advances by 12 + n. Every inflated row has one filter byte before its pixels:
    // the front display gives 16 * (1 + 72 * 3) = 3472 bytes. A colour type other than 0 or 2
    // raises a KeyError, and a failed check stops the script before that file's line is printed,
    // so the comparison of the output fails.
    const char* const check = R"(
import sys, struct, zlib
for path in sys.argv[1:]:
    data = open(path, 'rb').read()
    assert data[:8] == b'\x89PNG\r\n\x1a\n', path
    at, chunks, idat = 8, [], b''
    while at < len(data):
        n, kind = struct.unpack('>I4s', data[at:at + 8])
        body = data[at + 8:at + 8 + n]
        assert struct.unpack('>I', data[at + 8 + n:at + 12 + n])[0] == zlib.crc32(kind + body), path
        chunks.append(kind)
        if kind == b'IHDR': w, h, depth, colour = struct.unpack('>IIBB', body[:10])
        if kind == b'IDAT': idat += body
        at += 12 + n
    channels = {0: 1, 2: 3}[colour]
    assert depth == 8, path
    assert len(zlib.decompress(idat)) == h * (1 + w * channels), path
    print(path.rsplit('/', 1)[1], w, h, channels)
)";
    // The script prints one line per file in argument order, so this list and the expected text
    // must keep the same order.
    std::string files;
    // The boot's pair too, though the first report comes before its frames
    // have settled.
    for(const char* f : {"01-boot-front.png", "01-boot-back.png", "02-install-front.png", "02-install-back.png",
                         "last-front.png", "last-back.png"}) {
        files += " " + dir + "/" + f;
    }
    // The quoted PY marker stops the shell from expanding anything in the script, so its quotes
    // and backslashes reach Python unchanged. Passing the script with -c leaves the file names as
    // sys.argv[1:].
    const std::string out = outside_command_stdout("python3 -c \"$(cat <<'PY'\n" + std::string(check) + "\nPY\n)\"" + files);
    EXPECT_EQ(out, "01-boot-front.png 72 16 3\n01-boot-back.png 160 80 3\n02-install-front.png 72 16 3\n"
                   "02-install-back.png 160 80 3\nlast-front.png 72 16 3\nlast-back.png 160 80 3\n");
    // The parent folder exists but "none" inside it does not, so this shows that a missing
    // snapshot folder is refused and not created.
    const OutsideCommandResult refused =
        outside_command_run(std::string(YORA_SIM_PATH) + " --snapshots " + dir + "/none 2>&1");
    EXPECT_EQ(refused.status, 64);
    EXPECT_NE(refused.output.find("--snapshots " + dir + "/none: not a folder"), std::string::npos) << refused.output;
    std::filesystem::remove_all(dir);
}

// In a terminal both displays stay drawn at the top (8 and 40 half-block
// rows under their titles) while the console scrolls beneath, and the
// summary follows once the run has ended (mid-install of a staged update;
// the terminal is tall enough for the whole log of that boot).
TEST(YoraSimDisplays, TerminalViewKeepsBothDisplaysAboveTheConsole) {
    // Without tmux there is no terminal to draw in, so the test is skipped rather than failed.
    if(std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed (scripts/setup installs it)";
    const StagedCard card("terminal_view");
    ASSERT_TRUE(card.ok()) << card.error();
    // A terminal narrower than the back display, or too short for the view
    // and a few console lines, gets both displays shrunk instead of wrapped.
    struct Size {
        int columns, rows;
        size_t back_title_line, back_width;  // the front display is 72 / (160 / back_width) cells wide
    };
    for(const Size& size : {Size{200, 140, 9, 160}, Size{100, 40, 5, 80}, Size{80, 24, 3, 40}}) {
        SCOPED_TRACE(std::to_string(size.columns) + "x" + std::to_string(size.rows));
        const std::string session = "yora-sim-view-" + std::to_string(getpid());
        // The -L name gives the test a tmux server of its own, apart from the user's sessions. The
        // sleep after the run keeps the pane open, as tmux would otherwise close it with the
        // command and take the final screen along. YORA_SIM_PATH is joined to the quote before it
        // as a string literal, so it must stay a literal macro.
        outside_command_ok("tmux -L yora-test new-session -d -s " + session + " -x " + std::to_string(size.columns) +
                           " -y " + std::to_string(size.rows) + " \"" YORA_SIM_PATH + card.option() +
                           " --no-charger --time-limit-ms 1500; sleep 120\"");
        std::string screen;
        // A loaded host can take far longer than the run's device time; the
        // window stays up until the test has read it.
        for(int i = 0; i < 600 && screen.find("yora-sim: heap total") == std::string::npos; i++) {
            outside_command_ok("sleep 0.2");
            screen = outside_command_stdout("tmux -L yora-test capture-pane -p -t " + session);
        }
        // The session is ended before any check on the screen, so a failing ASSERT does not leave
        // it running.
        outside_command_run("tmux -L yora-test kill-session -t " + session);
        std::vector<std::string> lines;
        // The captured text is split at newlines so that a screen row can be looked up by its
        // index; text after the last newline is dropped.
        for(size_t start = 0, end; (end = screen.find('\n', start)) != std::string::npos; start = end + 1) {
            lines.push_back(screen.substr(start, end - start));
        }
        // view is the first line below both pictures. At 100 columns the scale is 160 / 80 = 2, so
        // it is 5 + 1 + 40 / 2 = 26; at full size it is 50, and at 80 columns 14.
        const size_t scale = 160 / size.back_width, view = size.back_title_line + 1 + 40 / scale;
        // This guards the indexing below, which reaches up to lines[view]; a short capture ends
        // the test with the screen printed.
        ASSERT_GT(lines.size(), view + 2) << screen;
        // rfind with position 0 matches only at the start of the line, so a title that has been
        // pushed sideways fails.
        EXPECT_EQ(lines[0].rfind("front display", 0), 0u) << screen;
        EXPECT_EQ(lines[size.back_title_line].rfind("back display", 0), 0u) << screen;
        // Every picture row whole on its line: as many cells as the display
        // has columns at that scale.
        const std::string cell = "\u2580";
        for(size_t i = 1; i < view; i++) {
            if(i == size.back_title_line) continue;
            size_t cells = 0;
            for(size_t at = 0; (at = lines[i].find(cell, at)) != std::string::npos; at += cell.size()) cells++;
            // Lines above the back title belong to the front display and must hold 72, 36 or 18
            // cells by scale; those below it hold the back display's full width. A wrapped or cut
            // row gives a different count.
            EXPECT_EQ(cells, i < size.back_title_line ? 72 / scale : size.back_width) << "line " << i << "\n" << screen;
        }
        // The line right after the pictures must hold no picture cell, which shows that the view
        // ends where expected and that the scrolling console has not carried a row down.
        EXPECT_EQ(lines[view].find(cell), std::string::npos) << screen;
        EXPECT_NE(screen.find("yora-sim: heap total"), std::string::npos) << screen;
        // Only the 140-row terminal qualifies; on the shorter ones the early log lines may have
        // scrolled away by the time the summary appears.
        if(size.rows > 100) {  // room for the whole log and summary
            EXPECT_NE(screen.find("Startup complete"), std::string::npos) << screen;
            EXPECT_NE(screen.find("yora-sim: stopped: time limit"), std::string::npos) << screen;
        }
    }
}
