#include "sdcard_model.h"

#include <algorithm>
#include <array>

#include "sdcard_image_file.h"

namespace {
constexpr uint32_t kBlockSize = 512;
// SDHC addresses blocks with 32 bits; a bigger image is served up to that limit.
constexpr uint64_t kMaxBlocks = 0xFFFFFFFFull;
}

struct SdCardModel {
    SdCardConfig config;
    SdCardImageFile* image = nullptr;
    uint32_t block_count = 0;
    uint64_t blocks_written = 0;
    bool powered = true;
};

SdCardModel* sdcard_model_open_image(const char* path, const SdCardConfig& config, std::string* error) {
    SdCardImageFile* image = sdcard_image_file_open(path, error);
    if(!image) return nullptr;
    auto* model = new SdCardModel;
    model->config = config;
    model->image = image;
    model->config.faults.write_protected |= sdcard_image_file_read_only(image);
    model->block_count = static_cast<uint32_t>(std::min(sdcard_image_file_block_count(image), kMaxBlocks));
    return model;
}

void sdcard_model_free(SdCardModel* model) {
    if(!model) return;
    sdcard_image_file_close(model->image);
    delete model;
}

void sdcard_model_set_faults(SdCardModel* model, const SdCardFaults& faults) {
    model->config.faults = faults;
    // The lock of a read-only image cannot be lifted.
    model->config.faults.write_protected |= sdcard_image_file_read_only(model->image);
}

const SdCardConfig& sdcard_model_config(const SdCardModel* model) {
    return model->config;
}

uint32_t sdcard_model_block_count(const SdCardModel* model) {
    return model->block_count;
}

uint64_t sdcard_model_blocks_written(const SdCardModel* model) {
    return model->blocks_written;
}

bool sdcard_model_has_power(const SdCardModel* model) {
    return model->powered;
}

namespace {

uint64_t cut_draw(uint64_t& state) {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// The block being written when the power went: old, new or runs of both.
bool write_torn_block(SdCardModel* model, uint32_t block, const uint8_t* data) {
    const SdCardFaults& f = model->config.faults;
    uint64_t state = f.power_cut_seed * 0x2545F4914F6CDD1Dull + block;
    SdCardCutBlock kind = f.power_cut_block;
    if(kind == SdCardCutBlock::Drawn) kind = static_cast<SdCardCutBlock>(cut_draw(state) % 3);
    if(kind == SdCardCutBlock::Old) return true;
    if(kind == SdCardCutBlock::New) return sdcard_image_file_write(model->image, block, 1, data);
    constexpr uint32_t kRun = 64;
    std::array<uint8_t, kBlockSize> mixed{};
    if(!sdcard_image_file_read(model->image, block, 1, mixed.data())) return false;
    // At least one run of each, so Mixed is never the same as Old or New.
    uint64_t keep = (cut_draw(state) & 0xFF) | 1u;
    if(keep == 0xFF) keep = 0x7F;
    for(uint32_t r = 0; r < kBlockSize / kRun; ++r) {
        if(keep >> r & 1) std::copy_n(data + r * kRun, kRun, mixed.data() + r * kRun);
    }
    return sdcard_image_file_write(model->image, block, 1, mixed.data());
}

}  // namespace

static bool answers(const SdCardModel* model) {
    return model->powered && !model->config.faults.removed;
}

static bool is_bad(const SdCardModel* model, uint64_t block) {
    const auto& bad = model->config.faults.bad_blocks;
    return std::find(bad.begin(), bad.end(), block) != bad.end();
}

SdCardTransfer sdcard_model_identify(SdCardModel* model) {
    if(!answers(model)) return {SdCardResultNoResponse, 0, 0};
    return {SdCardResultOk, 0, model->config.timing.identify_ns};
}

SdCardTransfer sdcard_model_read(SdCardModel* model, uint32_t block, uint32_t count, uint8_t* data) {
    const SdCardTiming& t = model->config.timing;
    if(!answers(model)) return {SdCardResultNoResponse, 0, 0};
    if(static_cast<uint64_t>(block) + count > model->block_count) {
        return {SdCardResultOutOfRange, 0, t.command_ns};
    }
    uint32_t done = 0;
    while(done < count && !is_bad(model, static_cast<uint64_t>(block) + done)) done++;
    SimTimeNs busy = t.command_ns + t.read_block_ns * done;
    if(done > 0 && !sdcard_image_file_read(model->image, block, done, data)) {
        return {SdCardResultDataCrcError, 0, busy};
    }
    if(done < count) return {SdCardResultDataCrcError, done, busy + t.read_block_ns};
    return {SdCardResultOk, done, busy};
}

SdCardTransfer sdcard_model_write(SdCardModel* model, uint32_t block, uint32_t count, const uint8_t* data) {
    const SdCardTiming& t = model->config.timing;
    const SdCardFaults& f = model->config.faults;
    if(!answers(model)) return {SdCardResultNoResponse, 0, 0};
    if(f.write_protected) return {SdCardResultWriteProtected, 0, t.command_ns};
    if(static_cast<uint64_t>(block) + count > model->block_count) {
        return {SdCardResultOutOfRange, 0, t.command_ns};
    }
    uint32_t done = 0;
    while(done < count && !is_bad(model, static_cast<uint64_t>(block) + done)) done++;
    bool cut = false;
    if(f.power_cut_after_writes != 0) {
        uint64_t left = f.power_cut_after_writes > model->blocks_written
                            ? f.power_cut_after_writes - model->blocks_written
                            : 0;
        if(done >= left) {
            done = static_cast<uint32_t>(left);
            cut = true;
        }
    }
    SimTimeNs busy = t.command_ns + t.write_block_ns * done;
    if(done > 0 && !sdcard_image_file_write(model->image, block, done, data)) {
        return {SdCardResultDataCrcError, 0, busy};
    }
    model->blocks_written += done;
    if(cut) {
        model->powered = false;
        if(done < count && !write_torn_block(model, block + done, data + size_t(done) * kBlockSize)) {
            return {SdCardResultDataCrcError, done, busy};
        }
        if(model->config.on_power_cut) model->config.on_power_cut(model->config.on_power_cut_context);
        return {SdCardResultNoResponse, done, busy};
    }
    if(done < count) return {SdCardResultDataCrcError, done, busy + t.write_block_ns};
    return {SdCardResultOk, done, busy};
}
