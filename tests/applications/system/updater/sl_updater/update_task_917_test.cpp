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
};

void observe(const char*, UpdateExecutorTaskStage stage, uint8_t, void* context) {
    auto* o = static_cast<Observer*>(context);
    o->reports.push_back({stage, update_executor_task_get_state(o->task)->stage_progress});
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
