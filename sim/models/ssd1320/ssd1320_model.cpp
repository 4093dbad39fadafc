#include "ssd1320_model.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int kFirstCom = 40;  // where the glass's first row sits in the controller's scan

// Argument bytes that follow each opcode; anything else takes none.
int argument_count(uint8_t opcode) {
    switch(opcode) {
    case 0x20: case 0x81: case 0xA2: case 0xA8: case 0xAD: case 0xBC: case 0xD3:
    case 0xD5: case 0xD9: case 0xDA: case 0xDB:
        return 1;
    case 0x21: case 0x22:
        return 2;
    case 0xD8:
        return 3;
    case 0xBE:
        return 15;
    default:
        return 0;
    }
}

bool known(uint8_t opcode) {
    if(argument_count(opcode)) return true;
    switch(opcode) {
    case 0xA0: case 0xA1: case 0xA4: case 0xA5: case 0xA6: case 0xA7: case 0xAE: case 0xAF:
    case 0xBF: case 0xC0: case 0xC8: case 0xE3:
        return true;
    default:
        return false;
    }
}

// Linear light 0..1 to the sRGB transfer curve.
double srgb_encode(double light) {
    return light <= 0.0031308 ? 12.92 * light : 1.055 * std::pow(light, 1.0 / 2.4) - 0.055;
}

// The SSD1320's default linear grey levels for level 1..15.
constexpr std::array<uint8_t, 15> kLinearGrey = {0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28};

}  // namespace

struct Ssd1320Model {
    Ssd1320ModelConfig config;
    Ssd1320ModelState s;
    std::array<uint8_t, kSsd1320RamColumns * kSsd1320RamRows> ram{};
    std::vector<uint8_t> command;  // the opcode and the arguments so far
    int column = 0, row = 0;       // the write pointer
    SimEventId fr_event = 0;
    bool fr_high = false;
};

namespace {

void fr_event(void* context);

void fr_schedule(Ssd1320Model* m, SimTimeNs at) {
    if(m->fr_event || !m->config.drive_fr) return;
    m->fr_event = sim_event_schedule(at, fr_event, m);
}

void fr_stop(Ssd1320Model* m) {
    if(m->fr_event) sim_event_cancel(m->fr_event);
    m->fr_event = 0;
    if(m->fr_high && m->config.drive_fr) m->config.drive_fr(false);
    m->fr_high = false;
}

void fr_event(void* context) {
    auto* m = static_cast<Ssd1320Model*>(context);
    m->fr_event = 0;
    m->fr_high = !m->fr_high;
    m->config.drive_fr(m->fr_high);
    const SimTimeNs next = m->fr_high ? m->config.fr_pulse_ns : m->config.frame_period_ns - m->config.fr_pulse_ns;
    fr_schedule(m, sim_time_now_ns() + next);
}

void execute(Ssd1320Model* m) {
    const std::vector<uint8_t>& c = m->command;
    Ssd1320ModelState& s = m->s;
    s.commands++;
    s.command_log.push_back(c);
    s.data_after.push_back(0);
    switch(c[0]) {
    case 0x20: s.addressing_mode = c[1] & 1; break;
    case 0x21:
        s.column_start = std::min<uint8_t>(c[1], kSsd1320RamColumns - 1);
        s.column_end = std::min<uint8_t>(c[2], kSsd1320RamColumns - 1);
        m->column = s.column_start;
        break;
    case 0x22:
        s.row_start = std::min<uint8_t>(c[1], kSsd1320RamRows - 1);
        s.row_end = std::min<uint8_t>(c[2], kSsd1320RamRows - 1);
        m->row = s.row_start;
        break;
    case 0x81: s.contrast = c[1]; break;
    case 0xA0: s.segment_remap = false; break;
    case 0xA1: s.segment_remap = true; break;
    case 0xA2: s.start_line = c[1] % kSsd1320RamRows; break;
    case 0xA4: s.entire_on = false; break;
    case 0xA5: s.entire_on = true; break;
    case 0xA6: s.inverse = false; break;
    case 0xA7: s.inverse = true; break;
    case 0xA8: s.multiplex = std::min<uint8_t>(c[1], kSsd1320RamRows - 1); break;
    case 0xAE:
        s.display_on = false;
        fr_stop(m);
        break;
    case 0xAF:
        s.display_on = true;
        fr_schedule(m, sim_time_now_ns() + m->config.frame_period_ns);
        break;
    case 0xBE: std::copy(c.begin() + 1, c.end(), s.grey_table.begin()); break;
    case 0xBF: s.grey_table = kLinearGrey; break;
    case 0xC0: s.com_remap = false; break;
    case 0xC8: s.com_remap = true; break;
    case 0xD3: s.display_offset = c[1] % kSsd1320RamRows; break;
    default: break;  // timing and analogue settings: held by the chip, no effect on the picture
    }
}

void write_data(Ssd1320Model* m, uint8_t byte) {
    Ssd1320ModelState& s = m->s;
    s.data_bytes++;
    if(!s.data_after.empty()) s.data_after.back()++;
    m->ram[m->row * kSsd1320RamColumns + m->column] = byte;
    // The pointer wraps inside the window: along the row first in horizontal
    // mode, down the column first in vertical mode.
    auto step = [](int& v, int lo, int hi) {
        if(v >= hi) {
            v = lo;
            return true;
        }
        v++;
        return false;
    };
    if(s.addressing_mode == 0) {
        if(step(m->column, s.column_start, s.column_end)) step(m->row, s.row_start, s.row_end);
    } else {
        if(step(m->row, s.row_start, s.row_end)) step(m->column, s.column_start, s.column_end);
    }
}

}  // namespace

Ssd1320Model* ssd1320_model_alloc(const Ssd1320ModelConfig& config) {
    auto* m = new Ssd1320Model;
    m->config = config;
    m->s.grey_table = kLinearGrey;
    return m;
}

void ssd1320_model_free(Ssd1320Model* model) {
    if(!model) return;
    if(model->fr_event) sim_event_cancel(model->fr_event);
    delete model;
}

void ssd1320_model_receive(Ssd1320Model* m, bool data, uint8_t byte) {
    if(data) {
        // Display data in the middle of a command's arguments is not an argument.
        m->command.clear();
        write_data(m, byte);
        return;
    }
    if(m->command.empty() && !known(byte)) {
        m->s.unknown.push_back(byte);
        return;
    }
    m->command.push_back(byte);
    if(int(m->command.size()) == argument_count(m->command[0]) + 1) {
        execute(m);
        m->command.clear();
    }
}

void ssd1320_model_set_supply(Ssd1320Model* m, bool on) { m->s.supply_on = on; }

std::array<uint8_t, kSsd1320Width * kSsd1320Height> ssd1320_model_levels(const Ssd1320Model* m) {
    std::array<uint8_t, kSsd1320Width * kSsd1320Height> out{};
    const Ssd1320ModelState& s = m->s;
    if(!s.display_on || !s.supply_on) return out;
    const int mux = s.multiplex + 1;
    for(int y = 0; y < kSsd1320Height; y++) {
        // Only the first `mux` scan steps are driven; the COM direction picks
        // which of them lights this glass row.
        if(y >= mux) continue;
        const int scan = s.com_remap ? mux - 1 - y : y;
        const int ram_row = (scan + kFirstCom + s.display_offset + s.start_line) % kSsd1320RamRows;
        for(int x = 0; x < kSsd1320Width; x++) {
            const int seg = s.segment_remap ? x : kSsd1320Width - 1 - x;
            const uint8_t byte = m->ram[ram_row * kSsd1320RamColumns + seg / 2];
            uint8_t level = (seg & 1) ? byte >> 4 : byte & 0x0F;
            if(s.inverse) level = 15 - level;
            if(s.entire_on) level = 15;
            out[y * kSsd1320Width + x] = level;
        }
    }
    return out;
}

std::array<uint8_t, kSsd1320Width * kSsd1320Height> ssd1320_model_picture(const Ssd1320Model* m) {
    std::array<uint8_t, kSsd1320Width * kSsd1320Height> out = ssd1320_model_levels(m);
    // The glass's light is close to linear in its drive: the segment current,
    // which the contrast register scales by (contrast + 1) / 256, times the
    // pulse width of the level's grey-scale entry (the table's largest entry
    // as the full pulse). The picture is sRGB, so that linear light is
    // encoded the way a screen will decode it: a dim panel looks dim, not
    // black.
    const auto& table = m->s.grey_table;
    const double top = std::max<uint8_t>(1, *std::max_element(table.begin(), table.end()));
    const double current = (m->s.contrast + 1) / 256.0;
    std::array<uint8_t, 16> shown{};
    for(int level = 1; level < 16; level++) {
        const double light = current * table[level - 1] / top;
        shown[level] = static_cast<uint8_t>(std::lround(255.0 * srgb_encode(light)));
    }
    for(uint8_t& v : out) v = shown[v];
    return out;
}

const Ssd1320ModelState& ssd1320_model_state(const Ssd1320Model* m) { return m->s; }

uint8_t ssd1320_model_ram(const Ssd1320Model* m, int column, int row) {
    return m->ram[row * kSsd1320RamColumns + column];
}
