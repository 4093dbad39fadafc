// The worker's two co-processor stages with the real bootloader session,
// against the bootloader model: stage reports, the falling rates of the
// attempts, and the images the co-processor ends up with.
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>

#include "chip_flash_host.h"
#include "chip_usart_host.h"
#include "coprocessor_bootloader_model.h"
#include "device_run.h"
#include "flash_model.h"
#include "host_dir_storage.h"
#include "record.h"
#include "update_task.h"
#include "usart_model.h"
#include "yora_core.h"
#include "yora_hal_serial_control.h"
#include "yora_hal_version.h"

namespace fs = std::filesystem;

namespace {

struct Report {
    UpdateExecutorTaskStage stage;
    uint8_t stage_progress;
};

struct Observer {
    UpdateExecutorTask* task = nullptr;
    std::vector<Report> reports;
    std::string last_status;
};

void observe(const char* status, UpdateExecutorTaskStage stage, uint8_t, void* context) {
    auto* o = static_cast<Observer*>(context);
    o->reports.push_back({stage, update_executor_task_get_state(o->task)->stage_progress});
    o->last_status = status;
}

int32_t reclaimer(void*) {
    yora_thread_set_current_priority(YoraThreadPriorityHighest);
    yora_thread_scrub();
}

std::vector<uint8_t> image_bytes(size_t size, uint32_t seed) {
    std::vector<uint8_t> b(size);
    for(auto& c : b) {
        seed = seed * 1103515245u + 12345u;
        c = uint8_t(seed >> 16);
    }
    return b;
}

// The image with the CRC-32 the bootloader model checks in its last 4 bytes.
std::vector<uint8_t> with_crc(std::vector<uint8_t> b) {
    const uint32_t crc = uint32_t(crc32(0, b.data(), uInt(b.size())));
    for(int i = 0; i < 4; ++i) b.push_back(uint8_t(crc >> (8 * i)));
    return b;
}

class UpdateTask917 : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/update_task_917_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        storage_ = host_dir_storage_alloc({dir_});
        flash_ = flash_model_alloc(FlashModelConfig{});
        chip_flash_host_attach(flash_);
        line_ = usart_model_alloc(chip_usart_host_port_config(ChipUsart2));
        chip_usart_host_attach(ChipUsart2, line_);
        nwp_ = image_bytes(40000, 3);
        m4_ = image_bytes(25000, 4);
        put("update/nwp.rps", nwp_);
        put("update/m4.rps", m4_);
        const std::vector<uint8_t> stage(3000, 0x5A);
        put("update/stage.bin", stage);
        const std::string json = "{\"version\": 1, \"target\": 21, \"updater_stage\": \"stage.bin\", "
                                 "\"updater_stage_crc32\": " +
                                 std::to_string(uint32_t(crc32(0, stage.data(), uInt(stage.size())))) +
                                 ", \"updater_sil_fw\": \"m4.rps\", \"updater_sil_radio_fw\": \"nwp.rps\"}";
        put("update/update.json", std::vector<uint8_t>(json.begin(), json.end()));
        const std::string pointer = "/ext/update/update.json";
        put(".sys_update.txt", std::vector<uint8_t>(pointer.begin(), pointer.end()));
        const std::string session = R"({"do_update_u5_firmware": false, "do_update_917_firmware": true,
            "do_update_917_radio_stack": true, "do_update_resources": false})";
        put(".update_session.json", std::vector<uint8_t>(session.begin(), session.end()));
    }
    void TearDown() override {
        coprocessor_model_free(model_);
        chip_usart_host_attach(ChipUsart2, nullptr);
        usart_model_free(line_);
        chip_flash_host_attach(nullptr);
        flash_model_free(flash_);
        host_dir_storage_free(storage_);
        fs::remove_all(dir_);
    }
    void put(const std::string& name, const std::vector<uint8_t>& bytes) {
        fs::create_directories(fs::path(dir_ + "/" + name).parent_path());
        std::ofstream(dir_ + "/" + name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
    }
    DeviceRun run_worker(const CoprocessorConfig& config, Observer* o, SimKernelEnd expect) {
        model_ = coprocessor_model_alloc(line_, config);
        DeviceRunOptions options;
        options.log_level = YoraLogLevelInfo;
        options.expect = expect;
        DeviceRun r = device_run(
            [&] {
                if(!yora_record_exists(RECORD_STORAGE)) yora_record_create(RECORD_STORAGE, storage_);
                yora_hal_version_init();
                yora_hal_serial_control_init_early();
                yora_hal_serial_control_init();
                yora_thread_start(yora_thread_alloc_ex("Init", 4096, reclaimer, nullptr));
                UpdateExecutorTask* task = update_executor_task_alloc();
                o->task = task;
                update_executor_task_set_progress_callback(task, observe, o);
                update_executor_task_start(task);
                while(update_executor_task_get_state(task)->stage < UpdateExecutorTaskStageCompleted) {
                    yora_delay_ms(10);
                }
                yora_delay_ms(1000);
                update_executor_task_free(task);
            },
            options);
        host_dir_storage_power_off(storage_);
        return r;
    }
    // A retry must not move the bar backwards: within a stage the percentage only rises.
    static void expect_stage_progress_never_falls(const Observer& o) {
        for(size_t i = 1; i < o.reports.size(); ++i) {
            const Report& a = o.reports[i - 1];
            const Report& b = o.reports[i];
            if(a.stage == b.stage && !update_executor_task_stage_is_error(b.stage)) {
                EXPECT_GE(b.stage_progress, a.stage_progress) << "stage " << int(b.stage) << " report " << i;
            }
        }
    }
    bool reported(const Observer& o, UpdateExecutorTaskStage stage) const {
        for(const Report& r : o.reports) {
            if(r.stage == stage) return true;
        }
        return false;
    }

    std::string dir_;
    Storage* storage_ = nullptr;
    FlashModel* flash_ = nullptr;
    UsartModel* line_ = nullptr;
    CoprocessorModel* model_ = nullptr;
    std::vector<uint8_t> nwp_, m4_;
};

}  // namespace

TEST_F(UpdateTask917, RadioStackThenFirmwareInstalledAndTheDeviceRestarts) {
    CoprocessorConfig config;
    config.install_ms = 3000;
    Observer o;
    const DeviceRun r = run_worker(config, &o, SimKernelEndRestarted);
    EXPECT_NE(r.log.find("917 NWP flashed"), std::string::npos) << r.log;
    EXPECT_NE(r.log.find("917 FW flashed"), std::string::npos);
    ASSERT_EQ(coprocessor_model_images(model_).size(), 2u);
    EXPECT_TRUE(coprocessor_model_images(model_)[0].stack);
    EXPECT_TRUE(coprocessor_model_images(model_)[0].bytes == nwp_);
    EXPECT_TRUE(coprocessor_model_images(model_)[1].bytes == m4_);
    for(auto stage : {UpdateExecutorTaskStage917RadioWrite, UpdateExecutorTaskStage917RadioInstall,
                      UpdateExecutorTaskStage917Write, UpdateExecutorTaskStage917Install}) {
        EXPECT_TRUE(reported(o, stage)) << int(stage);
    }
    ASSERT_FALSE(o.reports.empty());
    EXPECT_EQ(o.reports.back().stage, UpdateExecutorTaskStageCompleted);
    // Each stage restarts it normally after its run, and the worker once more at the end.
    EXPECT_EQ(coprocessor_model_normal_starts(model_), 3u);
}

TEST_F(UpdateTask917, AttemptsFallFrom921600To460800To230400) {
    CoprocessorConfig config;
    config.install_ms = 1000;
    config.faults.max_readable_baud = 230400;
    Observer o;
    const DeviceRun r = run_worker(config, &o, SimKernelEndRestarted);
    for(const char* text : {"Attempt 1/3 for 917 NWP update (baud_throttle_ratio: 0)", "917 NWP update attempt 1 failed",
                            "BL baud rate set to 921600", "Attempt 2/3 for 917 NWP update (baud_throttle_ratio: 1)",
                            "BL baud rate set to 460800", "917 NWP update attempt 2 failed",
                            "Attempt 3/3 for 917 NWP update (baud_throttle_ratio: 2)", "BL baud rate set to 230400",
                            "917 NWP flashed", "917 FW flashed"}) {
        EXPECT_NE(r.log.find(text), std::string::npos) << text;
    }
    ASSERT_EQ(coprocessor_model_images(model_).size(), 2u);
    EXPECT_TRUE(coprocessor_model_images(model_)[0].bytes == nwp_);
    EXPECT_TRUE(coprocessor_model_images(model_)[1].bytes == m4_);
    expect_stage_progress_never_falls(o);
}

TEST_F(UpdateTask917, ThreeFailedInstallsFailTheStageUnderItsInstallStage) {
    CoprocessorConfig config;
    config.install_ms = 500;
    config.faults.install_fails = true;
    Observer o;
    const DeviceRun r = run_worker(config, &o, SimKernelEndHalted);
    EXPECT_NE(r.log.find("917 NWP update failed after all retries"), std::string::npos) << r.log;
    EXPECT_EQ(r.log.find("Attempt 1/3 for 917 FW"), std::string::npos);
    ASSERT_FALSE(o.reports.empty());
    EXPECT_TRUE(update_executor_task_stage_is_error(o.reports.back().stage));
    EXPECT_EQ(coprocessor_model_images(model_).size(), 3u);
    expect_stage_progress_never_falls(o);
}

// Link faults on both images' transfers, each against a bootloader that
// checks what it installs. Whatever the line does, the run ends either
// completed with both images installed byte for byte, or failed under a
// co-processor stage with that stage's text; never completed with an image
// that differs. Faults at rates a retransmission gets past, and a passing
// fault (faulty_sessions 1), must end in a finished transfer or retry.
struct LinkFault {
    const char* name;
    CoprocessorFaults faults;
    enum { Completes, Fails } outcome;
    const char* failure = nullptr;  // how the status of the failed run starts
};

void PrintTo(const LinkFault& c, std::ostream* os) { *os << c.name; }

CoprocessorFaults faults_of(void (*set)(CoprocessorFaults&)) {
    CoprocessorFaults f;
    set(f);
    return f;
}

const LinkFault kLinkFaults[] = {
    {"SilentPeer", faults_of([](CoprocessorFaults& f) { f.silent = true; }), LinkFault::Fails, "NWP write error\n#[5-0]"},
    {"GarbageBeforeEveryText", faults_of([](CoprocessorFaults& f) { f.garbage = true; }), LinkFault::Completes},
    // One damaged byte in about every second packet: each is answered with
    // a NAK (at once, or after the bootloader's 2 s of waiting) and sent again.
    {"FlippedBitsTowardsIt", faults_of([](CoprocessorFaults& f) { f.flip_every = 5003; }), LinkFault::Completes},
    {"DroppedBytesTowardsIt", faults_of([](CoprocessorFaults& f) { f.drop_every = 9001; }), LinkFault::Completes},
    {"DuplicatedBytesTowardsIt", faults_of([](CoprocessorFaults& f) { f.duplicate_every = 9001; }), LinkFault::Completes},
    {"FlippedAnswers", faults_of([](CoprocessorFaults& f) { f.answer_flip_every = 101; }), LinkFault::Completes},
    {"DroppedAnswers", faults_of([](CoprocessorFaults& f) { f.answer_drop_every = 97; }), LinkFault::Completes},
    // Every packet damaged, every attempt: a clear failure of the first stage.
    {"EveryPacketDamaged", faults_of([](CoprocessorFaults& f) { f.duplicate_every = 1201; }), LinkFault::Fails,
     "NWP write error\n#[5-"},
    // Bits flipped so often that some packets pass the 6-bit block check
    // with wrong bytes: the bootloader's own image check refuses every image,
    // and the stage fails under its install stage.
    {"ManyFlipsGetPastTheBlockCheck", faults_of([](CoprocessorFaults& f) { f.flip_every = 2000; }), LinkFault::Fails,
     "NWP install error\n#[6-"},
    {"RebootMidTransferOnce", faults_of([](CoprocessorFaults& f) {
         f.reboot_after_packets = 5;
         f.faulty_sessions = 1;
     }), LinkFault::Completes},
    {"RebootMidTransferEveryTime", faults_of([](CoprocessorFaults& f) { f.reboot_after_packets = 5; }),
     LinkFault::Fails, "NWP write error\n#[5-"},
    {"InstallFailsOnce", faults_of([](CoprocessorFaults& f) {
         f.install_fails = true;
         f.faulty_sessions = 1;
     }), LinkFault::Completes},
};

class UpdateTask917LinkFault : public UpdateTask917, public ::testing::WithParamInterface<LinkFault> {};

TEST_P(UpdateTask917LinkFault, EndsCompleteOrFailedUnderItsStageNeverWithAWrongImage) {
    const LinkFault& c = GetParam();
    nwp_ = with_crc(image_bytes(20000, 5));
    m4_ = with_crc(image_bytes(12000, 6));
    put("update/nwp.rps", nwp_);
    put("update/m4.rps", m4_);
    CoprocessorConfig config;
    config.install_ms = 500;
    config.checks_image_crc = true;
    config.faults = c.faults;
    Observer o;
    const DeviceRun r = run_worker(config, &o, c.outcome == LinkFault::Completes ? SimKernelEndRestarted : SimKernelEndHalted);
    ASSERT_FALSE(o.reports.empty());
    const std::vector<CoprocessorImage>& images = coprocessor_model_images(model_);
    for(const CoprocessorImage& image : images) {
        if(image.reported_success) EXPECT_TRUE(image.bytes == (image.stack ? nwp_ : m4_)) << "a wrong image installed";
    }
    const bool completed = o.reports.back().stage == UpdateExecutorTaskStageCompleted;
    if(c.outcome == LinkFault::Completes) {
        ASSERT_TRUE(completed) << o.last_status << "\n" << r.log;
        // The last image of each kind the bootloader took is the file, installed.
        const CoprocessorImage* last[2] = {nullptr, nullptr};
        for(const CoprocessorImage& image : images) last[image.stack] = &image;
        ASSERT_TRUE(last[0] && last[1]);
        EXPECT_TRUE(last[1]->reported_success && last[1]->bytes == nwp_);
        EXPECT_TRUE(last[0]->reported_success && last[0]->bytes == m4_);
    } else {
        EXPECT_TRUE(update_executor_task_stage_is_error(o.reports.back().stage)) << r.log;
        EXPECT_EQ(o.last_status.rfind(c.failure, 0), 0u) << o.last_status;
        for(const Report& report : o.reports) EXPECT_NE(report.stage, UpdateExecutorTaskStageCompleted);
    }
    expect_stage_progress_never_falls(o);
}

INSTANTIATE_TEST_SUITE_P(Link, UpdateTask917LinkFault, ::testing::ValuesIn(kLinkFaults),
                         [](const auto& info) { return std::string(info.param.name); });

// The transfer's block check is negotiated: the sender proposes the CRC-16,
// a receiver that takes it uses it from the 'F' packet on, and one that
// answers type 1 gets type 1. With bits flipped every 2003 bytes (two in
// nearly every 4 KB packet) and a bootloader that installs whatever it is
// given (no image check of its own), only the CRC keeps a damaged packet
// from being acknowledged: two flips that cancel in the 6-bit sum pass it.
// Under the CRC a fault on every start fails the stage clearly; one on the
// first start only is outlived.
struct BlockCheckCase {
    const char* name;
    bool takes_crc;
    uint32_t flip_every;
    uint32_t faulty_sessions;
    bool completes;
};

void PrintTo(const BlockCheckCase& c, std::ostream* os) { *os << c.name; }

class UpdateTask917BlockCheck : public UpdateTask917, public ::testing::WithParamInterface<BlockCheckCase> {};

TEST_P(UpdateTask917BlockCheck, NoDamagedImageIsTakenAsSent) {
    const BlockCheckCase& c = GetParam();
    nwp_ = image_bytes(30000, 5);
    m4_ = image_bytes(16000, 6);
    put("update/nwp.rps", nwp_);
    put("update/m4.rps", m4_);
    CoprocessorConfig config;
    config.install_ms = 500;
    config.takes_crc_block_check = c.takes_crc;
    config.faults.flip_every = c.flip_every;
    config.faults.faulty_sessions = c.faulty_sessions;
    Observer o;
    const DeviceRun r = run_worker(config, &o, c.completes ? SimKernelEndRestarted : SimKernelEndHalted);
    ASSERT_FALSE(o.reports.empty());
    EXPECT_NE(r.log.find(c.takes_crc ? "Block check type 3" : "Block check type 1"), std::string::npos) << r.log;
    for(const CoprocessorImage& image : coprocessor_model_images(model_)) {
        EXPECT_TRUE(image.bytes == (image.stack ? nwp_ : m4_)) << "a damaged image was taken as sent";
    }
    if(c.completes) {
        EXPECT_EQ(o.reports.back().stage, UpdateExecutorTaskStageCompleted) << o.last_status << "\n" << r.log;
    } else {
        EXPECT_EQ(o.last_status.rfind("NWP write error", 0), 0u) << o.last_status;
        for(const Report& report : o.reports) EXPECT_NE(report.stage, UpdateExecutorTaskStageCompleted);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Negotiated, UpdateTask917BlockCheck,
    ::testing::Values(BlockCheckCase{"ReceiverTakesTheCrc", true, 0, 0, true},
                      BlockCheckCase{"ReceiverKnowsOnlyTypeOne", false, 0, 0, true},
                      BlockCheckCase{"FlipsOnTheFirstStartAreOutlived", true, 2003, 1, true},
                      BlockCheckCase{"FlipsOnEveryStartFailTheStage", true, 2003, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });
