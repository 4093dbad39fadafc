// The software renderer: rectangles (radius, two-stop gradient, border,
// outline), text and decoded images blended into a layer of RGB888, L8,
// ARGB8888 or XRGB8888; an L8 layer stores each colour's luminance.
#include <math.h>

#include "lv_internal.h"

namespace {

// Turns absolute x and y into an address in the layer's buffer and reports the bytes per pixel. It
// checks no bounds: blend_pixel tests the clip area first, so a layer's clip area must stay within
// its buf_area. Formats must fill whole bytes, since bpp is divided by 8.
uint8_t* pixel_at(lv_layer_t* layer, int32_t x, int32_t y, uint32_t* bytes) {
    lv_draw_buf_t* buf = layer->draw_buf;
    uint32_t bpp = lv_color_format_get_bpp(layer->color_format);
    *bytes = bpp / 8;
    // The buffer's first pixel stands for the top left corner of buf_area, not for 0,0. With
    // buf_area.x1 = 10 and 3 bytes per pixel, x = 13 lies 9 bytes into its row.
    int32_t bx = x - layer->buf_area.x1, by = y - layer->buf_area.y1;
    return buf->data + (size_t)by * buf->header.stride + (size_t)bx * *bytes;
}

// Shapes, glyphs and images all reach the buffer through here, so clipping, blend modes and pixel
// formats are handled once. opa must already combine coverage and opacity and stay within 0..255.
void blend_pixel(lv_layer_t* layer, int32_t x, int32_t y, lv_color_t c, uint32_t opa, lv_blend_mode_t mode) {
    if(opa < LV_OPA_MIN) return;
    const lv_area_t& clip = layer->_clip_area;
    // Both edges of the clip area are inclusive. This test has to come before pixel_at, which
    // would compute an address outside the buffer without complaint.
    if(x < clip.x1 || x > clip.x2 || y < clip.y1 || y > clip.y2) return;
    uint32_t bytes;
    uint8_t* p = pixel_at(layer, x, y, &bytes);
    lv_color_t dst;
    // A grey byte is spread over three equal channels, so the blend code below works the same for
    // L8; the result is folded back to luminance when stored.
    if(layer->color_format == LV_COLOR_FORMAT_L8)
        dst = lv_color_make(p[0], p[0], p[0]);
    else
        dst = lv_color_make(p[2], p[1], p[0]);
    lv_color_t out;
    if(mode == LV_BLEND_MODE_ADDITIVE) {
        auto add = [&](uint8_t d, uint8_t s) {
            // Sums above 255 are capped instead of wrapping. With d = 200, s = 100 and opa = 128
            // the source adds 50, giving 250; at opa 255 the sum of 300 becomes 255.
            uint32_t v = d + s * opa / 255;
            return (uint8_t)(v > 255 ? 255 : v);
        };
        out = lv_color_make(add(dst.red, c.red), add(dst.green, c.green), add(dst.blue, c.blue));
    } else if(mode == LV_BLEND_MODE_SUBTRACTIVE) {
        auto sub = [&](uint8_t d, uint8_t s) {
            // The subtraction is signed so that a negative result can be seen and held at 0. With
            // d = 30, s = 100 and opa = 128 it gives 30 - 50 = -20, stored as 0.
            int32_t v = (int32_t)d - (int32_t)(s * opa / 255);
            return (uint8_t)(v < 0 ? 0 : v);
        };
        out = lv_color_make(sub(dst.red, c.red), sub(dst.green, c.green), sub(dst.blue, c.blue));
    } else if(mode == LV_BLEND_MODE_MULTIPLY) {
        // The full product is computed first and opa then fades between it and the old pixel. A
        // white source leaves the pixel unchanged, as d * 255 / 255 is d.
        lv_color_t m = lv_color_make((uint8_t)(dst.red * c.red / 255), (uint8_t)(dst.green * c.green / 255),
                                     (uint8_t)(dst.blue * c.blue / 255));
        out = lv_color_mix(m, dst, (uint8_t)opa);
    } else {
        // Near full opacity the source simply replaces the old pixel, which skips the mix.
        out = opa >= LV_OPA_MAX ? c : lv_color_mix(c, dst, (uint8_t)opa);
    }
    switch(layer->color_format) {
        case LV_COLOR_FORMAT_L8: p[0] = lv_color_luminance(out); break;
        case LV_COLOR_FORMAT_ARGB8888: {
            uint32_t a = p[3];
            // The new alpha is the source's plus what it lets through of the old. With a = 128 and
            // opa = 128 that is 128 + 63 = 191; the sum cannot pass 255.
            uint32_t na = opa + a * (255 - opa) / 255;
            p[3] = (uint8_t)na;
        }
            // Only the alpha differs for this format; the colour bytes are stored in the same
            // blue, green, red order as below.
            [[fallthrough]];
        default:
            p[0] = out.blue;
            p[1] = out.green;
            p[2] = out.red;
            // The fourth byte exists only in the four-byte formats. Writing it for RGB888 would
            // damage the next pixel's blue.
            if(layer->color_format == LV_COLOR_FORMAT_XRGB8888) p[3] = 0xFF;
            break;
    }
}

// Coverage 0..255 of pixel (x, y) by the rounded rectangle `a` of radius r.
uint32_t coverage(const lv_area_t& a, int32_t r, int32_t x, int32_t y) {
    if(x < a.x1 || x > a.x2 || y < a.y1 || y > a.y2) return 0;
    if(r <= 0) return 255;
    // Distances are measured from the middle of the pixel, hence the half.
    float px = (float)x + 0.5f, py = (float)y + 0.5f;
    // These bound the core between the centres of the corner arcs. x2 and y2 are inclusive, so the
    // true right and bottom edges lie one further.
    float ix1 = (float)(a.x1 + r), ix2 = (float)(a.x2 + 1 - r);
    float iy1 = (float)(a.y1 + r), iy2 = (float)(a.y2 + 1 - r);
    // dx and dy say how far the pixel lies outside the core and are 0 within it. Only where both
    // are above 0 is the pixel in a corner; along straight sides the distance stays small enough
    // for full coverage.
    float dx = px < ix1 ? ix1 - px : (px > ix2 ? px - ix2 : 0.0f);
    float dy = py < iy1 ? iy1 - py : (py > iy2 ? py - iy2 : 0.0f);
    if(dx == 0.0f && dy == 0.0f) return 255;
    float d = sqrtf(dx * dx + dy * dy);
    // Coverage falls from 1 to 0 across one pixel around the arc, which smooths the edge. For an
    // area starting at 0,0 with r = 10, pixel (2, 3) has dx = 7.5 and dy = 6.5, so d is about
    // 9.92, c about 0.575 and the result 147.
    float c = (float)r - d + 0.5f;
    if(c <= 0.0f) return 0;
    if(c >= 1.0f) return 255;
    return (uint32_t)(c * 255.0f + 0.5f);
}

// Limits the radius to half the shorter side so that opposite arcs cannot overlap. An oversized
// radius on a 100 by 40 area becomes 20, which gives round ends; a negative one becomes 0.
int32_t clamp_radius(const lv_area_t& a, int32_t r) {
    int32_t short_side = lv_area_get_width(&a) < lv_area_get_height(&a) ? lv_area_get_width(&a)
                                                                         : lv_area_get_height(&a);
    if(r > short_side / 2) r = short_side / 2;
    return r < 0 ? 0 : r;
}

// Gives the gradient's colour and opacity at pos, an offset from 0 to len - 1 along its axis. Only
// the first two stops are read, and positions outside them take the nearer stop's values.
void grad_at(const lv_grad_dsc_t& g, int32_t pos, int32_t len, lv_color_t* c, uint32_t* opa) {
    // Maps the position to the 0..255 scale of the stops, with the last pixel reaching exactly
    // 255. A length of 1 would divide by zero and is treated as the start.
    int32_t t = len > 1 ? pos * 255 / (len - 1) : 0;
    const lv_gradient_stop_t& s0 = g.stops[0];
    const lv_gradient_stop_t& s1 = g.stops[1];
    if(t <= s0.frac) {
        *c = s0.color;
        *opa = s0.opa;
    } else if(t >= s1.frac) {
        *c = s1.color;
        *opa = s1.opa;
    } else {
        // Reaching this branch means s0.frac < t < s1.frac, so the divisor is at least 2. For pos
        // 50 of len 101 and stops at 0 and 255, t and mix are both 127; opacities 255 and 0 then
        // blend to 128.
        int32_t mix = (t - s0.frac) * 255 / (s1.frac - s0.frac);
        *c = lv_color_mix(s1.color, s0.color, (uint8_t)mix);
        *opa = (uint32_t)((s1.opa * mix + s0.opa * (255 - mix)) / 255);
    }
}

// Paints the outer shape minus the inner one, for both borders and outlines. Subtracting coverages
// smooths both edges in one pass: outer 255 and inner 100 leave 155. Without an inner shape the
// outer one is filled solid.
void fill_ring(lv_layer_t* layer, const lv_area_t& outer, int32_t r_outer, const lv_area_t& inner, int32_t r_inner,
               bool has_inner, lv_color_t color, uint32_t opa, lv_blend_mode_t mode) {
    lv_area_t span;
    if(!lv_area_intersect(&span, &outer, &layer->_clip_area)) return;
    for(int32_t y = span.y1; y <= span.y2; y++) {
        for(int32_t x = span.x1; x <= span.x2; x++) {
            int32_t cov = (int32_t)coverage(outer, r_outer, x, y);
            if(has_inner) cov -= (int32_t)coverage(inner, r_inner, x, y);
            // The difference can be negative where the inner shape covers a pixel more than the
            // outer one does; such pixels are left alone.
            if(cov <= 0) continue;
            blend_pixel(layer, x, y, color, opa * (uint32_t)cov / 255, mode);
        }
    }
}

// The background image inside the rectangle: centred, or tiled from its
// top left corner; a source no decoder reads draws nothing.
void draw_bg_image(lv_layer_t* layer, const lv_draw_rect_dsc_t* dsc, const lv_area_t& a) {
    lv_image_src_t type = lv_image_src_get_type(dsc->bg_image_src);
    if(type != LV_IMAGE_SRC_FILE && type != LV_IMAGE_SRC_VARIABLE) return;
    lv_image_header_t header;
    // Placement needs the size before anything is decoded. A zero width or height must be refused
    // here, because the tile loops advance by w and h and would never end.
    if(lv_image_decoder_get_info(dsc->bg_image_src, &header) != LV_RESULT_OK || !header.w || !header.h) return;
    lv_area_t clip;
    if(!lv_area_intersect(&clip, &layer->_clip_area, &a)) return;
    lv_draw_image_dsc_t img;
    lv_draw_image_dsc_init(&img);
    img.src = dsc->bg_image_src;
    img.opa = dsc->bg_image_opa;
    img.recolor = dsc->bg_image_recolor;
    img.recolor_opa = dsc->bg_image_recolor_opa;
    img.blend_mode = dsc->blend_mode;
    lv_area_t saved = layer->_clip_area;
    // lv_draw_image clips only to the layer, so the layer's clip is narrowed to the rectangle
    // while the image is drawn. It must be put back before returning, or later drawing would be
    // cut as well.
    layer->_clip_area = clip;
    int32_t w = (int32_t)header.w, h = (int32_t)header.h;
    if(dsc->bg_image_tiled) {
        for(int32_t y = a.y1; y <= clip.y2; y += h) {
            // Tiles wholly above or left of the clip are stepped over without opening the decoder.
            // Counting still begins at the rectangle's corner, so the pattern stays in place when
            // only part of it is redrawn.
            if(y + h - 1 < clip.y1) continue;
            for(int32_t x = a.x1; x <= clip.x2; x += w) {
                if(x + w - 1 < clip.x1) continue;
                lv_area_t at{x, y, x + w - 1, y + h - 1};
                lv_draw_image(layer, &img, &at);
            }
        }
    } else {
        // An image larger than the rectangle gets a negative offset and loses both sides equally
        // to the clip: 140 wide in a width of 100 starts 20 to the left.
        int32_t x = a.x1 + (lv_area_get_width(&a) - w) / 2, y = a.y1 + (lv_area_get_height(&a) - h) / 2;
        lv_area_t at{x, y, x + w - 1, y + h - 1};
        lv_draw_image(layer, &img, &at);
    }
    layer->_clip_area = saved;
}

}  // namespace

// Rows are rounded up to whole bytes with no further padding: 10 pixels of 1 bit take 17 / 8 = 2
// bytes.
uint32_t lv_draw_buf_width_to_stride(uint32_t w, lv_color_format_t cf) {
    return (w * lv_color_format_get_bpp(cf) + 7) / 8;
}

// Describes memory the caller provides; data is neither copied nor allocated. A stride of 0 means
// tightly packed rows. Everything else in the struct is cleared, including unaligned_data and the
// flags.
void lv_draw_buf_init(lv_draw_buf_t* draw_buf, uint32_t w, uint32_t h, lv_color_format_t cf, uint32_t stride,
                      void* data, uint32_t data_size) {
    memset(draw_buf, 0, sizeof(*draw_buf));
    draw_buf->header.magic = LV_IMAGE_HEADER_MAGIC;
    draw_buf->header.cf = cf;
    draw_buf->header.w = w;
    draw_buf->header.h = h;
    draw_buf->header.stride = stride ? stride : lv_draw_buf_width_to_stride(w, cf);
    draw_buf->data = (uint8_t*)data;
    draw_buf->data_size = data_size;
}

// Allocates the header struct and the pixel memory separately; lv_draw_buf_destroy releases both.
lv_draw_buf_t* lv_draw_buf_create(uint32_t w, uint32_t h, lv_color_format_t cf, uint32_t stride) {
    if(stride == 0) stride = lv_draw_buf_width_to_stride(w, cf);
    uint32_t size = stride * h;
    // This format carries a separate plane of one alpha byte per pixel besides its colour rows.
    if(cf == LV_COLOR_FORMAT_RGB565A8) size += w * h;
    // Room for the palette at 4 bytes an entry; lv_draw_sw_blit expects it in front of the rows.
    size += lv_color_format_palette_entries(cf) * 4;
    auto* buf = (lv_draw_buf_t*)lv_malloc(sizeof(lv_draw_buf_t));
    void* data = lv_malloc(size ? size : 1);
    lv_draw_buf_init(buf, w, h, cf, stride, data, size);
    // Has to follow lv_draw_buf_init, which clears the struct. This is the pointer
    // lv_draw_buf_destroy frees.
    buf->unaligned_data = data;
    buf->header.flags = LV_IMAGE_FLAGS_ALLOCATED | LV_IMAGE_FLAGS_MODIFIABLE;
    return buf;
}

// Frees the struct itself too, so it suits buffers from lv_draw_buf_create and not a struct on the
// stack set up with lv_draw_buf_init. Null is ignored.
void lv_draw_buf_destroy(lv_draw_buf_t* draw_buf) {
    if(!draw_buf) return;
    lv_free(draw_buf->unaligned_data);
    lv_free(draw_buf);
}

// Starts as an opaque white box. Border and outline have full opacity but zero width, and there is
// no image source, so none of them shows until the caller sets it.
void lv_draw_rect_dsc_init(lv_draw_rect_dsc_t* dsc) {
    memset(dsc, 0, sizeof(*dsc));
    dsc->bg_color = lv_color_white();
    dsc->bg_opa = LV_OPA_COVER;
    dsc->bg_image_opa = LV_OPA_COVER;
    dsc->border_opa = LV_OPA_COVER;
    dsc->border_side = LV_BORDER_SIDE_FULL;
    dsc->outline_opa = LV_OPA_COVER;
}

// Paints background, background image, border and outline in that order, so each lies over the
// ones before. The coordinates are inclusive, and an area with x2 < x1 or y2 < y1 draws nothing.
void lv_draw_rect(lv_layer_t* layer, const lv_draw_rect_dsc_t* dsc, const lv_area_t* coords) {
    const lv_area_t& a = *coords;
    if(a.x2 < a.x1 || a.y2 < a.y1) return;
    int32_t r = clamp_radius(a, dsc->radius);
    if(dsc->bg_opa >= LV_OPA_MIN) {
        // With fewer than two stops grad_at would have nothing to blend between, so the plain
        // bg_color is used.
        bool grad = dsc->bg_grad.stops_count >= 2 && dsc->bg_grad.dir != LV_GRAD_DIR_NONE;
        lv_area_t span;
        if(lv_area_intersect(&span, &a, &layer->_clip_area)) {
            for(int32_t y = span.y1; y <= span.y2; y++) {
                for(int32_t x = span.x1; x <= span.x2; x++) {
                    uint32_t cov = coverage(a, r, x, y);
                    if(!cov) continue;
                    lv_color_t c = dsc->bg_color;
                    uint32_t opa = 255;
                    if(grad) {
                        // Any direction other than horizontal runs from top to bottom.
                        if(dsc->bg_grad.dir == LV_GRAD_DIR_HOR)
                            grad_at(dsc->bg_grad, x - a.x1, lv_area_get_width(&a), &c, &opa);
                        else
                            grad_at(dsc->bg_grad, y - a.y1, lv_area_get_height(&a), &c, &opa);
                    }
                    // The descriptor's opacity, the gradient's and the edge coverage multiply. 128
                    // with a stop of 128 at full coverage gives 64.
                    blend_pixel(layer, x, y, c, dsc->bg_opa * opa / 255 * cov / 255, dsc->blend_mode);
                }
            }
        }
    }
    if(dsc->bg_image_src && dsc->bg_image_opa >= LV_OPA_MIN) draw_bg_image(layer, dsc, a);
    if(dsc->border_width > 0 && dsc->border_opa >= LV_OPA_MIN && dsc->border_side != LV_BORDER_SIDE_NONE) {
        int32_t bw = dsc->border_width;
        lv_area_t inner = a;
        // Only the chosen sides are moved inwards. On a side left out, the inner edge coincides
        // with the outer one and the two coverages cancel along its straight part.
        if(dsc->border_side & LV_BORDER_SIDE_LEFT) inner.x1 += bw;
        if(dsc->border_side & LV_BORDER_SIDE_RIGHT) inner.x2 -= bw;
        if(dsc->border_side & LV_BORDER_SIDE_TOP) inner.y1 += bw;
        if(dsc->border_side & LV_BORDER_SIDE_BOTTOM) inner.y2 -= bw;
        // A border that meets itself leaves no inner area, and the whole shape is filled. A box
        // from 0 to 9 with a border of 5 gets x1 = 5 and x2 = 4.
        bool has_inner = inner.x1 <= inner.x2 && inner.y1 <= inner.y2;
        // Taking the border width off the radius keeps both arcs around the same centre: radius 10
        // with a border of 3 gives 7 inside. A border as wide as the radius leaves square inner
        // corners.
        fill_ring(layer, a, r, inner, r - bw > 0 ? clamp_radius(inner, r - bw) : 0, has_inner, dsc->border_color,
                  dsc->border_opa, dsc->blend_mode);
    }
    if(dsc->outline_width > 0 && dsc->outline_opa >= LV_OPA_MIN) {
        int32_t pad = dsc->outline_pad, ow = dsc->outline_width;
        // The outline lies outside coords when the padding is not negative, so it appears only
        // where the layer's clip reaches beyond the rectangle.
        lv_area_t inner{a.x1 - pad, a.y1 - pad, a.x2 + pad, a.y2 + pad};
        lv_area_t outer{inner.x1 - ow, inner.y1 - ow, inner.x2 + ow, inner.y2 + ow};
        // Square corners stay square; otherwise the radius grows with the distance so that the
        // arcs stay parallel. Radius 8, padding 2 and width 3 give 10 inside and 13 outside.
        int32_t ri = r ? r + pad : 0;
        fill_ring(layer, outer, ri ? ri + ow : 0, inner, ri, true, dsc->outline_color, dsc->outline_opa,
                  dsc->blend_mode);
    }
}

// The font and text stay null, and lv_draw_label draws nothing until both are set.
void lv_draw_label_dsc_init(lv_draw_label_dsc_t* dsc) {
    memset(dsc, 0, sizeof(*dsc));
    dsc->opa = LV_OPA_COVER;
    dsc->color = lv_color_black();
}

// Lays the text out line by line from the top, aligning each line by itself and blending its
// glyphs as coverage masks in the label's colour. The layer's clip is narrowed to coords meanwhile
// and restored at the end; the early returns happen before it is changed.
void lv_draw_label(lv_layer_t* layer, const lv_draw_label_dsc_t* dsc, const lv_area_t* coords) {
    const lv_font_t* font = dsc->font;
    if(!font || !dsc->text || dsc->opa < LV_OPA_MIN) return;
    lv_area_t clip_saved = layer->_clip_area;
    lv_area_t clip;
    if(!lv_area_intersect(&clip, &clip_saved, coords)) return;
    layer->_clip_area = clip;
    int32_t max_w = lv_area_get_width(coords);
    bool expand = (dsc->flag & 1) != 0;  // LV_TEXT_FLAG_EXPAND: no wrapping
    int32_t line_h = font->line_height;
    int32_t y = coords->y1 - dsc->ofs_y;
    // One scratch buffer serves all glyphs of the call and grows only when a larger one comes.
    lv_draw_buf_t glyph_buf{};
    uint32_t glyph_cap = 0;
    const char* text = dsc->text;
    while(*text && y <= coords->y2) {
        uint32_t len = lv_text_get_next_line(text, font, dsc->letter_space, expand ? -1 : max_w);
        // len counts all bytes the line uses up, shown only those before its line break. Width and
        // drawing use shown, while the text pointer advances by len to get past the break.
        uint32_t shown = len;
        while(shown > 0 && (text[shown - 1] == '\n' || text[shown - 1] == '\r')) shown--;
        int32_t line_w = lv_text_get_width(text, shown, font, dsc->letter_space);
        int32_t x = coords->x1 - dsc->ofs_x;
        // A line of 60 in a width of 100 starts 20 in. An unwrapped line wider than the area gets
        // a negative shift and is cut by the clip.
        if(dsc->align == LV_TEXT_ALIGN_CENTER)
            x += (max_w - line_w) / 2;
        else if(dsc->align == LV_TEXT_ALIGN_RIGHT)
            x += max_w - line_w;
        // Lines entirely above the area, as after scrolling by ofs_y, are not drawn but still move
        // y on.
        if(y + line_h > coords->y1) {
            uint32_t i = 0;
            while(i < shown) {
                uint32_t letter = lv_text_utf8_next(text, &i);
                uint32_t next_i = i;
                // Looks ahead with a copy of the index, so that i stays on the next letter. The
                // font receives 0 at the end of a line.
                uint32_t next = i < shown ? lv_text_utf8_next(text, &next_i) : 0;
                lv_font_glyph_dsc_t g{};
                if(!lv_font_get_glyph_dsc(font, &g, letter, next)) {
                    x += g.adv_w + dsc->letter_space;
                    continue;
                }
                uint32_t need = (uint32_t)g.box_w * g.box_h;
                // A glyph with an empty box, such as a space, has no bitmap to fetch and only
                // advances x.
                if(need && g.resolved_font && g.resolved_font->get_glyph_bitmap) {
                    // After an 8 by 10 glyph the capacity is 80, so one of 6 by 10 reuses the
                    // memory. Old contents are not needed, hence a free and a new allocation
                    // instead of a resize.
                    if(need > glyph_cap) {
                        lv_free(glyph_buf.unaligned_data);
                        glyph_buf.unaligned_data = lv_malloc(need);
                        glyph_buf.data = (uint8_t*)glyph_buf.unaligned_data;
                        glyph_buf.data_size = need;
                        glyph_cap = need;
                    }
                    glyph_buf.header.w = g.box_w;
                    glyph_buf.header.h = g.box_h;
                    // One byte per pixel with no row padding; the loop below indexes the bitmap by
                    // box_w and depends on this.
                    glyph_buf.header.stride = g.box_w;
                    glyph_buf.header.cf = LV_COLOR_FORMAT_A8;
                    auto* bmp = (const uint8_t*)g.resolved_font->get_glyph_bitmap(&g, &glyph_buf);
                    if(bmp) {
                        int32_t gx = x + g.ofs_x;
                        // The baseline lies base_line above the bottom of the line, and ofs_y
                        // lifts the glyph's lower edge from it. With line_h 20, base_line 4, box_h
                        // 12 and ofs_y 0 the glyph fills rows y + 4 to y + 15.
                        int32_t gy = y + (line_h - font->base_line) - g.box_h - g.ofs_y;
                        for(int32_t by = 0; by < g.box_h; by++)
                            for(int32_t bx = 0; bx < g.box_w; bx++) {
                                uint32_t cov = bmp[by * g.box_w + bx];
                                if(cov)
                                    blend_pixel(layer, gx + bx, gy + by, dsc->color, dsc->opa * cov / 255,
                                                dsc->blend_mode);
                            }
                    }
                }
                x += g.adv_w + dsc->letter_space;
            }
        }
        text += len;
        y += line_h + dsc->line_space;
    }
    lv_free(glyph_buf.unaligned_data);
    layer->_clip_area = clip_saved;
}

// recolor_opa starts at 0, so coloured images are not tinted; black is the colour an A8 image is
// painted in by default.
void lv_draw_image_dsc_init(lv_draw_image_dsc_t* dsc) {
    memset(dsc, 0, sizeof(*dsc));
    dsc->opa = LV_OPA_COVER;
    dsc->recolor = lv_color_black();
}

// The decoded pixels are used only between open and close. A source that cannot be opened draws
// nothing.
void lv_draw_image(lv_layer_t* layer, const lv_draw_image_dsc_t* dsc, const lv_area_t* coords) {
    lv_image_decoder_dsc_t decoder;
    if(lv_image_decoder_open(&decoder, dsc->src, nullptr) != LV_RESULT_OK) return;
    if(decoder.decoded) lv_draw_sw_blit(layer, dsc, decoder.decoded, coords);
    lv_image_decoder_close(&decoder);
}

// Copies the image pixel for pixel from the top left corner of coords, without scaling; x2 and y2
// are not read. Parts outside the clip are dropped by blend_pixel.
void lv_draw_sw_blit(lv_layer_t* layer, const lv_draw_image_dsc_t* dsc, const lv_draw_buf_t* img,
                     const lv_area_t* coords) {
    if(dsc->opa < LV_OPA_MIN) return;
    lv_color_format_t cf = (lv_color_format_t)img->header.cf;
    int32_t w = (int32_t)img->header.w, h = (int32_t)img->header.h;
    uint32_t stride = img->header.stride;
    bool indexed = lv_color_format_is_indexed(cf);
    uint32_t bpp = lv_color_format_get_bpp(cf);
    const uint8_t* palette = img->data;
    const uint8_t* rows = img->data + lv_color_format_palette_entries(cf) * 4;
    for(int32_t y = 0; y < h; y++) {
        const uint8_t* row = rows + (size_t)y * stride;
        for(int32_t x = 0; x < w; x++) {
            lv_color_t c;
            uint32_t a;
            if(indexed) {
                uint32_t bit = (uint32_t)x * bpp;
                // Pixels are packed from the high bits down. With 2 bits per pixel, x = 5 starts
                // at bit 10, so it is read from byte 1 shifted right by 4 and masked with 3.
                uint32_t i = (row[bit / 8] >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
                const uint8_t* p = palette + i * 4;
                c = lv_color_make(p[2], p[1], p[0]);
                a = p[3];
            } else if(cf == LV_COLOR_FORMAT_A8) {
                // An A8 image holds only alpha, so recolor supplies its colour; the tint step
                // below leaves it out for that reason.
                c = dsc->recolor;
                a = row[x];
            } else if(cf == LV_COLOR_FORMAT_ARGB8888) {
                c = lv_color_make(row[x * 4 + 2], row[x * 4 + 1], row[x * 4]);
                a = row[x * 4 + 3];
            } else {
                continue;  // decoders hand out ARGB8888, A8 or indexed only
            }
            if(cf != LV_COLOR_FORMAT_A8 && dsc->recolor_opa >= LV_OPA_MIN)
                c = lv_color_mix(dsc->recolor, c, dsc->recolor_opa);
            // The pixel's own alpha and the descriptor's opacity multiply, so 128 with 128 gives
            // 64.
            blend_pixel(layer, coords->x1 + x, coords->y1 + y, c, a * dsc->opa / 255, dsc->blend_mode);
        }
    }
}

// --- descriptors from styles --------------------------------------------------------

namespace {
// The object's opacity with every ancestor's.
uint32_t obj_opa(const lv_obj_t* obj) {
    uint32_t opa = 255;
    // The ancestors' main part counts whichever part is being drawn. Two levels at 128 give 128
    // and then 64.
    for(const lv_obj_t* o = obj; o; o = o->parent) opa = opa * lv_obj_get_style_opa(o, LV_PART_MAIN) / 255;
    return opa;
}
}  // namespace

// Fills the whole descriptor from the styles of one part, overwriting what it held. The combined
// opacity of the object and its ancestors is folded into each opacity here, since lv_draw_rect
// knows nothing of the object tree.
void lv_obj_init_draw_rect_dsc(lv_obj_t* obj, lv_part_t part, lv_draw_rect_dsc_t* dsc) {
    lv_draw_rect_dsc_init(dsc);
    dsc->base.obj = obj;
    dsc->base.part = part;
    uint32_t opa = obj_opa(obj);
    dsc->radius = lv_obj_get_style_radius(obj, part);
    dsc->bg_opa = (lv_opa_t)(lv_obj_get_style_bg_opa(obj, part) * opa / 255);
    dsc->bg_color = lv_obj_get_style_bg_color(obj, part);
    const lv_grad_dsc_t* grad = lv_obj_get_style_bg_grad(obj, part);
    // A complete gradient descriptor takes precedence over the separate direction, colour and stop
    // properties, and it is copied into dsc.
    if(grad) {
        dsc->bg_grad = *grad;
    } else {
        lv_grad_dir_t dir = lv_obj_get_style_bg_grad_dir(obj, part);
        if(dir != LV_GRAD_DIR_NONE) {
            dsc->bg_grad.dir = (uint8_t)dir;
            dsc->bg_grad.stops_count = 2;
            // The stops keep their own opacity. The inherited one is already in bg_opa, which
            // lv_draw_rect multiplies in, so adding it here would count it twice.
            dsc->bg_grad.stops[0] = {dsc->bg_color, lv_obj_get_style_bg_main_opa(obj, part),
                                     (uint8_t)lv_obj_get_style_bg_main_stop(obj, part)};
            dsc->bg_grad.stops[1] = {lv_obj_get_style_bg_grad_color(obj, part), lv_obj_get_style_bg_grad_opa(obj, part),
                                     (uint8_t)lv_obj_get_style_bg_grad_stop(obj, part)};
        }
    }
    dsc->bg_image_src = lv_obj_get_style_bg_image_src(obj, part);
    if(dsc->bg_image_src) {
        dsc->bg_image_opa = (lv_opa_t)(lv_obj_get_style_bg_image_opa(obj, part) * opa / 255);
        dsc->bg_image_recolor = lv_obj_get_style_bg_image_recolor(obj, part);
        dsc->bg_image_recolor_opa = lv_obj_get_style_bg_image_recolor_opa(obj, part);
        dsc->bg_image_tiled = lv_obj_get_style_bg_image_tiled(obj, part);
    }
    dsc->border_width = lv_obj_get_style_border_width(obj, part);
    dsc->border_color = lv_obj_get_style_border_color(obj, part);
    dsc->border_opa = (lv_opa_t)(lv_obj_get_style_border_opa(obj, part) * opa / 255);
    dsc->border_side = lv_obj_get_style_border_side(obj, part);
    dsc->outline_width = lv_obj_get_style_outline_width(obj, part);
    dsc->outline_color = lv_obj_get_style_outline_color(obj, part);
    dsc->outline_opa = (lv_opa_t)(lv_obj_get_style_outline_opa(obj, part) * opa / 255);
    dsc->outline_pad = lv_obj_get_style_outline_pad(obj, part);
    dsc->blend_mode = lv_obj_get_style_blend_mode(obj, part);
}

void lv_obj_init_draw_label_dsc(lv_obj_t* obj, lv_part_t part, lv_draw_label_dsc_t* dsc) {
    lv_draw_label_dsc_init(dsc);
    dsc->base.obj = obj;
    dsc->base.part = part;
    dsc->opa = (lv_opa_t)(lv_obj_get_style_text_opa(obj, part) * obj_opa(obj) / 255);
    dsc->color = lv_obj_get_style_text_color(obj, part);
    dsc->font = lv_obj_get_style_text_font(obj, part);
    dsc->letter_space = lv_obj_get_style_text_letter_space(obj, part);
    dsc->line_space = lv_obj_get_style_text_line_space(obj, part);
    dsc->align = lv_obj_get_style_text_align(obj, part);
    dsc->blend_mode = lv_obj_get_style_blend_mode(obj, part);
}

// The inherited opacity scales only opa. recolor_opa is the strength of the tint and is passed on
// as it is.
void lv_obj_init_draw_image_dsc(lv_obj_t* obj, lv_part_t part, lv_draw_image_dsc_t* dsc) {
    lv_draw_image_dsc_init(dsc);
    dsc->base.obj = obj;
    dsc->base.part = part;
    dsc->opa = (lv_opa_t)(lv_obj_get_style_image_opa(obj, part) * obj_opa(obj) / 255);
    dsc->recolor = lv_obj_get_style_image_recolor(obj, part);
    dsc->recolor_opa = lv_obj_get_style_image_recolor_opa(obj, part);
    dsc->blend_mode = lv_obj_get_style_blend_mode(obj, part);
}

// Draws the object, then its children in array order, then its post events, so later siblings
// cover earlier ones and post drawing covers the children. A hidden object takes its whole subtree
// with it.
void lv_obj_redraw(lv_layer_t* layer, lv_obj_t* obj) {
    if(lv_obj_has_flag(obj, LV_OBJ_FLAG_HIDDEN)) return;
    lv_area_t saved = layer->_clip_area;
    bool overflow = lv_obj_has_flag(obj, LV_OBJ_FLAG_OVERFLOW_VISIBLE);
    lv_area_t own;
    bool visible = lv_area_intersect(&own, &saved, &obj->coords);
    // With overflow allowed, children may be visible although the object itself is outside the
    // clip, so the walk goes on.
    if(!visible && !overflow) return;
    if(visible) {
        // These events run with the caller's clip, not the object's own area, which lets outlines
        // appear outside the coordinates.
        lv_obj_send_event(obj, LV_EVENT_DRAW_MAIN_BEGIN, layer);
        lv_obj_send_event(obj, LV_EVENT_DRAW_MAIN, layer);
        lv_obj_send_event(obj, LV_EVENT_DRAW_MAIN_END, layer);
    }
    layer->_clip_area = overflow ? saved : own;
    for(uint32_t i = 0; i < obj->child_cnt; i++) lv_obj_redraw(layer, obj->children[i]);
    // Restored before the post events, so that they get the same clip as the main ones and the
    // next sibling starts from the parent's clip.
    layer->_clip_area = saved;
    if(visible) {
        lv_obj_send_event(obj, LV_EVENT_DRAW_POST_BEGIN, layer);
        lv_obj_send_event(obj, LV_EVENT_DRAW_POST, layer);
        lv_obj_send_event(obj, LV_EVENT_DRAW_POST_END, layer);
    }
}
