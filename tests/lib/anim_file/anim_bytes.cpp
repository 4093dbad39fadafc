/*
 * Builds the bytes of an animation file from a description, for tests that need sound files as
 * well as broken ones. Lengths and counts left negative are worked out from the contents, while
 * other values are written as given, so a header can contradict what follows it. The order is
 * header, sections, frames, then tail.
 */
#include "anim_bytes.h"

namespace {

// Low byte first, and bits above 16 are dropped: 0x1234 becomes 34 12.
void put16(std::vector<uint8_t>& v, uint32_t x) {
    v.push_back(uint8_t(x));
    v.push_back(uint8_t(x >> 8));
}
void put32(std::vector<uint8_t>& v, uint32_t x) {
    put16(v, x & 0xFFFF);
    put16(v, x >> 16);
}

}  // namespace

std::vector<uint8_t> AnimBytes::build() const {
    std::vector<AnimBytesSection> secs = sections;
    // Without sections, one named "default" spans all the frames; the check on size keeps an empty
    // list from wrapping to a huge end.
    if(secs.empty()) secs.push_back({0, uint32_t(frames.size() ? frames.size() - 1 : 0), 0, "default"});
    uint32_t section_bytes = 0;
    // Three 32-bit fields and the name's closing zero make 13 bytes, so "default" takes 20.
    for(const auto& s : secs) section_bytes += 13 + uint32_t(s.name.size());
    std::vector<uint8_t> frame_bytes;
    std::vector<uint32_t> offsets;
    uint32_t max_mask = 0, max_pix = 0;
    for(const auto& f : frames) {
        // Offsets count from the start of the file, past the 34-byte header and the sections. With
        // only the default section the first frame lies at 34 + 20 = 54.
        offsets.push_back(34 + section_bytes + uint32_t(frame_bytes.size()));
        uint32_t pl = f.pixel_length < 0 ? uint32_t(f.pixels.size()) : uint32_t(f.pixel_length);
        frame_bytes.push_back(f.joint_encoding);
        put16(frame_bytes, f.mask_length);
        put16(frame_bytes, pl);
        frame_bytes.insert(frame_bytes.end(), f.mask.begin(), f.mask.end());
        frame_bytes.insert(frame_bytes.end(), f.pixels.begin(), f.pixels.end());
        if(f.mask_length > max_mask) max_mask = f.mask_length;
        if(pl > max_pix) max_pix = pl;
    }
    std::vector<uint8_t> out(signature.begin(), signature.end());
    // Pads a short signature with zeros and cuts a long one, as the fields after it have fixed
    // places.
    out.resize(8, 0);
    out.push_back(flags);
    out.push_back(width);
    out.push_back(height);
    out.push_back(color_format);
    put16(out, max_mask_length < 0 ? max_mask : uint32_t(max_mask_length));
    put16(out, max_pixel_length < 0 ? max_pix : uint32_t(max_pixel_length));
    out.push_back(fps);
    out.push_back(0);
    put32(out, sections_chunk_length < 0 ? section_bytes : uint32_t(sections_chunk_length));
    put32(out, frames_chunk_length < 0 ? uint32_t(frame_bytes.size() + tail.size()) : uint32_t(frames_chunk_length));
    put32(out, section_count < 0 ? uint32_t(secs.size()) : uint32_t(section_count));
    put32(out, frame_count < 0 ? uint32_t(frames.size()) : uint32_t(frame_count));
    for(const auto& s : secs) {
        put32(out, s.start);
        put32(out, s.end);
        // Zero asks for the computed offset of the start frame, or stays zero when there is no
        // such frame.
        put32(out, s.frame_offs ? s.frame_offs : (s.start < offsets.size() ? offsets[s.start] : 0));
        out.insert(out.end(), s.name.begin(), s.name.end());
        out.push_back(0);
    }
    out.insert(out.end(), frame_bytes.begin(), frame_bytes.end());
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

AnimBytes anim_bytes_one_frame() {
    AnimBytes a;
    AnimBytesFrame f{0x10, 0, {}, {}};  // fully white, raw
    for(int i = 0; i < 16; i++) f.pixels.push_back(uint8_t(0x10 + i));
    a.frames.push_back(f);
    return a;
}
