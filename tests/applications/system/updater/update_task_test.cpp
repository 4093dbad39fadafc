// The update worker on a host directory served as /ext, with the flash model
// behind the internal flash and a co-processor slot that always succeeds:
// the preparation and its failure texts, the stage groups of every session x
// manifest combination, the weighted progress and a whole run's reports.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "chip_flash_host.h"
#include "device_run.h"
#include "dfuse_fixture.h"
#include "flash_model.h"
#include "host_dir_storage.h"
#include "otp_fixture.h"
#include "record.h"
#include "update_task.h"
#include "update_task_i.h"
#include "update_task_resources.h"
#include "yora_core.h"
#include "yora_hal_version.h"

// Counts the co-processor restarts asked for by the worker. It is global and outlives a run, so a
// test that checks it sets it to 0 first.
extern int g_worker_917_restarts;

namespace fs = std::filesystem;

namespace {

// Start of the internal flash in the address map; the firmware elements below are placed as kBase
// plus a number of pages.
constexpr uint32_t kBase = 0x08000000;
constexpr uint32_t kPage = 8192;

uint32_t crc32_of(const std::vector<uint8_t>& bytes) { return uint32_t(crc32(0, bytes.data(), uInt(bytes.size()))); }

// A copy of one progress callback together with the worker's counters at that moment. The state is
// overwritten by the next report, so the values must be taken while the callback runs.
struct Report {
    std::string status;
    UpdateExecutorTaskStage stage;
    uint8_t stage_progress;
    uint8_t overall;
    uint32_t completed_points;
    uint32_t total_points;
};

// Collects the reports of one task. The task pointer has to be set before the first report,
// because observe reads the state through it.
struct Observer {
    UpdateExecutorTask* task = nullptr;
    std::vector<Report> reports;
};

// Takes the stage percentage and the points from the task's state, since the callback itself
// passes only the overall percentage. The status text is copied into a string and so doesn't
// depend on the worker's buffer.
void observe(const char* status, UpdateExecutorTaskStage stage, uint8_t overall, void* context) {
    auto* o = static_cast<Observer*>(context);
    const UpdateExecutorTaskState* s = update_executor_task_get_state(o->task);
    o->reports.push_back({status, stage, s->stage_progress, overall, s->completed_stages_points,
                          s->total_progress_points});
}

// Body of the Init thread that run_worker starts. It has no return statement, so it relies on
// yora_thread_scrub never coming back.
int32_t reclaimer(void*) {
    yora_thread_set_current_priority(YoraThreadPriorityHighest);
    yora_thread_scrub();
}

// The component paths a manifest may name, relative to its folder.
struct Components {
    // Used in two roles by stage_update: which paths the manifest names, and which of the named
    // files are left out of the folder.
    bool dfu = false, fw917 = false, radio917 = false, resources = false;
};

// Gives each test its own temporary folder as /ext and its own flash model. Both belong to the
// host side and outlive a simulated boot, so a test can prepare them before a run and inspect them
// after it.
class UpdateTask : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/update_task_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        storage_ = host_dir_storage_alloc({dir_});
        flash_ = flash_model_alloc(FlashModelConfig{});
        chip_flash_host_attach(flash_);
    }
    void TearDown() override {
        // Detached before it is freed, so that the flash port never points at a released model.
        chip_flash_host_attach(nullptr);
        flash_model_free(flash_);
        host_dir_storage_free(storage_);
        fs::remove_all(dir_);
    }

    // Boots the simulated device once and runs the body on it, with the storage record and the
    // version data ready. The caller says how the boot should end: halted when the body finishes,
    // or restarted when the worker resets the device.
    DeviceRun run(const std::function<void()>& body, SimKernelEnd expect = SimKernelEndHalted) {
        DeviceRunOptions options;
        options.log_level = YoraLogLevelDebug;
        options.expect = expect;
        return device_run(
            [&] {
                if(!yora_record_exists(RECORD_STORAGE)) yora_record_create(RECORD_STORAGE, storage_);
                // Comes after the test's own preparation on every boot, which is why an OTP record
                // written beforehand decides the hardware the body sees.
                yora_hal_version_init();
                body();
            },
            options);
    }

    // A whole worker run as the executor starts it; ends restarted on success.
    DeviceRun run_worker(Observer* observer, SimKernelEnd expect = SimKernelEndHalted) {
        // The callback and the observer's task pointer are set before the start, so that no report
        // is lost and none finds a null task.
        DeviceRun r = run([&] {
            yora_thread_start(yora_thread_alloc_ex("Init", 4096, reclaimer, nullptr));
            UpdateExecutorTask* task = update_executor_task_alloc();
            observer->task = task;
            update_executor_task_set_progress_callback(task, observe, observer);
            update_executor_task_start(task);
            // Until the last report (Completed or an error): a start does not
            // run the thread at once, so "not running" proves nothing.
            while(update_executor_task_get_state(task)->stage < UpdateExecutorTaskStageCompleted) yora_delay_ms(10);
            // One second is the grace time: a successful worker ends the boot within it and the
            // free below is never reached, while a failed one leaves the device up and the task is
            // released normally.
            yora_delay_ms(1000);  // a successful worker restarts the device meanwhile
            update_executor_task_free(task);
        }, expect);
        // A restart leaves the worker's handles as they were, as on the card.
        host_dir_storage_power_off(storage_);
        return r;
    }

    // Writes a file by its path relative to /ext and creates the folders in between, so a test can
    // name nested files without preparing them.
    void put(const std::string& name, const std::vector<uint8_t>& bytes) {
        fs::create_directories(fs::path(dir_ + "/" + name).parent_path());
        write_host_file(dir_ + "/" + name, bytes);
    }
    void put(const std::string& name, const std::string& text) {
        put(name, std::vector<uint8_t>(text.begin(), text.end()));
    }
    bool exists(const std::string& name) const { return fs::exists(dir_ + "/" + name); }

    // Pointer file, manifest and stage file of a valid update in /ext/update;
    // the component paths named exist unless `missing` says otherwise.
    void stage_update(const Components& named, const Components& missing = {}, uint8_t target = 21) {
        // The stage file's content is arbitrary, but its CRC-32 is computed from the same bytes
        // and written into the manifest, so the two always agree.
        const std::vector<uint8_t> stage(3000, 0x5A);
        put("update/stage.bin", stage);
        std::string json = "{\"version\": 1, \"target\": " + std::to_string(target) +
                           ", \"updater_stage\": \"stage.bin\", \"updater_stage_crc32\": " +
                           std::to_string(crc32_of(stage));
        // Adds one component to the manifest. With `on` false nothing is written; with `gone` true
        // the key is written but no file is created. A file that already exists is kept, otherwise
        // a one-byte placeholder is put there, enough for tests that only check presence.
        auto add = [&](bool on, bool gone, const char* key, const char* file) {
            if(!on) return;
            json += std::string(", \"") + key + "\": \"" + file + "\"";
            if(!gone && !exists(std::string("update/") + file)) put(std::string("update/") + file, std::string("x"));
        };
        add(named.dfu, missing.dfu, "updater_dfu", "fw.dfu");
        add(named.fw917, missing.fw917, "updater_sil_fw", "m4.rps");
        add(named.radio917, missing.radio917, "updater_sil_radio_fw", "nwp.rps");
        add(named.resources, missing.resources, "updater_resources", "res.tar");
        // The closing brace is added only here, after every optional key.
        put("update/update.json", json + "}");
        // The pointer holds the path as the device sees it, under /ext, and not the host folder.
        put(".sys_update.txt", std::string("/ext/update/update.json"));
    }

    std::string dir_;
    Storage* storage_ = nullptr;
    FlashModel* flash_ = nullptr;
};

// Pins the sum of the weights outside the Misc group, 410, which is the total that the full-run
// test and the group combinations count on. It also pins the error texts at the edges of their
// percentage ranges.
TEST(UpdateTaskProgress, TheWeightsAndTheErrorTableAsGiven) {
    uint32_t total = 0;
    for(const UpdateTaskStageProgress& row : update_task_stage_progress) {
        if(row.group != UpdateExecutorTaskStageGroupMisc) total += row.weight;
    }
    EXPECT_EQ(total, 410u);
    struct Case {
        UpdateExecutorTaskStage stage;
        uint8_t percent;
        const char* text;
    };
    // An error text is chosen by the stage and the percentage reached in it. Neighbouring values
    // such as 9 and 10, or 97 and 98, lie on both sides of a boundary, and a value no range covers
    // gives "Unknown error".
    const Case cases[] = {
        {UpdateExecutorTaskStageReadManifest, 9, "HW version mismatch"},
        {UpdateExecutorTaskStageReadManifest, 10, "Manifest pointer error"},
        {UpdateExecutorTaskStageReadManifest, 50, "Unknown error"},  // the gap between 44 and 55
        {UpdateExecutorTaskStageReadManifest, 100, "No Resources file"},
        {UpdateExecutorTaskStageValidateDFUImage, 0, "Failed to open DFU file"},
        {UpdateExecutorTaskStageValidateDFUImage, 97, "DFU file read error"},
        {UpdateExecutorTaskStageValidateDFUImage, 98, "DFU file CRC mismatch"},
        {UpdateExecutorTaskStageResourcesFileUnpack, 100, "SD unpack error"},
        {UpdateExecutorTaskStageResourcesFileUnpack, 101, "Unknown error"},
        {UpdateExecutorTaskStageCompleted, 0, "Unknown error"},
    };
    for(const Case& c : cases) EXPECT_STREQ(update_task_get_error_message(c.stage, c.percent), c.text);
}

// The percentage must be computed in more than 32 bits: 100 x position passes INT32_MAX,
// 2,147,483,647, once the position is above 21,474,836.
TEST(UpdateTaskProgress, UnpackPercentageStaysBelow100ForArchivesPast21MB) {
    struct Case {
        int32_t position, size;
        uint8_t percent;
    };
    // A finished archive still reads 99, and half of one reads 49 for the small and the large size
    // alike, so the result depends on the ratio and not on the magnitude.
    const Case cases[] = {
        {0, 1000, 0},
        {500, 1000, 49},
        {1000, 1000, 99},
        {30'000'000, 30'000'000, 99},          // 100 x position no longer fits 32 bits
        {15'000'000, 30'000'000, 49},
        {INT32_MAX, INT32_MAX, 99},
    };
    for(const Case& c : cases) {
        EXPECT_EQ(update_task_unpack_percent(c.position, c.size), c.percent) << c.position << "/" << c.size;
    }
}

// The worker's arithmetic on a task that is never started.
TEST_F(UpdateTask, OverallPercentageFollowsTheWeightsAndTheFirstErrorStays) {
    Observer o;
    // Runs in a boot but without starting the worker, so the test sets the state by hand and each
    // call to set_progress has one predictable effect.
    const DeviceRun r = run([&] {
        UpdateExecutorTask* task = update_executor_task_alloc();
        o.task = task;
        update_executor_task_set_progress_callback(task, observe, &o);
        UpdateExecutorTaskState& s = task->state;

        // Firmware only, where the total is 28 points. Entering the flash write means that the 13
        // points of the validation before it are complete.
        s.groups = UpdateExecutorTaskStageGroup(UpdateExecutorTaskStageGroupPrepare | UpdateExecutorTaskStageGroupFirmware);
        s.total_progress_points = 28;
        update_executor_task_set_progress(task, UpdateExecutorTaskStageFlashWrite, 50);
        EXPECT_EQ(o.reports.back().overall, 60);  // (13 + 50 x 8 / 100) x 100 / 28
        // A Progress report keeps the current stage and changes only its percentage. 250 percent
        // of 8 points is 20, and (13 + 20) x 100 / 28 would be 117 without the cap.
        update_executor_task_set_progress(task, UpdateExecutorTaskStageProgress, 250);
        EXPECT_EQ(o.reports.back().overall, 100);  // capped

        // Now with all component groups, where the total is the full 410.
        s.groups = UpdateExecutorTaskStageGroup(0x3E);
        s.total_progress_points = 410;
        update_executor_task_set_progress(task, UpdateExecutorTaskStage917RadioWrite, 0);
        // The 28 firmware points are complete and the new stage has none yet: 28 x 100 / 410 is
        // 6.8, cut to 6.
        EXPECT_EQ(o.reports.back().overall, 6);
        EXPECT_EQ(o.reports.back().status, "Writing 917 Radio FW");
        update_executor_task_set_progress(task, UpdateExecutorTaskStageProgress, 40);
        const uint8_t before = o.reports.back().overall;

        // The percentage passed with an error is ignored. The text and the code come from the
        // stage being run and the progress it had reached, here stage 5 at 40 percent, and the bar
        // stays where it was.
        update_executor_task_set_progress(task, UpdateExecutorTaskStageError, 0);
        EXPECT_EQ(o.reports.back().status, "NWP write error\n#[5-40]");
        EXPECT_EQ(o.reports.back().stage_progress, 40);
        EXPECT_EQ(o.reports.back().overall, before);
        // Once the task is in the error state, further errors and the out-of-range MAX stage
        // produce no report at all, so the first failure's text is the one that remains.
        const size_t count = o.reports.size();
        update_executor_task_set_progress(task, UpdateExecutorTaskStageError, 0);
        update_executor_task_set_progress(task, UpdateExecutorTaskStageMAX, 0);
        EXPECT_EQ(o.reports.size(), count);
        EXPECT_EQ(update_executor_task_get_state(task)->stage, UpdateExecutorTaskStageError);

        // The stage is put back by hand, because the error state would swallow the reports that
        // follow.
        s.stage = UpdateExecutorTaskStageReadManifest;
        s.groups = UpdateExecutorTaskStageGroupPrepare;
        // With no points to divide by, the overall percentage reads 1 whatever the stage says,
        // even for Completed at 100.
        s.total_progress_points = 0;
        update_executor_task_set_progress(task, UpdateExecutorTaskStageProgress, 45);
        EXPECT_EQ(o.reports.back().overall, 1);
        update_executor_task_set_progress(task, UpdateExecutorTaskStageCompleted, 100);
        EXPECT_EQ(o.reports.back().overall, 1);
        EXPECT_EQ(o.reports.back().status, "Restarting...");
        update_executor_task_free(task);
    });
    EXPECT_EQ(r.end, SimKernelEndHalted) << r.message << r.crash();
}

// Drives the worker into each way the preparation can fail. The number pair at the end of a status
// is the stage and the percentage at which it stopped, so "#[1-25]" also pins how far the
// preparation had come.
TEST_F(UpdateTask, EachPreparationFailureEndsWithItsLogLineAndItsText) {
    struct Case {
        const char* what;
        // Runs on the host before the boot, on an empty folder and an erased OTP area, and builds
        // the one fault of the case.
        std::function<void()> setup;
        const char* log;  // null: the step logs nothing of its own
        const char* status;
        bool session_read = true;  // the failure comes after the session file was read (and so created)
    };
    const Components all = {true, true, true, true};
    const Case cases[] = {
        {"device for other hardware", [&] {
             stage_update(all);
             const Otp1Data record = otp1_record(22);
             otp_write_record(flash_, YoraHalOtpBlockOtp1, &record, sizeof record);  // read at the next boot
         }, nullptr,
         "HW version mismatch\n#[1-5]", false},
        {"no pointer file", [&] { stage_update(all); fs::remove(dir_ + "/.sys_update.txt"); },
         "E [Updater] Ptr open failed: /ext/.sys_update.txt", "Manifest pointer error\n#[1-15]", false},
        {"pointer to nothing", [&] { stage_update(all); put(".sys_update.txt", std::string("/ext/nope.json")); },
         "E [Updater] Failed to open manifest '/ext/nope.json'", "Manifest load error\n#[1-25]"},
        {"manifest for other hardware", [&] { stage_update(all, {}, 22); },
         "E [Updater] Target mismatch: manifest for '22', device is '21'", "Manifest load error\n#[1-25]"},
        {"no DFU file", [&] { stage_update(all, {true, false, false, false}); },
         nullptr, "No DFU file\n#[1-55]"},
        {"no co-processor firmware", [&] { stage_update(all, {false, true, false, false}); }, nullptr,
         "No 917 FW file\n#[1-65]"},
        {"no radio stack", [&] { stage_update(all, {false, false, true, false}); }, nullptr,
         "No NWP FW file\n#[1-75]"},
        {"no resources archive", [&] { stage_update(all, {false, false, false, true}); }, nullptr,
         "No Resources file\n#[1-90]"},
    };
    for(const Case& c : cases) {
        // Every case starts from an empty card, so a pointer, manifest or session file of the case
        // before can't change where this one stops.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        // The first case writes a record for other hardware; left in place it would make every
        // later case fail on the hardware version. The erase must precede setup, which may write a
        // new record.
        otp_erase(flash_);
        c.setup();
        Observer o;
        g_worker_917_restarts = 0;
        const DeviceRun r = run_worker(&o);
        EXPECT_EQ(r.end, SimKernelEndHalted) << c.what << ": " << r.message << r.crash();
        ASSERT_FALSE(o.reports.empty()) << c.what;
        EXPECT_EQ(o.reports.back().stage, UpdateExecutorTaskStageError) << c.what;
        EXPECT_EQ(o.reports.back().status, c.status) << c.what;
        // The log is looked at only for cases that name a line; the others are recognised by their
        // status alone.
        if(c.log) EXPECT_TRUE(device_log_has(device_log_lines(r.log), c.log)) << c.what << "\n" << r.log;
        EXPECT_EQ(g_worker_917_restarts, 1) << c.what;  // the co-processor is restarted on failure too
        EXPECT_EQ(exists(".update_session.json"), c.session_read) << c.what;
    }
}

// Tries all 16 sessions against all 16 manifests. A group must be selected exactly when the
// session asks for it and the manifest names its file, and the points must be the sum over the
// selected groups.
TEST_F(UpdateTask, StageGroupsForEverySessionAndManifestCombination) {
    // Bit i of `session` selects the i-th session key; bit i of `named` the
    // i-th manifest path, in the order firmware, 917, 917 radio, resources.
    constexpr const char* kKeys[] = {"do_update_u5_firmware", "do_update_917_firmware", "do_update_917_radio_stack",
                                     "do_update_resources"};
    constexpr unsigned kGroups[] = {UpdateExecutorTaskStageGroupFirmware, UpdateExecutorTaskStageGroup917,
                                    UpdateExecutorTaskStageGroup917Radio, UpdateExecutorTaskStageGroupResources};
    // Weights of the four groups in the same order as the keys: 28 + 73 + 201 + 108 = 410. The
    // Prepare group is always selected and adds nothing.
    constexpr uint32_t kPoints[] = {28, 73, 201, 108};
    // Counts the finished combinations. An ASSERT inside the lambda leaves only the lambda, so the
    // count at the end shows that no combination was skipped.
    int checked = 0;
    for(unsigned named = 0; named < 16; ++named) {
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        stage_update({bool(named & 1), bool(named & 2), bool(named & 4), bool(named & 8)});
        const DeviceRun r = run([&] {
            // One task parses all 16 sessions in turn. As groups and points are compared exactly,
            // a value carried over from the previous parse would show.
            UpdateExecutorTask* task = update_executor_task_alloc();
            for(unsigned session = 0; session < 16; ++session) {
                std::string json = "{";
                for(int i = 0; i < 4; ++i) {
                    json += std::string(i ? ", " : "") + "\"" + kKeys[i] + "\": " + ((session >> i) & 1 ? "true" : "false");
                }
                // Written again before each parse, replacing the session of the previous round.
                put(".update_session.json", json + "}");
                ASSERT_TRUE(update_executor_task_parse_manifest(task)) << named << "/" << session;
                unsigned groups = UpdateExecutorTaskStageGroupPrepare;
                uint32_t points = 0;
                for(int i = 0; i < 4; ++i) {
                    // Both bits must be set. For session 3 and manifest 6 only i = 1 passes, so
                    // the expected result is the 917 group with 73 points.
                    if((session >> i) & (named >> i) & 1) {
                        groups |= kGroups[i];
                        points += kPoints[i];
                    }
                }
                EXPECT_EQ(task->state.groups, groups) << "manifest " << named << ", session " << session;
                EXPECT_EQ(task->state.total_progress_points, points) << named << "/" << session;
                ++checked;
            }
            update_executor_task_free(task);
        });
        ASSERT_EQ(r.end, SimKernelEndHalted) << r.message << r.crash();
    }
    EXPECT_EQ(checked, 256);
}

// The manifest names two components, but the session selects none, so there is nothing to install.
// The run must still finish normally: report Completed, restart the device and remove the session
// file.
TEST_F(UpdateTask, NothingSelectedGoesStraightToCompletedAtOnePercentAndRestarts) {
    stage_update({true, false, false, true});
    put(".update_session.json", std::string(R"({"do_update_u5_firmware": false, "do_update_917_firmware": false,
        "do_update_917_radio_stack": false, "do_update_resources": false})"));
    Observer o;
    const DeviceRun r = run_worker(&o, SimKernelEndRestarted);
    EXPECT_EQ(r.end, SimKernelEndRestarted) << r.message << r.crash();
    ASSERT_FALSE(o.reports.empty());
    for(const Report& rep : o.reports) EXPECT_EQ(rep.overall, 1) << rep.status;  // the total stays 0
    EXPECT_EQ(o.reports.back().stage, UpdateExecutorTaskStageCompleted);
    EXPECT_FALSE(exists(".update_session.json"));
}

// A complete update with real firmware and resources files, checked three ways: each overall
// percentage against the weights, the order of the stages, and the final contents of the flash and
// the card.
TEST_F(UpdateTask, AFullRunReportsMonotonicProgressMatchingTheWeightsAndEndsAt100) {
    const std::string missing = dfuse_tools_missing();
    if(!missing.empty()) GTEST_SKIP() << "needs " << missing << " (scripts/setup installs it)";
    if(std::system("command -v tar >/dev/null") != 0) GTEST_SKIP() << "needs GNU tar (scripts/setup installs it)";
    // Creates one-byte placeholders for all four components; the firmware and the archive are then
    // overwritten with real ones, while the two co-processor images stay as they are.
    stage_update({true, true, true, true});
    // Two elements: the stage percentage must rise over the whole file, not restart per element.
    put("update/fw.dfu", dfuse_fixture_build(dir_, {{kBase + 4 * kPage, dfuse_pattern(3 * kPage + 100, 1)},
                                                    {kBase + 20 * kPage, dfuse_pattern(2 * kPage, 2)}}));
    fs::create_directories(dir_ + "/src/apps_assets/fonts");
    // Five files of 20,000 bytes give the unpacking enough data to pass through several
    // percentages.
    for(int i = 0; i < 5; ++i) put("src/apps_assets/fonts/f" + std::to_string(i) + ".font", dfuse_pattern(20000, uint8_t(i)));
    // With -C the archive's paths begin at apps_assets, which is where the files are looked for
    // below, directly under /ext.
    ASSERT_EQ(std::system(("tar -C " + dir_ + "/src -cf " + dir_ + "/update/res.tar apps_assets").c_str()), 0);
    // The source folder lies inside the one served as /ext, so it is removed once it has been
    // packed.
    fs::remove_all(dir_ + "/src");

    Observer o;
    g_worker_917_restarts = 0;
    const DeviceRun r = run_worker(&o, SimKernelEndRestarted);
    EXPECT_EQ(r.end, SimKernelEndRestarted) << r.message << r.crash() << r.log;
    ASSERT_FALSE(o.reports.empty());
    uint8_t last = 0;
    int last_stage = 0;
    for(const Report& rep : o.reports) {
        // Until the groups are known the total is 0 and the overall reads 1.
        if(rep.total_points == 0) {
            EXPECT_EQ(rep.overall, 1);
            EXPECT_EQ(rep.stage, UpdateExecutorTaskStageReadManifest);
            continue;
        }
        // Neither the overall percentage nor the stage number may go back from one report to the
        // next; equal values are allowed, as many reports fall on the same percent.
        EXPECT_GE(rep.overall, last) << rep.status;
        EXPECT_GE(int(rep.stage), last_stage) << rep.status;
        last = rep.overall;
        last_stage = rep.stage;
        EXPECT_EQ(rep.total_points, 410u);
        // Only the stages from the DFU validation to the unpacking are recomputed.
        if(rep.stage >= UpdateExecutorTaskStageValidateDFUImage && rep.stage <= UpdateExecutorTaskStageResourcesFileUnpack) {
            // Repeats the worker's integer arithmetic, including where it cuts: flash write at 50
            // percent gives 50 x 8 / 100 = 4 points, with 13 complete that is 17 x 100 / 410 = 4
            // percent.
            const uint32_t expected =
                std::min<uint32_t>(100, (rep.completed_points + rep.stage_progress * update_task_stage_progress[rep.stage].weight / 100) * 100 / 410);
            EXPECT_EQ(rep.overall, expected) << rep.status << " " << int(rep.stage_progress);
        }
    }
    EXPECT_EQ(o.reports.back().stage, UpdateExecutorTaskStageCompleted);
    EXPECT_EQ(o.reports.back().overall, 100);
    // Every stage of the run was entered, in order.
    std::vector<int> entered;
    for(const Report& rep : o.reports) {
        // Reduces the reports to one entry per stage change and leaves out the manifest stage, so
        // a repeated stage appears once, but a return to an earlier stage would appear again.
        if(rep.stage != UpdateExecutorTaskStageReadManifest && (entered.empty() || entered.back() != rep.stage)) entered.push_back(rep.stage);
    }
    // The stage numbers of a successful run. Number 10 is not among them, although the order is
    // otherwise without gaps.
    EXPECT_EQ(entered, (std::vector<int>{2, 3, 4, 5, 6, 7, 8, 9, 11, 12}));
    EXPECT_EQ(g_worker_917_restarts, 1);
    EXPECT_FALSE(exists(".update_session.json"));
    EXPECT_TRUE(exists("apps_assets/fonts/f4.font"));
    const std::vector<uint8_t> fw = dfuse_pattern(3 * kPage + 100, 1);
    // The first element's contents at its own address, including the last 100 bytes that fill only
    // part of a page.
    EXPECT_EQ(0, std::memcmp(flash_model_memory(flash_, kBase + 4 * kPage, fw.size()), fw.data(), fw.size()));
    const std::vector<uint8_t> fw2 = dfuse_pattern(2 * kPage, 2);
    EXPECT_EQ(0, std::memcmp(flash_model_memory(flash_, kBase + 20 * kPage, fw2.size()), fw2.data(), fw2.size()));
}

// The cleanup deletes what the old Manifest on the card lists. Entries that climb out with ".."
// must be left alone, while an ordinary entry is deleted.
TEST_F(UpdateTask, CleanupNeverRemovesAnythingOutsideExt) {
    if(std::system("command -v tar >/dev/null") != 0) GTEST_SKIP() << "needs GNU tar (scripts/setup installs it)";
    stage_update({false, false, false, true});
    put("src/apps_assets/new.bin", std::string("new"));
    ASSERT_EQ(std::system(("tar -C " + dir_ + "/src -cf " + dir_ + "/update/res.tar apps_assets").c_str()), 0);
    fs::remove_all(dir_ + "/src");
    // A sibling of the folder served as /ext, reachable only by climbing out.
    const std::string outside = fs::path(dir_).filename().string() + "_outside";
    const std::string outside_path = dir_ + "_outside";
    fs::create_directories(outside_path);
    std::ofstream(outside_path + "/keep.txt") << "not a resource";
    // The control of this test: it must be gone afterwards. Otherwise the outside file could have
    // survived merely because no cleanup took place.
    put("mine.txt", std::string("listed, inside"));
    const std::string digest = "0123456789abcdef0123456789abcdef";
    // Three ways out: a folder entry and a file entry that begin with "..", and a path that first
    // enters "a" and then climbs two levels, which a check of the first characters alone would
    // miss.
    put("Manifest", "V:1\nD:../" + outside + "\nF:" + digest + ":14:../" + outside + "/keep.txt\nF:" + digest +
                        ":1:mine.txt\nF:" + digest + ":1:a/../../" + outside + "/keep.txt\n");
    Observer o;
    const DeviceRun r = run_worker(&o, SimKernelEndRestarted);
    EXPECT_EQ(r.end, SimKernelEndRestarted);
    EXPECT_TRUE(fs::exists(outside_path + "/keep.txt"));
    EXPECT_FALSE(exists("mine.txt"));
    EXPECT_TRUE(exists("apps_assets/new.bin"));
    // The folder is a sibling of dir_, so TearDown does not remove it.
    fs::remove_all(outside_path);
}

// Firmware-only runs that must fail, each with its text and the flash as
// the failure leaves it.
TEST_F(UpdateTask, FirmwareStageFailuresNameWhatFailed) {
    const std::string missing = dfuse_tools_missing();
    if(!missing.empty()) GTEST_SKIP() << "needs " << missing << " (scripts/setup installs it)";
    // Two pages and 10 bytes, so from page 8 the image covers pages 8 and 9 and the beginning of
    // page 10.
    const std::vector<uint8_t> fw = dfuse_pattern(2 * kPage + 10, 3);
    // The fixture works in dir_ but hands back the file's bytes. The cases hold those bytes in
    // memory, so the loop may empty the folder before each of them.
    const std::vector<uint8_t> good = dfuse_fixture_build(dir_, {{kBase + 8 * kPage, fw}});
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        // Address at which the flash model changes a byte after programming. The cases without
        // this fault pass 0, which lies below the flash.
        uint32_t flip_byte;
        const char* status_start;
        const char* log;
        // Whether the flash model recorded any operation. False means that the failure must come
        // before the first erase or write.
        bool flash_touched;
    };
    std::vector<uint8_t> bad_crc = good;
    // Changes one bit of the data and leaves the stored CRC as it was, so the two no longer match.
    bad_crc[300] ^= 0x01;
    // The overlapping file begins with a valid element at kBase, yet the flash must stay
    // untouched: the bounds of all elements have to be checked before the first is written. The
    // last case flips a byte in the middle page, which only the comparison after programming can
    // notice.
    const Case cases[] = {
        // bVersion 2 with a CRC that matches: the headers fail, not the CRC.
        {"prefix version 2", dfuse_fixture_patch(dir_, good, 5, {2}), 0, "DFU file header error\n#[2-", "DFU targets: 0",
         false},
        {"one bit flipped", bad_crc, 0, "DFU file CRC mismatch\n#[2-", nullptr, false},
        {"element overlapping the end of the flash",
         dfuse_fixture_build(dir_, {{kBase, fw}, {kBase + 511 * kPage, fw}}), 0, "Flash write error\n#[3-0]",
         "overlaps the flash boundary", false},
        {"byte flipped after programming", good, kBase + 9 * kPage + 77, "Flash compare error\n#[4-", nullptr, true},
    };
    for(const Case& c : cases) {
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        stage_update({true, false, false, false});
        put("update/fw.dfu", c.file);
        FlashModelFaults faults;
        faults.flip_byte_after_program = c.flip_byte;
        // Faults are set for every case, also when there are none, so that those of the previous
        // case don't remain.
        flash_model_set_faults(flash_, faults);
        // The log keeps growing over the runs; cleared here, it holds only what this case did to
        // the flash.
        flash_model_clear_log(flash_);
        Observer o;
        const DeviceRun r = run_worker(&o);
        EXPECT_EQ(r.end, SimKernelEndHalted) << c.what << ": " << r.message << r.crash();
        ASSERT_FALSE(o.reports.empty()) << c.what;
        // Checks only how the status begins, since the percentage in some of the codes is left
        // open.
        EXPECT_EQ(o.reports.back().status.rfind(c.status_start, 0), 0u) << c.what << ": " << o.reports.back().status;
        if(c.log) EXPECT_TRUE(device_log_has(device_log_lines(r.log), c.log)) << c.what;
        EXPECT_EQ(!flash_model_log(flash_).empty(), c.flash_touched) << c.what;
        // A failed run keeps the session file, whereas a completed one removes it.
        EXPECT_TRUE(exists(".update_session.json")) << c.what;
    }
    flash_model_set_faults(flash_, FlashModelFaults{});
}

}  // namespace
